// The one owner of the engine: a page shown, searched, selected and printed
// is recorded once; a page that takes too long neither stops the layout nor
// keeps its text away for good; a right password on a broken document is
// not called wrong.

#include "encryptpdf.h"
#include "fixtures.h"
#include "hostilepdf.h"

#include "engine/engine.h"
#include "session/scheduler.h"
#include "session/session.h"
#include "tuning.h"
#include "view/page/pageview.h"
#include "view/controllers/printcontroller.h"

#include <QLabel>
#include <QPrinter>
#include <QtTest>

#include <condition_variable>
#include <map>
#include <set>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <qpdfwidget.h>

using namespace qpdf;

class tst_Session : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageIsRecordedOnce();
    void engineWorkIsNeverOnTheGuiThread();
    void sizesComeWhenThePageTimesOut();
    void textIsReadAgainOnRetry();
    void restartedReadAheadKeepsItsWindow();
    void rightPasswordOnABrokenDocument();
    void lostWorkersAndTries_data();
    void lostWorkersAndTries();
    void jobAloneMaySpread_data();
    void jobAloneMaySpread();
    void firstPageFollowsTheOpener();
    void firstPageRecordedBeside_data();
    void firstPageRecordedBeside();
    void firstPageShownIsRecorded();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static constexpr int kSlowTextPages = 40;
    QTemporaryDir m_dir;
};

void tst_Session::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(Fixtures::writePdf(path("words.pdf"), 2, QPageSize(QPageSize::A5),
                               {QStringLiteral("alpha beta gamma"), QStringLiteral("delta epsilon")}));
    // A first page that takes seconds to draw, and an ordinary second one.
    QByteArray bomb = HostilePdf::drawingBomb(6);
    bomb.replace("/Kids [3 0 R] /Count 1", "/Kids [3 0 R 3 0 R] /Count 2");
    QVERIFY(Fixtures::writeFile(path("slow.pdf"), bomb));
    QVERIFY(Fixtures::writeFile(path("nopages.pdf"), HostilePdf::pageTree({}, 0)));
    // Pages whose text takes a moment to read: 100,000 strokes each.
    QByteArray slowText = HostilePdf::drawingBomb(5);
    slowText.replace("/Kids [3 0 R] /Count 1", "/Kids [" + QByteArray("3 0 R ").repeated(kSlowTextPages) + "] /Count "
                                                   + QByteArray::number(kSlowTextPages));
    QVERIFY(Fixtures::writeFile(path("slowtext.pdf"), slowText));
    QVERIFY(Fixtures::writeEncrypted(path("nopages.pdf"), path("locked-nopages.pdf"), "user", "owner"));
}

// Drawing, searching, selecting and printing a page all use its one
// recording. The first page is recorded once more, beside, by a second
// helper while the first opens the document.
void tst_Session::pageIsRecordedOnce()
{
    const int engineOnGuiThread = engine::engineCallsOnGuiThread();
    QPdfWidget widget;
    widget.resize(500, 700);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.loadFile(path("words.pdf")));
    auto *view = widget.findChild<view::PageView *>();
    session::Session *s = view->session();
    const session::DocumentId doc = view->documentId();
    QTRY_VERIFY(s->scheduler()->pendingCount(session::JobKind::Tile) == 0 && view->cache().count() > 0);

    widget.find(QStringLiteral("gamma"));
    QTRY_COMPARE(widget.findMatchCount(), 1);
    widget.selectAll();
    QTRY_VERIFY(widget.selectedText().contains(QStringLiteral("epsilon")));
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path("printed.pdf"));
    printer->setResolution(100);
    auto *printing = widget.findChild<view::PrintController *>();
    QSignalSpy printed(printing, &view::PrintController::printFinished);
    printing->print(std::move(printer), 0, 1);
    QVERIFY(printed.wait(20000));
    QCOMPARE(printed.first().at(0).toBool(), true);

    QVERIFY(s->recordingCount(doc, 0) >= 1);
    QVERIFY(s->recordingCount(doc, 0) <= std::max(1, QThread::idealThreadCount()));
    QCOMPARE(s->recordingCount(doc, 1), 1);
    QCOMPARE(engine::engineCallsOnGuiThread(), engineOnGuiThread);
}

// Every kind of job, with the engine in this process: none of it runs on
// the GUI thread (the engine counts every entry there).
void tst_Session::engineWorkIsNeverOnTheGuiThread()
{
    const int before = engine::engineCallsOnGuiThread();
    {
        session::Session s(nullptr, 2, session::Session::Isolation::ThisProcess);
        QSignalSpy sizes(&s, &session::Session::pageSizesRead);
        session::DocumentId doc = 0;
        QCOMPARE(s.openAndWait(path("words.pdf"), &doc).pageCount, 2);
        QVERIFY(sizes.wait(10000) || !sizes.isEmpty());

        QSignalSpy tiles(&s, &session::Session::tileReady);
        render::TileKey key;
        key.document = doc;
        key.page = 1;
        key.scale = render::TileKey::quantize(1.0);
        key.rect = QRect(0, 0, 200, 200);
        s.requestTiles(session::ViewClient, {key});
        QVERIFY(tiles.wait(10000));

        QSignalSpy text(&s, &session::Session::textReady);
        QVERIFY(!s.text(doc, 0));
        QVERIFY(text.wait(10000));
        QSignalSpy searched(&s, &session::Session::searchFinished);
        s.search(doc, text::SearchQuery::fromUserText(QStringLiteral("delta"), false), 0, 2);
        QVERIFY(searched.wait(10000));
        QSignalSpy links(&s, &session::Session::linksRead);
        s.requestLinks(doc, 0);
        QVERIFY(links.wait(10000));
        QSignalSpy outline(&s, &session::Session::outlineRead);
        s.requestOutline(doc);
        QVERIFY(outline.wait(10000));
        QSignalSpy band(&s, &session::Session::printBandDone);
        s.requestPrintBand(key);
        QVERIFY(band.wait(10000));
        s.close(doc);
        QCOMPARE(s.openAndWait(path("words.pdf"), &doc).pageCount, 2);
        // ... and the session goes with a document open.
    }
    QCOMPARE(engine::engineCallsOnGuiThread(), before);
}

// The watchdog stops the first page; the other pages' sizes still come.
// The watchdog reads a helper's processor time; wine reports a constant
// for every process, so a busy helper looks stuck there and is ended.
static bool processorTimeIsKept()
{
#ifdef Q_OS_WIN
    return !GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
#else
    return true;
#endif
}

void tst_Session::sizesComeWhenThePageTimesOut()
{
    if (!processorTimeIsKept())
        QSKIP("this system keeps no processor time of processes (wine)");
    session::Session s;
    QSignalSpy sizes(&s, &session::Session::pageSizesRead);
    session::DocumentId doc = 0;
    QCOMPARE(s.openAndWait(path("slow.pdf"), &doc).pageCount, 2);
    // The first page's recording starts with the answer, and takes about
    // 0.2 s of processor time here (far more under the sanitizers): well
    // past this limit.
    s.scheduler()->setTimeLimit(0.05);
    QVERIFY(QTest::qWaitFor([&] { return s.scheduler()->isTimedOut(doc, 0); }, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(!sizes.isEmpty(), 10000);
    QCOMPARE(sizes.first().at(2).value<QVector<QSizeF>>().size(), 2);
}

// Text that could not be read (here: the page took too long) is not given
// up on: once the page is tried again, its text is read again.
void tst_Session::textIsReadAgainOnRetry()
{
    if (!processorTimeIsKept())
        QSKIP("this system keeps no processor time of processes (wine)");
    session::Session s;
    session::DocumentId doc = 0;
    s.openAndWait(path("slow.pdf"), &doc);
    QVERIFY(doc);
    s.scheduler()->setTimeLimit(0.05);
    QSignalSpy failed(&s, &session::Session::textFailed);
    QSignalSpy ready(&s, &session::Session::textReady);
    QVERIFY(!s.text(doc, 0));
    QVERIFY(failed.wait(10000));
    QVERIFY(!s.text(doc, 0)); // not asked again by itself
    QTest::qWait(200);
    QCOMPARE(failed.count() + ready.count(), 1);

    s.scheduler()->setTimeLimit(60);
    s.retryPage(doc, 0);
    QVERIFY(!s.text(doc, 0));
    // The page takes seconds to draw, and minutes under the sanitizers.
    QVERIFY(ready.wait(150000));
    QVERIFY(s.text(doc, 0));
}

// A read-ahead started again while its pages are being read keeps its
// window: the reads it stopped come back cancelled and hand their places to
// nothing (each once let in another read of the new run, which grew by as
// many as were stopped with every start).
void tst_Session::restartedReadAheadKeepsItsWindow()
{
    session::Session s;
    session::DocumentId doc = 0;
    QCOMPARE(s.openAndWait(path("slowtext.pdf"), &doc).pageCount, kSlowTextPages);
    session::Scheduler *scheduler = s.scheduler();
    for (int start = 0; start < 3; ++start) {
        s.readText(doc, 0, kSlowTextPages - 1);
        QVERIFY(QTest::qWaitFor([&] { return scheduler->runningCount(session::JobKind::Text) > 0; }, 60000));
        // Started again with reads under way; the new run's reads wait in the
        // queue until the stopped ones have come back.
        scheduler->setPaused(true);
        s.readText(doc, 0, kSlowTextPages - 1);
        QVERIFY(QTest::qWaitFor([&] { return scheduler->runningCount(session::JobKind::Text) == 0; }, 60000));
        QCOMPARE(scheduler->pendingCount(session::JobKind::Text), tuning::kStreamWindow);
        scheduler->setPaused(false);
    }
    s.stopReadingText();
}

// The password is right, but the document has no pages: that is said, not
// "wrong password".
void tst_Session::rightPasswordOnABrokenDocument()
{
    QPdfWidget widget;
    QVERIFY(widget.loadFile(path("locked-nopages.pdf")));
    QVERIFY(widget.isPasswordRequired());
    QVERIFY(!widget.unlock(QStringLiteral("nope")));
    auto *error = widget.findChild<QLabel *>(QStringLiteral("passwordError"));
    QVERIFY(error);
    QVERIFY(error->text().contains(QStringLiteral("Wrong password")));
    QVERIFY(!widget.unlock(QStringLiteral("user")));
    QVERIFY(widget.isPasswordRequired());
    QVERIFY2(!error->text().contains(QStringLiteral("Wrong password")), qPrintable(error->text()));
    QVERIFY(error->text().contains(QStringLiteral("no pages")));
    QCOMPARE(widget.errorString(), QStringLiteral("no pages"));
}

namespace {

// Stands for whatever runs the jobs: loses its helper (one that died, or one
// that never started) for the first `losses` runs, then does the job.
class LosingWorker : public session::Scheduler::Worker
{
public:
    LosingWorker(std::atomic<int> *runs, int losses, bool notStarted)
        : m_runs(runs), m_losses(losses), m_notStarted(notStarted) {}
    session::Result run(const session::Job &job, engine::Cookie *) override
    {
        session::Result result;
        result.job = job.id;
        result.kind = job.kind;
        result.document = job.document;
        result.page = job.page;
        if (m_runs->fetch_add(1) < m_losses) {
            result.status = engine::RenderStatus::Failed;
            result.lost = true;
            result.notStarted = m_notStarted;
        }
        return result;
    }
    double cpuSeconds() const override { return 0; }
    bool kill() override { return false; }

private:
    std::atomic<int> *m_runs;
    int m_losses;
    bool m_notStarted;
};

} // namespace

void tst_Session::lostWorkersAndTries_data()
{
    QTest::addColumn<int>("losses");
    QTest::addColumn<bool>("notStarted");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("runs");
    const int ok = int(engine::RenderStatus::Ok), failed = int(engine::RenderStatus::Failed);
    // A job whose helper dies is tried once more; a second death fails it.
    QTest::newRow("died once") << 1 << false << ok << 2;
    QTest::newRow("died twice") << 2 << false << failed << 2;
    // A helper that never started is not the job's doing: it costs no try,
    // a few times over, but not for ever.
    QTest::newRow("not started twice") << 2 << true << ok << 3;
    QTest::newRow("never started") << 1000 << true << failed << tuning::kMaxSilentLosses + 2;
}

void tst_Session::lostWorkersAndTries()
{
    QFETCH(int, losses);
    QFETCH(bool, notStarted);
    QFETCH(int, status);
    QFETCH(int, runs);
    std::atomic<int> ran{0};
    std::mutex lock;
    std::vector<session::Result> results;
    session::Scheduler scheduler([&] { return std::make_unique<LosingWorker>(&ran, losses, notStarted); },
                                 [&](session::Result &&result) {
                                     std::lock_guard<std::mutex> guard(lock);
                                     results.push_back(std::move(result));
                                 },
                                 1);
    session::Job job;
    job.id = 1;
    job.kind = session::JobKind::Sizes;
    job.document = 1;
    scheduler.submit(job);
    QTRY_VERIFY([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !results.empty();
    }());
    std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(results.size(), std::size_t(1));
    QCOMPARE(int(results.front().status), status);
    QCOMPARE(ran.load(), runs);
}

namespace {

// Notes whether each job it runs was told it has the machine to itself.
class SpreadWorker : public session::Scheduler::Worker
{
public:
    SpreadWorker(std::mutex *lock, std::vector<bool> *spreads) : m_lock(lock), m_spreads(spreads) {}
    session::Result run(const session::Job &job, engine::Cookie *) override
    {
        {
            std::lock_guard<std::mutex> guard(*m_lock);
            m_spreads->push_back(job.spread);
        }
        QThread::msleep(100); // long enough for the other jobs to be waiting
        return session::answerTo(job);
    }
    double cpuSeconds() const override { return 0; }
    bool kill() override { return false; }

private:
    std::mutex *m_lock;
    std::vector<bool> *m_spreads;
};

} // namespace

// A job may use more than one thread only when nothing else runs and no
// other worker could start what waits: never two such jobs at once.
void tst_Session::jobAloneMaySpread_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("pages");    // one tile of each, asked for at once
    QTest::addColumn<bool>("spread");
    QTest::newRow("one image, two workers") << 2 << 1 << true;
    QTest::newRow("two pages, two workers") << 2 << 2 << false;
    QTest::newRow("one worker") << 1 << 1 << false;
}

void tst_Session::jobAloneMaySpread()
{
    QFETCH(int, workers);
    QFETCH(int, pages);
    QFETCH(bool, spread);
    std::mutex lock;
    std::vector<bool> spreads;
    std::atomic<int> delivered{0};
    session::Scheduler scheduler([&] { return std::make_unique<SpreadWorker>(&lock, &spreads); },
                                 [&](session::Result &&) { ++delivered; }, workers);
    QVector<session::Job> tiles;
    for (int page = 0; page < pages; ++page) {
        session::Job tile;
        tile.id = quint64(page + 1);
        tile.kind = session::JobKind::Tile;
        tile.document = 1;
        tile.page = page;
        tile.key.document = 1;
        tile.key.page = page;
        tile.key.scale = render::TileKey::quantize(1.0);
        tile.key.rect = QRect(0, 0, 100, 100);
        tiles.append(tile);
    }
    scheduler.requestTiles(session::ViewClient, tiles, tiles.size());
    QTRY_COMPARE(delivered.load(), pages);
    std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(int(spreads.size()), pages);
    for (bool s : spreads)
        QCOMPARE(s, spread);
}

namespace {

// Tells which worker ran each job (the last of its kind, and all of them in
// order); opening and drawing take a moment.
// What two workers are to do side by side, made to happen on a loaded
// machine too, where a second worker may only get going once the first is
// done: the open lasts until the page is being recorded beside it, and each
// tile until a tile is drawn on another worker too. Given up after a minute
// (the check after it then fails).
struct SideBySide
{
    std::mutex lock;
    std::condition_variable changed;
    bool recording = false;
    std::set<int> drawing; // workers in a tile

    void wait(std::unique_lock<std::mutex> &guard, const std::function<bool()> &done)
    {
        changed.wait_for(guard, std::chrono::minutes(1), done);
    }
};

class NamedWorker : public session::Scheduler::Worker
{
public:
    using Log = std::vector<std::pair<session::JobKind, int>>;
    NamedWorker(int name, std::mutex *lock, std::map<session::JobKind, int> *ranOn, Log *log = nullptr,
                SideBySide *sideBySide = nullptr)
        : m_name(name), m_lock(lock), m_ranOn(ranOn), m_log(log), m_sideBySide(sideBySide) {}
    session::Result run(const session::Job &job, engine::Cookie *) override
    {
        if (job.kind == session::JobKind::Open)
            QThread::msleep(50);
        else if (job.kind == session::JobKind::Tile)
            QThread::msleep(20);
        if (m_sideBySide) {
            SideBySide &s = *m_sideBySide;
            std::unique_lock<std::mutex> guard(s.lock);
            if (job.kind == session::JobKind::Open) {
                s.wait(guard, [&] { return s.recording; });
            } else if (job.kind == session::JobKind::Record) {
                s.recording = true;
            } else if (job.kind == session::JobKind::Tile) {
                s.drawing.insert(m_name);
                s.changed.notify_all();
                s.wait(guard, [&] { return s.drawing.size() > 1; });
            }
            s.changed.notify_all();
        }
        std::lock_guard<std::mutex> guard(*m_lock);
        (*m_ranOn)[job.kind] = m_name;
        if (m_log)
            m_log->push_back({job.kind, m_name});
        return session::answerTo(job);
    }
    double cpuSeconds() const override { return 0; }
    bool kill() override { return false; }

private:
    int m_name;
    std::mutex *m_lock;
    std::map<session::JobKind, int> *m_ranOn;
    Log *m_log;
    SideBySide *m_sideBySide;
};

// Starts a scheduler whose pages follow its workers, and opens document 1.
session::Job startAndOpen(session::Scheduler &scheduler)
{
    scheduler.setPagesFollowWorkers(true);
    scheduler.start();
    session::Job open;
    open.id = 1;
    open.kind = session::JobKind::Open;
    open.document = 1;
    scheduler.submit(open);
    return open;
}

} // namespace

// The first page is recorded by the worker that opened the document, even
// when another stands idle: that one would have to read the file first.
void tst_Session::firstPageFollowsTheOpener()
{
    std::mutex lock;
    std::map<session::JobKind, int> ranOn;
    std::atomic<int> names{0};
    std::atomic<bool> recorded{false};
    session::Scheduler *self = nullptr;
    session::Scheduler scheduler([&] { return std::make_unique<NamedWorker>(names++, &lock, &ranOn); },
                                 [&](session::Result &&result) {
                                     if (result.kind == session::JobKind::Open) {
                                         session::Job record;
                                         record.id = 2;
                                         record.kind = session::JobKind::Record;
                                         record.document = result.document;
                                         record.page = 0;
                                         record.urgent = true;
                                         self->submit(record);
                                         // The opener is still busy with the answer.
                                         QThread::msleep(30);
                                     } else if (result.kind == session::JobKind::Record) {
                                         recorded = true;
                                     }
                                 },
                                 2);
    self = &scheduler;
    startAndOpen(scheduler);
    QTRY_VERIFY(recorded.load());
    std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(ranOn.at(session::JobKind::Record), ranOn.at(session::JobKind::Open));
}

// While one worker opens a document, another records its first page
// beside it; the first screen's images then go to both. Alone, a worker
// does not record the page twice.
void tst_Session::firstPageRecordedBeside_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("two workers") << 2;
    QTest::newRow("one worker") << 1;
}

void tst_Session::firstPageRecordedBeside()
{
    QFETCH(int, workers);
    constexpr int kTiles = 8;
    std::mutex lock;
    std::map<session::JobKind, int> ranOn;
    NamedWorker::Log log;
    std::atomic<int> names{0};
    std::atomic<int> tiles{0};
    std::atomic<int> besideStatus{-1};
    SideBySide sideBySide;
    session::Scheduler scheduler([&] {
                                     return std::make_unique<NamedWorker>(names++, &lock, &ranOn, &log,
                                                                          workers > 1 ? &sideBySide : nullptr);
                                 },
                                 [&](session::Result &&result) {
                                     if (result.kind == session::JobKind::Record)
                                         besideStatus = int(result.status);
                                     else if (result.kind == session::JobKind::Tile)
                                         ++tiles;
                                 },
                                 workers);
    const session::Job open = startAndOpen(scheduler);
    session::Job beside = open;
    beside.id = 2;
    beside.kind = session::JobKind::Record;
    beside.page = 0;
    beside.beside = true;
    scheduler.submit(beside);
    QTRY_VERIFY_WITH_TIMEOUT(besideStatus.load() >= 0, 120000);
    for (int i = 0; i < kTiles; ++i) {
        session::Job tile = open;
        tile.id = quint64(10 + i);
        tile.kind = session::JobKind::Tile;
        tile.page = 0;
        tile.urgent = true;
        scheduler.submit(tile);
    }
    QTRY_COMPARE_WITH_TIMEOUT(tiles.load(), kTiles, 120000);

    std::lock_guard<std::mutex> guard(lock);
    std::set<int> drewTiles;
    int records = 0;
    for (const auto &[kind, name] : log) {
        if (kind == session::JobKind::Tile)
            drewTiles.insert(name);
        records += kind == session::JobKind::Record;
    }
    if (workers == 2) {
        QCOMPARE(besideStatus.load(), int(engine::RenderStatus::Ok));
        QCOMPARE(records, 1);
        QVERIFY(ranOn.at(session::JobKind::Record) != ranOn.at(session::JobKind::Open));
        QCOMPARE(int(drewTiles.size()), 2);
    } else {
        QCOMPARE(besideStatus.load(), int(engine::RenderStatus::Cancelled));
        QCOMPARE(records, 0);
        QCOMPARE(int(drewTiles.size()), 1);
    }
}

// A document opened to be shown at a later page (a new version, where the
// reader was) has that page recorded while it opens, not the first one.
void tst_Session::firstPageShownIsRecorded()
{
    session::Session s(nullptr, 2);
    QSignalSpy opened(&s, &session::Session::opened);
    const session::DocumentId doc = s.open(path("words.pdf"), QString(), 1);
    QVERIFY(opened.wait(10000));
    QCOMPARE(opened.first().at(1).value<session::OpenInfo>().error, engine::OpenError::None);
    QTRY_VERIFY(s.recordingCount(doc, 1) >= 1);
    QTRY_COMPARE(s.scheduler()->pendingCount(session::JobKind::Record), 0);
    QTest::qWait(100);
    QCOMPARE(s.recordingCount(doc, 0), 0);
}

QTEST_MAIN(tst_Session)
#include "tst_session.moc"

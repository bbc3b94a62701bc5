// The engine in helper processes: locked down, and the window never at
// their mercy. A helper killed or stopped in the middle of the work is
// replaced and the pages still come; messages that are not ours, or lie,
// are refused on both sides.

#include "fixtures.h"
#include "stallprobe.h"
#include "hostilepdf.h"

#include "session/answercheck.h"
#include "session/backend.h"
#include "session/protocol.h"
#include "session/scheduler.h"
#include "session/session.h"
#include "tuning.h"
#include "view/page/pageview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <algorithm>

#include <qpdfwidget.h>

#include <csignal>
#include <functional>
#include <cstring>

using namespace qpdf;

Q_DECLARE_METATYPE(qpdf::session::Job)
Q_DECLARE_METATYPE(qpdf::session::Result)

class tst_Helpers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void earlyHelpersAreTakenOver_data();
    void earlyHelpersAreTakenOver();
    void endlessWorkAheadHoldsNothingUp();
    void lockedDown();
    void filterEndsWhatIsNotAllowed_data();
    void filterEndsWhatIsNotAllowed();
    void killedHelperIsReplaced();
    void silentHelperIsReplaced();
    void stoppedHelpersNeverHoldTheWindow();
    void helpersEndWithTheWindow();
    void malformedFramesAreRefused_data();
    void malformedFramesAreRefused();
    void lyingResultsAreRefused_data();
    void lyingResultsAreRefused();
    void smallestItemsComeThrough_data();
    void smallestItemsComeThrough();
    void answersAreCheckedByMeaning_data();
    void answersAreCheckedByMeaning();
    void lockdownReportsAreCheckedByMeaning_data();
    void lockdownReportsAreCheckedByMeaning();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QString procStatus(qint64 pid, const QString &field);
    // Waits until every page of the shown document has an image.
    static bool allPagesDrawn(view::PageView *v, int pages);
    // Starts helpers ahead, once those of an earlier widget have ended:
    // they end with its last worker thread, which a loaded machine may
    // leave running a moment after the widget is gone. The count started.
    static int startEarly(const QByteArray &native, session::DocumentId *opened = nullptr);

    QTemporaryDir m_dir;
};

void tst_Helpers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(Fixtures::writePdf(path("pages.pdf"), 12));
    QVERIFY(Fixtures::writePdf(path("three.pdf"), 3));
    QVERIFY(Fixtures::writePdf(path("long.pdf"), 420));
    QVERIFY(Fixtures::writeFile(path("bomb.pdf"), HostilePdf::drawingBomb()));
    if (!QFile::exists(QStringLiteral("/proc/self/status")))
        QSKIP("these checks read the process table of a Linux kernel");
}

QString tst_Helpers::procStatus(qint64 pid, const QString &field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field.toLatin1() + ':'))
            return QString::fromLatin1(line.mid(field.size() + 1)).trimmed();
    return QString();
}

int tst_Helpers::startEarly(const QByteArray &native, session::DocumentId *opened)
{
    int started = 0;
    QTest::qWaitFor([&] { return (started = session::startEarlyHelpers(tuning::kEngineWorkers, native, opened)) > 0; },
                    60000);
    return started;
}

bool tst_Helpers::allPagesDrawn(view::PageView *v, int pages)
{
    return QTest::qWaitFor(
        [&] {
            for (int page = 0; page < pages; ++page) {
                const auto images = v->cache().pageImages(v->documentId(), page, v->rotation());
                if (images.first == images.second)
                    return false;
            }
            return true;
        },
        30000);
}

// Helpers started before any widget are the ones the next widget draws
// with, locked down as any. Given a document, they open it ahead, and the
// widget takes that over only when it loads that very file.
void tst_Helpers::earlyHelpersAreTakenOver_data()
{
    QTest::addColumn<QString>("ahead");  // what the early helpers open
    QTest::addColumn<QString>("loaded"); // what the widget then loads
    QTest::newRow("no document") << QString() << "pages.pdf";
    QTest::newRow("the same document") << "pages.pdf" << "pages.pdf";
    QTest::newRow("another document") << "three.pdf" << "pages.pdf";
}

void tst_Helpers::earlyHelpersAreTakenOver()
{
    QFETCH(QString, ahead);
    QFETCH(QString, loaded);
    session::DocumentId early = 0;
    const int helpers = session::Scheduler::workersFor(tuning::kEngineWorkers);
    QCOMPARE(startEarly(ahead.isEmpty() ? QByteArray() : QFile::encodeName(path(ahead)), &early), helpers);
    QCOMPARE(early != 0, !ahead.isEmpty());
    const QList<qint64> started = session::earlyHelperIds();
    QCOMPARE(started.size(), helpers);
    QCOMPARE(session::startEarlyHelpers(tuning::kEngineWorkers), 0); // some are waiting
    {
        QPdfWidget widget;
        widget.resize(600, 800);
        QVERIFY(widget.loadFile(path(loaded)));
        widget.show();
        auto *v = widget.findChild<view::PageView *>();
        widget.setZoom(0.1); // every page in sight
        QVERIFY(allPagesDrawn(v, 12));
        QCOMPARE(widget.pageCount(), 12);
        QCOMPARE(v->documentId() == early, ahead == loaded);
        QList<qint64> expected = started;
        std::sort(expected.begin(), expected.end());
        // A helper counts once it has read what it did speculatively, which
        // a loaded machine may leave until after the pages are drawn.
        const auto used = [v] {
            QList<qint64> ids = v->session()->helperProcessIds();
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        QTRY_COMPARE(used(), expected);
        for (qint64 pid : expected)
            QCOMPARE(procStatus(pid, QStringLiteral("Seccomp")), QStringLiteral("2"));
        QCOMPARE(session::startEarlyHelpers(tuning::kEngineWorkers), 0); // not while a widget has helpers
    }
    QVERIFY(session::earlyHelperIds().isEmpty());
}

// A first page that takes for ever to record ahead holds up neither the
// window (the file is answered for as usual) nor the page's notice.
void tst_Helpers::endlessWorkAheadHoldsNothingUp()
{
    QVERIFY(startEarly(QFile::encodeName(path("bomb.pdf"))) > 0);
    QPdfWidget widget;
    widget.resize(400, 400);
    auto *v = widget.findChild<view::PageView *>();
    v->session()->scheduler()->setTimeLimit(0.3);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(widget.loadFile(path("bomb.pdf")));
    // Held up, it would return only once it gave up on the engine's start,
    // kOpenWaitMs after kEngineStartWaitMs: anything short of that is in time.
    QVERIFY2(clock.elapsed() < tuning::kEngineStartWaitMs, qPrintable(QString::number(clock.elapsed())));
    widget.show();
    QTRY_VERIFY_WITH_TIMEOUT(v->timedOutPages().contains(0), 30000);
    QVERIFY(v->failedPages().isEmpty());
}

// Every helper runs with the system call filter and without any way to new
// privileges, and says what it could lock down.
void tst_Helpers::lockedDown()
{
    QPdfWidget widget;
    QVERIFY(widget.loadFile(path("pages.pdf")));
    widget.show();
    auto *v = widget.findChild<view::PageView *>();
    QTRY_VERIFY(v->session()->helperProcessIds().size() >= 1);
    for (qint64 pid : v->session()->helperProcessIds()) {
        QCOMPARE(procStatus(pid, QStringLiteral("Seccomp")), QStringLiteral("2"));
        QCOMPARE(procStatus(pid, QStringLiteral("NoNewPrivs")), QStringLiteral("1"));
    }
    const QString diagnostics = widget.diagnostics().join(QLatin1Char('\n'));
    QVERIFY2(diagnostics.contains(QStringLiteral("system call filter")), qPrintable(diagnostics));
    QVERIFY2(diagnostics.contains(QStringLiteral("no new privileges")), qPrintable(diagnostics));
}

void tst_Helpers::filterEndsWhatIsNotAllowed_data()
{
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<bool>("ended");
    QTest::newRow("open a file") << "open" << true;
    QTest::newRow("make a socket") << "socket" << true;
    QTest::newRow("run a program") << "exec" << true;
    QTest::newRow("make a process") << "fork" << true;
    QTest::newRow("compute, as a helper does") << "compute" << false;
    QTest::newRow("make a thread") << "thread" << true;
    QTest::newRow("open a file from a thread made before") << "thread-open" << true;
}

void tst_Helpers::filterEndsWhatIsNotAllowed()
{
    QFETCH(QString, attempt);
    QFETCH(bool, ended);
    QProcess probe;
    probe.start(QStringLiteral(TESK_HELPER_PROBE), {attempt});
    QVERIFY(probe.waitForFinished(10000));
    if (ended) {
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        QCOMPARE(probe.exitCode(), int(SIGSYS));
    } else {
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
    }
}

// A helper killed in the middle of a scroll: another takes its place, and
// every page still arrives, none of them failed.
void tst_Helpers::killedHelperIsReplaced()
{
    QPdfWidget widget;
    widget.resize(600, 1300);
    QVERIFY(widget.loadFile(path("pages.pdf")));
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto *v = widget.findChild<view::PageView *>();
    QTRY_VERIFY(!v->session()->helperProcessIds().isEmpty());
    QScrollBar *bar = v->verticalScrollBar();
    const QList<qint64> before = v->session()->helperProcessIds();
    for (int step = 0; step <= 10; ++step) {
        bar->setValue(bar->maximum() * step / 10);
        if (step == 3)
            for (qint64 pid : before)
                ::kill(pid_t(pid), SIGKILL);
        QTest::qWait(30);
    }
    widget.setZoom(0.1); // every page in sight
    QVERIFY(allPagesDrawn(v, 12));
    QVERIFY(v->failedPages().isEmpty());
    QVERIFY(v->timedOutPages().isEmpty());
    for (qint64 pid : v->session()->helperProcessIds())
        QVERIFY(!before.contains(pid));
}

// A helper that stops answering (here: stopped by a signal) is ended and
// replaced; its job is done by the new one.
void tst_Helpers::silentHelperIsReplaced()
{
    QPdfWidget widget;
    widget.resize(600, 1300);
    QVERIFY(widget.loadFile(path("pages.pdf")));
    auto *v = widget.findChild<view::PageView *>();
    // A helper counts as silent once it has used under kIdleShare of a core
    // for kWallLimitFactor times this limit. Short windows are what a loaded
    // machine starves a working helper for, and it would be taken for silent
    // too: over a window of seconds, only a stopped one is that quiet.
    v->session()->scheduler()->setTimeLimit(2.0);
    QTRY_VERIFY_WITH_TIMEOUT(!v->session()->helperProcessIds().isEmpty(), 30000);
    const QList<qint64> stopped = v->session()->helperProcessIds();
    for (qint64 pid : stopped)
        ::kill(pid_t(pid), SIGSTOP);
    widget.show();
    widget.setZoom(0.1);
    QVERIFY(allPagesDrawn(v, 12));
    QVERIFY(v->failedPages().isEmpty());
    // Every page may have an image at the first zoom while a job at the
    // second still waits on a stopped helper: that one goes once its time
    // is up.
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(stopped.begin(), stopped.end(), [v](qint64 pid) {
        return v->session()->helperProcessIds().contains(pid);
    }), 60000);
}

// Helpers that stop reading their channel (here: stopped by a signal while
// idle) while the reader pages through 400 pages: every page change is a
// message for them, yet the window never waits (it once blocked for good
// once their channels were full), and they are replaced.
void tst_Helpers::stoppedHelpersNeverHoldTheWindow()
{
    QPdfWidget widget;
    widget.resize(600, 800);
    QVERIFY(widget.loadFile(path("long.pdf")));
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto *v = widget.findChild<view::PageView *>();
    v->session()->scheduler()->setTimeLimit(0.3);
    const int helpers = session::Scheduler::workersFor(tuning::kEngineWorkers);
    QTRY_COMPARE(v->session()->helperProcessIds().size(), helpers);
    QTRY_COMPARE(v->session()->scheduler()->runningCount(session::JobKind::Tile), 0);
    const QList<qint64> stopped = v->session()->helperProcessIds();
    for (qint64 pid : stopped)
        ::kill(pid_t(pid), SIGSTOP);

    // The event loop's longest gap: a held window would stop its timer.
    StallProbe probe;
    for (int page = 1; page <= 400; ++page) {
        widget.goToPage(page);
        QCoreApplication::processEvents();
    }
    QCOMPARE(widget.currentPage(), 400); // 0-based: the 401st
    QTest::qWait(50);
    // Generous for a loaded machine: a held window waits for ever.
    QVERIFY2(probe.longestMs() < 3000, qPrintable(QString::number(probe.longestMs())));

    // The stopped helpers go, and new ones draw the page in view.
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(stopped.begin(), stopped.end(), [v](qint64 pid) {
        return v->session()->helperProcessIds().contains(pid);
    }), 30000);
    widget.goToPage(10);
    QTRY_VERIFY_WITH_TIMEOUT([v] {
        const auto images = v->cache().pageImages(v->documentId(), 10, v->rotation());
        return images.first != images.second;
    }(), 30000);
}

// A window killed outright takes its helpers with it, mid-work or idle: a
// helper outlives nothing.
void tst_Helpers::helpersEndWithTheWindow()
{
    QProcess viewer;
    viewer.setProcessEnvironment([] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }());
    viewer.start(QStringLiteral(TESK_VIEWER_BINARY), {path("bomb.pdf")});
    QVERIFY(viewer.waitForStarted());
    const qint64 window = viewer.processId();
    // Its children: the helpers, drawing the page that takes for ever.
    const auto helpers = [window] {
        QList<qint64> found;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number;
            const qint64 pid = entry.toLongLong(&number);
            if (number && procStatus(pid, QStringLiteral("PPid")) == QString::number(window)
                && !procStatus(pid, QStringLiteral("State")).startsWith(QLatin1Char('Z')))
                found.append(pid);
        }
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(helpers().size() >= 1, 20000);
    const QList<qint64> started = helpers();
    ::kill(pid_t(window), SIGKILL);
    QVERIFY(viewer.waitForFinished(10000));
    // Gone, or dead and waiting to be reaped by whoever took them over.
    const auto alive = [](qint64 pid) {
        const QString state = procStatus(pid, QStringLiteral("State"));
        return !state.isEmpty() && !state.startsWith(QLatin1Char('Z'));
    };
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(started.begin(), started.end(), alive), 5000);
}

// Frames that are not whole, not ours, or claim more than they hold are
// refused, whichever side reads them.
void tst_Helpers::malformedFramesAreRefused_data()
{
    QTest::addColumn<QByteArray>("frame");
    session::Job job;
    job.id = 7;
    job.kind = session::JobKind::Tile;
    job.document = 3;
    job.page = 2;
    job.key.document = 3;
    job.key.page = 2;
    job.key.scale = render::TileKey::quantize(1.5);
    job.key.rect = QRect(0, 0, 100, 50);
    const QByteArray run = session::protocol::encodeRun(job);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short") << run.left(run.size() - 3);
    QTest::newRow("one byte too many") << QByteArray(run + '\0');
    QByteArray lying = run;
    lying[0] = char(0xff); // a length past the frame
    QTest::newRow("length that lies") << lying;
    QByteArray magic = run;
    magic[5] = 'X';
    QTest::newRow("not our magic") << magic;
    QByteArray version = run;
    version[8] = char(99);
    QTest::newRow("another version") << version;
    QByteArray huge(16, '\0');
    const quint32 length = session::protocol::kMaxFrameBytes + 1;
    std::memcpy(huge.data(), &length, 4);
    QTest::newRow("longer than any frame") << huge;
    session::Job negative = job;
    negative.key.rect = QRect(0, 0, -5, 10);
    QTest::newRow("an image of negative width") << session::protocol::encodeRun(negative);
    session::Job edge = job;
    edge.key.rect = QRect(QPoint(754974720, 0), QPoint(INT_MAX, 9)); // its left plus its width is past INT_MAX
    QTest::newRow("an image ending at the largest int") << session::protocol::encodeRun(edge);
    // The handshake tells a helper how many share the engine's memory.
    session::protocol::Hello hello;
    hello.helpers = 2;
    session::protocol::Hello decoded;
    QVERIFY(session::protocol::decode(session::protocol::encode(hello), &decoded) && decoded.helpers == 2);
    hello.helpers = 0;
    QTest::newRow("a handshake naming no helpers") << session::protocol::encode(hello);
    hello.helpers = quint16(tuning::kMaxWorkers + 1);
    QTest::newRow("a handshake naming more helpers than ever run") << session::protocol::encode(hello);
}

void tst_Helpers::malformedFramesAreRefused()
{
    QFETCH(QByteArray, frame);
    session::Job job;
    QVERIFY(!session::protocol::decodeRun(frame, &job));
    session::Result result;
    QVERIFY(!session::protocol::decodeDone(frame, &result));
    session::protocol::Hello hello;
    QVERIFY(!session::protocol::decode(frame, &hello));
}

// A helper's answer that claims more than its frame holds, or indexes past
// what it sends, is refused: nothing is allocated or shown for it.
void tst_Helpers::lyingResultsAreRefused_data()
{
    QTest::addColumn<QByteArray>("frame");
    session::Result result;
    result.job = 9;
    result.kind = session::JobKind::Text;
    auto text = std::make_shared<engine::TextPage>();
    text->page = 0;
    text->text = QStringLiteral("abc");
    text->boxes.resize(3);
    engine::TextLine line;
    line.start = 0;
    line.length = 3;
    line.block = 0x5a5a5a5a; // a mark to find the line by
    text->lines.append(line);
    result.text = text;
    const QByteArray good = session::protocol::encodeDone(result);
    session::Result decoded;
    QVERIFY(session::protocol::decodeDone(good, &decoded));
    QCOMPARE(decoded.text->text, QStringLiteral("abc"));

    // The line's length (just before its block) made 4: past the text.
    QByteArray pastText = good;
    const int block = good.indexOf(QByteArray(4, char(0x5a)));
    QVERIFY(block > 4);
    pastText[block - 4] = 4;
    QTest::newRow("a line past the text") << pastText;

    // The count of sizes (just before the first one) made enormous.
    session::Result sizes;
    sizes.job = 9;
    sizes.kind = session::JobKind::Sizes;
    sizes.sizes = {QSizeF(12345.5, 100)};
    QByteArray many = session::protocol::encodeDone(sizes);
    const double width = 12345.5;
    const int first = many.indexOf(QByteArray(reinterpret_cast<const char *>(&width), 8));
    QVERIFY(first > 4);
    many[first - 1] = char(0x7f);
    QTest::newRow("a count far past the frame") << many;

    // A written document (the last thing in the frame but the comments) that
    // claims more bytes than follow.
    session::Result pdf;
    pdf.job = 9;
    pdf.kind = session::JobKind::WritePdf;
    pdf.bytes = QByteArray("%PDF-1.7 written");
    const QByteArray whole = session::protocol::encodeDone(pdf);
    QVERIFY(session::protocol::decodeDone(whole, &decoded));
    QCOMPARE(decoded.bytes, pdf.bytes);
    QByteArray longer = whole;
    // (Comments, none here, follow it: a count of four bytes.)
    longer[whole.size() - 4 - pdf.bytes.size() - 4] = char(pdf.bytes.size() + 5);
    QTest::newRow("a document longer than its frame") << longer;

    // Page labels come through; ranges out of order do not.
    session::Result labels;
    labels.job = 9;
    labels.kind = session::JobKind::Labels;
    labels.labels = {{0, engine::PageLabelStyle::LowerRoman, QString(), 1}, {4, engine::PageLabelStyle::Decimal, "A-", 1}};
    QVERIFY(session::protocol::decodeDone(session::protocol::encodeDone(labels), &decoded));
    QVERIFY(decoded.labels == labels.labels);
    std::swap(labels.labels[0], labels.labels[1]);
    QTest::newRow("page labels out of order") << session::protocol::encodeDone(labels);

    // One more item than the engine ever gives (tuning.h), each of the
    // smallest kind, in a frame that holds them all.
    const auto over = [](const char *name, session::JobKind kind, const std::function<void(session::Result &)> &fill) {
        session::Result r;
        r.job = 9;
        r.kind = kind;
        fill(r);
        QTest::newRow(name) << session::protocol::encodeDone(r);
    };
    over("more outline entries than the engine reads", session::JobKind::Outline,
         [](session::Result &r) { r.outline.resize(tuning::kMaxOutlineItems + 1); });
    over("more links on a page than it keeps", session::JobKind::Links,
         [](session::Result &r) { r.links.resize(tuning::kMaxAnnotations + 1); });
    over("more matches on a page than are shown", session::JobKind::Search,
         [](session::Result &r) { r.matches.resize(tuning::kMaxMatchesPerPage + 1); });
    over("more fonts than are listed", session::JobKind::Properties, [](session::Result &r) {
        auto p = std::make_shared<engine::DocumentProperties>();
        p->fonts.resize(tuning::kMaxPropertyFonts + 1);
        r.properties = p;
    });
    over("more sizes than a run asks", session::JobKind::Sizes,
         [](session::Result &r) { r.sizes.fill(QSizeF(1, 1), tuning::kSizesRun + 1); });
    over("more text than a page has", session::JobKind::Text, [](session::Result &r) {
        auto page = std::make_shared<engine::TextPage>();
        page->page = 0;
        page->text = QString(tuning::kMaxPageTextUnits + 1, QLatin1Char('x'));
        page->boxes.resize(page->text.size());
        r.text = page;
    });
    over("more lines than characters", session::JobKind::Text, [](session::Result &r) {
        auto page = std::make_shared<engine::TextPage>();
        page->page = 0;
        page->text = QStringLiteral("ab");
        page->boxes.resize(2);
        page->lines.resize(3);
        r.text = page;
    });
    // A page's matches come a bounded stretch at a time, within the count of all.
    session::Result search;
    search.job = 9;
    search.kind = session::JobKind::Search;
    search.matches.resize(10);
    search.matchTotal = 10;
    QVERIFY(session::protocol::decodeDone(session::protocol::encodeDone(search), &decoded));
    search.matchTotal = 9;
    QTest::newRow("more matches than the page has") << session::protocol::encodeDone(search);
    search.matchTotal = 1000000;
    search.firstMatch = -1;
    QTest::newRow("matches from before the first") << session::protocol::encodeDone(search);
}

void tst_Helpers::lyingResultsAreRefused()
{
    QFETCH(QByteArray, frame);
    session::Result result;
    QVERIFY(!session::protocol::decodeDone(frame, &result));
}

// An answer made of many of the smallest items of a kind (internal links
// carry no address, outline entries may have no title) comes through whole:
// the reader's bound on a count must not be above what an item takes.
void tst_Helpers::smallestItemsComeThrough_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("items");
    constexpr int n = 50;
    const auto row = [](const char *name, session::JobKind kind, const char *items,
                        const std::function<void(session::Result &)> &fill) {
        session::Result result;
        result.kind = kind;
        fill(result);
        QTest::newRow(name) << session::protocol::encodeDone(result) << QString::fromLatin1(items);
    };
    row("internal links", session::JobKind::Links, "links", [](session::Result &r) {
        for (int i = 0; i < n; ++i) {
            engine::Link link;
            link.page = i;
            r.links.append(link);
        }
    });
    row("untitled outline entries", session::JobKind::Outline, "outline",
        [](session::Result &r) { r.outline.resize(n); });
    row("characters and lines", session::JobKind::Text, "text", [](session::Result &r) {
        auto page = std::make_shared<engine::TextPage>();
        page->page = 0;
        page->text = QString(n, QLatin1Char('x'));
        page->boxes.resize(n);
        page->lines.resize(n);
        r.text = page;
    });
    row("matches without boxes", session::JobKind::Search, "matches", [](session::Result &r) {
        r.matches.resize(n);
        r.matchTotal = n;
    });
    row("page sizes", session::JobKind::Sizes, "sizes", [](session::Result &r) { r.sizes.fill(QSizeF(1, 1), n); });
}

void tst_Helpers::smallestItemsComeThrough()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, items);
    session::Result decoded;
    QVERIFY(session::protocol::decodeDone(frame, &decoded));
    const int count = items == QLatin1String("links")     ? decoded.links.size()
                      : items == QLatin1String("outline") ? decoded.outline.size()
                      : items == QLatin1String("text")    ? (decoded.text ? decoded.text->lines.size() : 0)
                      : items == QLatin1String("matches") ? decoded.matches.size()
                                                          : decoded.sizes.size();
    QCOMPARE(count, 50);
}

// A helper's answer, well formed, is held to what the engine could have
// answered to the job that asked (answercheck.h): the honest answers at
// the edges come through, the lies do not.
void tst_Helpers::answersAreCheckedByMeaning_data()
{
    QTest::addColumn<session::Job>("job");
    QTest::addColumn<session::Result>("answer");
    QTest::addColumn<int>("knownPages"); // a final count the widget knows, 0 for none
    QTest::addColumn<bool>("accepted");
    using session::JobKind;
    using engine::RenderStatus;
    const auto ask = [](JobKind kind, int page = 5, int count = 0) {
        session::Job j;
        j.id = 3;
        j.kind = kind;
        j.document = 8;
        j.page = page;
        j.count = count;
        return j;
    };
    const auto textOf = [](int page) {
        auto text = std::make_shared<engine::TextPage>();
        text->page = page;
        return std::shared_ptr<const engine::TextPage>(text);
    };
    const auto row = [](const char *name, const session::Job &job, const std::function<void(session::Result &)> &lie,
                        int known, bool accepted) {
        session::Result r = session::answerTo(job);
        lie(r);
        QTest::newRow(name) << job << r << known << accepted;
    };
    const session::Job text = ask(JobKind::Text);
    row("text of the page asked", text, [&](session::Result &r) { r.text = textOf(5); }, 0, true);
    row("text read, then the job stopped", text, [&](session::Result &r) {
        r.text = textOf(5);
        r.status = RenderStatus::Cancelled;
    }, 0, true);
    row("text that failed", text, [](session::Result &r) { r.status = RenderStatus::Failed; }, 0, true);
    row("Ok text with no text", text, [](session::Result &) {}, 0, false);
    row("text of another page", text, [&](session::Result &r) { r.text = textOf(6); }, 0, false);
    row("text with matches", text, [&](session::Result &r) {
        r.text = textOf(5);
        r.matches.resize(1);
    }, 0, false);

    const session::Job sizes = ask(JobKind::Sizes, 5, 3);
    const auto sized = [](QVector<QSizeF> list, int pages, bool counted) {
        return [=](session::Result &r) {
            r.sizes = list;
            r.open.pageCount = pages;
            r.open.pagesCounted = counted;
        };
    };
    const double largest = tuning::kMaxPageSidePoints;
    row("sizes as asked", sizes, sized({{612, 792}, {largest, 1}, QSizeF()}, 12, true), 12, true);
    row("sizes past the end: none", sizes, [](session::Result &r) {
        r.status = RenderStatus::Failed;
        r.open.pageCount = 4;
        r.open.pagesCounted = true;
    }, 0, true);
    row("sizes of a document closed meanwhile", sizes, [](session::Result &r) { r.status = RenderStatus::Cancelled; },
        0, true);
    row("more sizes than asked", sizes, sized(QVector<QSizeF>(4, QSizeF(612, 792)), 12, true), 0, false);
    row("a page of no width", sizes, sized({{0, 792}}, 12, true), 0, false);
    row("a page of negative height", sizes, sized({{612, -1}}, 12, true), 0, false);
    row("a page over 14,400 inches", sizes, sized({{largest * 1.001, 792}}, 12, true), 0, false);
    row("sizes past the count they came with", sizes, sized(QVector<QSizeF>(3, QSizeF(612, 792)), 7, false), 0, false);
    row("a count past the engine's limit", sizes, sized({{612, 792}}, tuning::kMaxPages + 1, false), 0, false);
    row("a count of 2^31-1", sizes, sized({{612, 792}}, INT_MAX, false), 0, false);
    row("a final count other than the one known", sizes, sized({{612, 792}}, 13, true), 12, false);
    row("a count not yet final above the one known", sizes, sized({{612, 792}}, 40, false), 12, true);

    const session::Job open = ask(JobKind::Open, 0);
    row("a document opened", open, [](session::Result &r) {
        r.open.pageCount = 3;
        r.open.pagesCounted = true;
        r.open.firstPageSize = QSizeF(612, 792);
    }, 0, true);
    row("a locked document", open, [](session::Result &r) { r.open.needsPassword = true; }, 0, true);
    row("a document that did not open", open, [](session::Result &r) {
        r.status = RenderStatus::Failed;
        r.open.error = engine::OpenError::Damaged;
    }, 0, true);
    row("a document opened with no pages", open, [](session::Result &) {}, 0, false);
    row("a locked document with pages", open, [](session::Result &r) {
        r.open.needsPassword = true;
        r.open.pageCount = 3;
    }, 0, false);
    row("a document of 2^31-1 pages", open, [](session::Result &r) { r.open.pageCount = INT_MAX; }, 0, false);
    const session::Job unlock = ask(JobKind::Unlock, -1);
    row("a wrong password", unlock, [](session::Result &r) {
        r.status = RenderStatus::Failed;
        r.unlock = session::UnlockError::WrongPassword;
        r.open.needsPassword = true;
    }, 0, true);
    row("a wrong password that unlocked", unlock, [](session::Result &r) {
        r.unlock = session::UnlockError::WrongPassword;
    }, 0, false);

    const session::Job search = ask(JobKind::Search);
    const auto matched = [](int page, int start, int end) {
        return [=](session::Result &r) { r.matches = {text::TextMatch{page, start, end, {}}}; };
    };
    row("a match", search, matched(5, 3, 7), 0, true);
    row("a match on another page", search, matched(6, 3, 7), 0, false);
    row("an empty match", search, matched(5, 3, 3), 0, false);
    row("a match past any page's text", search, matched(5, 0, tuning::kMaxPageTextUnits + 1), 0, false);

    const session::Job links = ask(JobKind::Links);
    const auto linked = [](int page, QPointF point) {
        return [=](session::Result &r) {
            engine::Link link;
            link.page = page;
            link.point = point;
            r.links = {link};
        };
    };
    const double inf = std::numeric_limits<double>::infinity();
    row("a link to a point left open", links, linked(11, QPointF(qQNaN(), qQNaN())), 12, true);
    row("an address", links, linked(-1, QPointF(qQNaN(), qQNaN())), 12, true);
    row("a link past the final count", links, linked(12, QPointF()), 12, false);
    row("a link past a count not yet final", links, linked(12, QPointF()), 0, true);
    row("a link past the engine's limit", links, linked(tuning::kMaxPages, QPointF()), 0, false);
    row("a link to an infinite point", links, linked(3, QPointF(inf, 0)), 12, false);

    const session::Job outline = ask(JobKind::Outline, -1);
    const auto outlined = [](int page, QPointF point) {
        return [=](session::Result &r) {
            engine::OutlineItem child;
            child.page = page;
            child.point = point;
            r.outline.resize(1);
            r.outline[0].children = {child};
        };
    };
    row("an outline", outline, outlined(11, QPointF(0, 100)), 12, true);
    row("an outline entry past the count", outline, outlined(12, QPointF(0, 100)), 12, false);
    row("an outline entry at an infinite point", outline, outlined(1, QPointF(0, -inf)), 12, false);

    const session::Job labels = ask(JobKind::Labels, -1);
    row("labels", labels, [](session::Result &r) { r.labels = {{0, engine::PageLabelStyle::Decimal, QString(), 1}}; },
        12, true);
    row("labels past the count", labels,
        [](session::Result &r) { r.labels = {{12, engine::PageLabelStyle::Decimal, QString(), 1}}; }, 12, false);
    // The outline and the labels say how many pages were known as they were read.
    row("labels with the count", labels, [](session::Result &r) {
        r.labels = {{0, engine::PageLabelStyle::Decimal, QString(), 1}};
        r.open.pageCount = 12;
        r.open.pagesCounted = true;
    }, 12, true);
    row("an outline with another final count", outline, [](session::Result &r) {
        r.open.pageCount = 13;
        r.open.pagesCounted = true;
    }, 12, false);
    row("labels that say the document is locked", labels, [](session::Result &r) { r.open.needsPassword = true; },
        12, false);

    const session::Job comments = ask(JobKind::Comments);
    const auto commented = [](std::function<void(engine::Comment &)> change) {
        return [=](session::Result &r) {
            engine::Comment c;
            c.rect = QRectF(10, 10, 20, 20);
            c.id = 7;
            c.author = QStringLiteral("Ann");
            c.text = QStringLiteral("A note");
            change(c);
            r.comments = {c};
        };
    };
    row("a comment", comments, commented([](engine::Comment &) {}), 0, true);
    row("a reply to itself", comments, commented([](engine::Comment &c) { c.replyTo = c.id; }), 0, true);
    row("a comment without text", comments, commented([](engine::Comment &c) { c.text = QStringLiteral(" \n"); }),
        0, false);
    row("a comment past its length", comments,
        commented([](engine::Comment &c) { c.text = QString(tuning::kMaxCommentChars + 2, 'x'); }), 0, false);
    row("an author past its length", comments,
        commented([](engine::Comment &c) { c.author = QString(tuning::kMaxCommentAuthorChars + 1, 'x'); }), 0, false);
    row("a comment of no kind", comments, commented([](engine::Comment &c) { c.kind = engine::Comment::Kind(200); }),
        0, false);
    row("a comment at an infinite place", comments,
        commented([inf = std::numeric_limits<double>::infinity()](engine::Comment &c) { c.rect.setLeft(-inf); }), 0,
        false);
    row("a comment dated past year 9999", comments,
        commented([](engine::Comment &c) { c.date = std::numeric_limits<qint64>::max(); }), 0, false);
    row("comments on an image", ask(JobKind::Tile), commented([](engine::Comment &) {}), 0, false);

    const session::Job tile = ask(JobKind::Tile);
    row("an image", tile, [](session::Result &) {}, 0, true);
    row("an image with links", tile, linked(1, QPointF()), 0, false);
    row("an answer to another job", tile, [](session::Result &r) { r.job = 4; }, 0, false);
    const session::Job pdf = ask(JobKind::WritePdf, -1);
    row("a written document", pdf, [](session::Result &r) { r.bytes = "%PDF-1.7"; }, 0, true);
    row("Ok and no document", pdf, [](session::Result &) {}, 0, false);

    // The document's properties: within the engine's bounds, on one line
    // each, and an unprotected document restricts nothing.
    const session::Job properties = ask(JobKind::Properties, -1);
    const auto described = [](const std::function<void(engine::DocumentProperties &)> &change) {
        return [=](session::Result &r) {
            engine::DocumentProperties p;
            p.title = QStringLiteral("<b>Report</b>");
            p.version = 17;
            p.fonts = {{QStringLiteral("ABCDEF+Helvetica"), QStringLiteral("TrueType"), true}};
            engine::AttachmentEntry file;
            file.name = QStringLiteral("notes.txt");
            file.page = 3;
            p.attachments = {file};
            change(p);
            r.properties = std::make_shared<const engine::DocumentProperties>(p);
        };
    };
    row("properties", properties, described([](engine::DocumentProperties &) {}), 12, true);
    row("Ok and no properties", properties, [](session::Result &) {}, 12, false);
    row("properties with an image's answer", tile, described([](engine::DocumentProperties &) {}), 12, false);
    row("a title of two lines", properties,
        described([](engine::DocumentProperties &p) { p.title = QStringLiteral("a\nb"); }), 12, false);
    row("a title past its bound", properties, described([](engine::DocumentProperties &p) {
        p.title = QString(tuning::kMaxPropertyChars + 1, QLatin1Char('x'));
    }), 12, false);
    row("a restriction on an open document", properties,
        described([](engine::DocumentProperties &p) { p.mayCopy = false; }), 12, false);
    row("a restriction on a protected document", properties, described([](engine::DocumentProperties &p) {
        p.encrypted = true;
        p.mayCopy = false;
    }), 12, true);
    row("an attachment on a page past the count", properties,
        described([](engine::DocumentProperties &p) { p.attachments[0].page = 12; }), 12, false);
    row("an attachment of a negative size", properties,
        described([](engine::DocumentProperties &p) { p.attachments[0].size = -2; }), 12, false);
    row("more fonts than are listed", properties, described([](engine::DocumentProperties &p) {
        p.fonts.resize(tuning::kMaxPropertyFonts + 1);
    }), 12, false);
}

void tst_Helpers::answersAreCheckedByMeaning()
{
    QFETCH(session::Job, job);
    QFETCH(session::Result, answer);
    QFETCH(int, knownPages);
    QFETCH(bool, accepted);
    session::KnownDocument known;
    known.pageCount = knownPages;
    known.counted = knownPages > 0;
    QCOMPARE(session::checkAnswer(job, answer, known), accepted);
}

// A helper's first answer says which steps of its lockdown are on, of the
// steps its system takes; one that claims steps of another system, or more
// than its system takes, is not believed.
void tst_Helpers::lockdownReportsAreCheckedByMeaning_data()
{
    QTest::addColumn<quint32>("sandbox");
    QTest::addColumn<quint32>("steps");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("accepted");
    const quint32 all = platform::kLinuxSteps;
    QTest::newRow("all on") << all << all << QString() << true;
    QTest::newRow("nothing on, said why") << 0u << all << QStringLiteral("no filter: old kernel") << true;
    QTest::newRow("a step it does not take") << (all | platform::LowIntegrity) << all << QString() << false;
    QTest::newRow("another system's steps") << 0u << quint32(platform::kWindowsSteps) << QString() << false;
    QTest::newRow("fewer steps than its system takes")
        << quint32(platform::SystemCallFilter) << quint32(platform::SystemCallFilter) << QString() << false;
    QTest::newRow("notes with a line break") << all << all << QStringLiteral("a\nhelpers locked down: all")
                                            << false;
    QTest::newRow("notes past their bound")
        << all << all << QString(tuning::kMaxLockdownNotes + 1, QLatin1Char('x')) << false;
}

void tst_Helpers::lockdownReportsAreCheckedByMeaning()
{
    QFETCH(quint32, sandbox);
    QFETCH(quint32, steps);
    QFETCH(QString, notes);
    QFETCH(bool, accepted);
    session::protocol::Ready ready;
    ready.sandbox = sandbox;
    ready.steps = steps;
    ready.notes = notes;
    QCOMPARE(session::checkReady(ready), accepted);
}

QTEST_MAIN(tst_Helpers)
#include "tst_helpers.moc"

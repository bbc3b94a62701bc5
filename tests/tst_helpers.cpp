// The engine in helper processes: locked down, and the window never at
// their mercy. A helper killed or stopped in the middle of the work is
// replaced and the pages still come; messages that are not ours, or lie,
// are refused on both sides.

#include "fixtures.h"
#include "hostilepdf.h"

#include "session/backend.h"
#include "session/protocol.h"
#include "session/scheduler.h"
#include "session/session.h"
#include "tuning.h"
#include "view/page/pageview.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QtTest>

#include <algorithm>

#include <qpdfwidget.h>

#include <csignal>
#include <functional>
#include <cstring>

using namespace qpdf;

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
    void malformedFramesAreRefused_data();
    void malformedFramesAreRefused();
    void lyingResultsAreRefused_data();
    void lyingResultsAreRefused();
    void smallestItemsComeThrough_data();
    void smallestItemsComeThrough();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QString procStatus(qint64 pid, const QString &field);
    // Waits until every page of the shown document has an image.
    static bool allPagesDrawn(view::PageView *v, int pages);

    QTemporaryDir m_dir;
};

void tst_Helpers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(Fixtures::writePdf(path("pages.pdf"), 12));
    QVERIFY(Fixtures::writePdf(path("three.pdf"), 3));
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
    QCOMPARE(session::startEarlyHelpers(tuning::kEngineWorkers,
                                        ahead.isEmpty() ? QByteArray() : QFile::encodeName(path(ahead)), &early),
             helpers);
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
        QList<qint64> used = v->session()->helperProcessIds();
        std::sort(used.begin(), used.end());
        QList<qint64> expected = started;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(used, expected);
        for (qint64 pid : used)
            QCOMPARE(procStatus(pid, QStringLiteral("Seccomp")), QStringLiteral("2"));
        QCOMPARE(session::startEarlyHelpers(tuning::kEngineWorkers), 0); // not while a widget has helpers
    }
    QVERIFY(session::earlyHelperIds().isEmpty());
}

// A first page that takes for ever to record ahead holds up neither the
// window (the file is answered for as usual) nor the page's notice.
void tst_Helpers::endlessWorkAheadHoldsNothingUp()
{
    QVERIFY(session::startEarlyHelpers(tuning::kEngineWorkers, QFile::encodeName(path("bomb.pdf"))) > 0);
    QPdfWidget widget;
    widget.resize(400, 400);
    auto *v = widget.findChild<view::PageView *>();
    v->session()->scheduler()->setTimeLimit(0.3);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(widget.loadFile(path("bomb.pdf")));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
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
    QTest::newRow("make a thread") << "thread" << false;
    QTest::newRow("open a file from a thread") << "thread-open" << true;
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
    v->session()->scheduler()->setTimeLimit(0.3);
    QTRY_VERIFY(!v->session()->helperProcessIds().isEmpty());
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
    QTRY_VERIFY(std::none_of(stopped.begin(), stopped.end(), [v](qint64 pid) {
        return v->session()->helperProcessIds().contains(pid);
    }));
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

    // A written document (the last thing in the frame) that claims more
    // bytes than follow.
    session::Result pdf;
    pdf.job = 9;
    pdf.kind = session::JobKind::WritePdf;
    pdf.bytes = QByteArray("%PDF-1.7 written");
    const QByteArray whole = session::protocol::encodeDone(pdf);
    QVERIFY(session::protocol::decodeDone(whole, &decoded));
    QCOMPARE(decoded.bytes, pdf.bytes);
    QByteArray longer = whole;
    longer[whole.size() - pdf.bytes.size() - 4] = char(pdf.bytes.size() + 1);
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
    search.firstMatch = 0;
    search.matches.resize(tuning::kMaxMatchesPerPage + 1);
    QTest::newRow("more matches than one answer holds") << session::protocol::encodeDone(search);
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

QTEST_MAIN(tst_Helpers)
#include "tst_helpers.moc"

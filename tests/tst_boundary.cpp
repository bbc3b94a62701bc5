// The window against a helper that lies: a scripted helper (scriptedhelper.cpp,
// built under the helper's name beside this program, so that the widget
// finds it first) does the real work and lies where the test tells it to.
// Every lie is refused: the window stays alive and answers, the page or
// structure lied about shows as failed or missing, and the helper that lied
// is replaced.

#include "fixtures.h"
#include "stallprobe.h"
#include "hostilepdf.h"

#include "session/scheduler.h"
#include "session/session.h"
#include "tuning.h"
#include "view/page/pageview.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <qpdfwidget.h>

#include <algorithm>

#include <signal.h>

using namespace qpdf;

namespace {

constexpr int kPages = 12;
constexpr int kLiePage = 5; // the page the scripted helper lies about
// Waits that include starting helpers: a loaded machine takes seconds.
constexpr int kWaitMs = 30000;

} // namespace

class tst_Boundary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void theScriptedHelperRuns();
    void largestPagesComeThrough_data();
    void largestPagesComeThrough();
    void liesAreRefused_data();
    void liesAreRefused();
    void misbehavingHelpersAreReplaced_data();
    void misbehavingHelpersAreReplaced();
    void replacedHelperOpensWithTheTimeSpent();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Starts the next widget's helpers with `script`; their log starts empty.
    void script(const QByteArray &script);
    // The helpers that logged `event` (e.g. "lied"), by process id.
    QList<qint64> helpersThat(const QByteArray &event) const;
    QByteArray log() const;
    static qint64 memoryKiB(const char *field);
    static bool isRunning(qint64 pid);

    QTemporaryDir m_dir;
    int m_logs = 0;
};

void tst_Boundary::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(Fixtures::writePdf(path("pages.pdf"), kPages));
    QVERIFY(Fixtures::writeFile(path("largest.pdf"), HostilePdf::onePage("[0 0 1036800 1036800]")));
    // 1000 points in units of 5000: past the largest page the format allows.
    QVERIFY(Fixtures::writeFile(path("userunit.pdf"), HostilePdf::onePage("[0 0 1000 500]", "/UserUnit 5000")));
    if (!QFile::exists(QStringLiteral("/proc/self/status")))
        QSKIP("these checks read the process table of a Linux kernel");
}

void tst_Boundary::cleanup()
{
    qunsetenv("TESK_SCRIPT");
    qunsetenv("TESK_SCRIPT_LOG");
    qunsetenv("TESK_SCRIPT_PAGE");
}

void tst_Boundary::script(const QByteArray &script)
{
    qputenv("TESK_SCRIPT", script);
    qputenv("TESK_SCRIPT_PAGE", QByteArray::number(kLiePage));
    const QString log = path(QStringLiteral("helpers-%1").arg(++m_logs));
    QVERIFY(QDir().mkpath(log));
    qputenv("TESK_SCRIPT_LOG", QFile::encodeName(log));
}

QList<qint64> tst_Boundary::helpersThat(const QByteArray &event) const
{
    // One file each, written through memory: the unwritten rest is zeros.
    const QDir dir(path(QStringLiteral("helpers-%1").arg(m_logs)));
    QList<qint64> pids;
    for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const int space = line.indexOf(' ');
            if (space > 0 && line.mid(space + 1).startsWith(event) && !pids.contains(line.left(space).toLongLong()))
                pids.append(line.left(space).toLongLong());
        }
    }
    return pids;
}

QByteArray tst_Boundary::log() const
{
    const QDir dir(path(QStringLiteral("helpers-%1").arg(m_logs)));
    QByteArray all;
    for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll().replace('\0', "");
    }
    return all;
}

qint64 tst_Boundary::memoryKiB(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Ended: gone, or a zombie not yet reaped.
bool tst_Boundary::isRunning(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray status = file.readAll();
    return !status.contains("State:\tZ") && !status.contains("State:\tX");
}

// The helper the widget runs here is the scripted one, and honest by default.
void tst_Boundary::theScriptedHelperRuns()
{
    script(QByteArray());
    QPdfWidget widget;
    widget.resize(600, 800);
    QVERIFY(widget.loadFile(path("pages.pdf")));
    widget.show();
    auto *v = widget.findChild<view::PageView *>();
    QTRY_VERIFY_WITH_TIMEOUT(!v->session()->helperProcessIds().isEmpty(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(widget.diagnostics().join('\n').contains("scripted helper: honest"), kWaitMs);
    const QList<qint64> started = helpersThat("started");
    for (qint64 pid : v->session()->helperProcessIds())
        QVERIFY2(started.contains(pid), "a helper running is not the scripted one");
    QCOMPARE(widget.pageCount(), kPages);
    QVERIFY(helpersThat("lied").isEmpty());
}

// The engine's honest answers about the largest pages keep the rules: a page
// claiming more than the format allows is given at the largest size, and no
// helper is taken for a liar.
void tst_Boundary::largestPagesComeThrough_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSizeF>("points");
    const double largest = tuning::kMaxPageSidePoints;
    QTest::newRow("the largest page") << "largest.pdf" << QSizeF(largest, largest);
    QTest::newRow("a page past it, through its user unit") << "userunit.pdf" << QSizeF(largest, largest / 2);
}

void tst_Boundary::largestPagesComeThrough()
{
    QFETCH(QString, file);
    QFETCH(QSizeF, points);
    script(QByteArray());
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(widget.loadFile(path(file)));
    auto *v = widget.findChild<view::PageView *>();
    QTRY_COMPARE_WITH_TIMEOUT(v->pageLayout().pagePoints(0), points, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!v->session()->helperProcessIds().isEmpty(), kWaitMs);
    const QList<qint64> helpers = v->session()->helperProcessIds();
    // Its sizes, text and links asked for again, and answered by the same helpers.
    QSignalSpy read(v->session(), &session::Session::pageSizesRead);
    v->session()->requestSizes(v->documentId(), 0, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!read.isEmpty(), kWaitMs);
    QCOMPARE(read.last().at(2).value<QVector<QSizeF>>().value(0), points);
    for (qint64 pid : helpers)
        QVERIFY(v->session()->helperProcessIds().contains(pid));
    QVERIFY(v->failedPages().isEmpty());
}

// Each row a lie, told about page kLiePage of the document (or about the
// document as a whole), and what the test does to be told it.
void tst_Boundary::liesAreRefused_data()
{
    QTest::addColumn<QByteArray>("lie");
    QTest::addColumn<QString>("ask");
    QTest::newRow("Ok text with no text") << QByteArray("text-null") << "text";
    QTest::newRow("text of another page") << QByteArray("text-other-page") << "text";
    QTest::newRow("a page count of 2^31-1 on opening") << QByteArray("count-open") << "open";
    QTest::newRow("a page count of 2^31-1 with sizes") << QByteArray("count-sizes") << "sizes";
    QTest::newRow("a page of zero width") << QByteArray("size-zero") << "sizes";
    QTest::newRow("a page of negative width") << QByteArray("size-negative") << "sizes";
    QTest::newRow("a page over 14,400 inches") << QByteArray("size-huge") << "sizes";
    QTest::newRow("more sizes than asked") << QByteArray("sizes-more") << "sizes";
    QTest::newRow("a match on another page") << QByteArray("match-other-page") << "search";
    QTest::newRow("a match past any page's text") << QByteArray("match-past-text") << "search";
    QTest::newRow("a link past the page count") << QByteArray("link-past-count") << "links";
    QTest::newRow("a link to an infinite point") << QByteArray("link-infinite") << "links";
    QTest::newRow("an outline entry past the page count") << QByteArray("outline-past-count") << "outline";
    QTest::newRow("an outline entry at an infinite point") << QByteArray("outline-infinite") << "outline";
    QTest::newRow("page labels past the page count") << QByteArray("labels-past-count") << "labels";
    // Answers as large as a frame may be: refused by the caps before
    // anything is allocated for their items.
    QTest::newRow("an outline of 2 million entries") << QByteArray("outline-flood") << "outline";
    QTest::newRow("4 million matches on a page") << QByteArray("match-flood") << "search";
}

void tst_Boundary::liesAreRefused()
{
    QFETCH(QByteArray, lie);
    QFETCH(QString, ask);
    script(lie);
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto *v = widget.findChild<view::PageView *>();
    session::Session *s = v->session();
    const qint64 peakBefore = memoryKiB("VmHWM:");

    if (ask == QLatin1String("open")) {
        // Every helper lies about this document: it does not open.
        widget.loadFile(path("pages.pdf"));
        QTRY_VERIFY_WITH_TIMEOUT(!widget.errorString().isEmpty(), kWaitMs);
        QCOMPARE(widget.pageCount(), 0);
    } else {
        QVERIFY(widget.loadFile(path("pages.pdf")));
        QTRY_COMPARE_WITH_TIMEOUT(widget.pageCount(), kPages, kWaitMs);
        const session::DocumentId doc = v->documentId();
        QObject scope; // what the signals below are taken into ends with it
        // The page count is known for good once the size pass has read the
        // whole page tree (its page labels follow it): targets are checked
        // against it from then on, against the engine's limit before.
        std::vector<engine::PageLabelRange> labels;
        if (ask != QLatin1String("labels"))
            QTRY_VERIFY_WITH_TIMEOUT(s->pageLabels(doc, &labels), kWaitMs);
        if (ask == QLatin1String("text")) {
            QSignalSpy failed(s, &session::Session::textFailed);
            QSignalSpy ready(s, &session::Session::textReady);
            QVERIFY(!s->text(doc, kLiePage));
            QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), kWaitMs);
            QCOMPARE(failed.first().at(1).toInt(), kLiePage);
            for (const QList<QVariant> &args : ready)
                QVERIFY(args.at(1).toInt() != kLiePage);
        } else if (ask == QLatin1String("sizes")) {
            QSignalSpy read(s, &session::Session::pageSizesRead);
            QSignalSpy changed(s, &session::Session::pageCountChanged);
            s->requestSizes(doc, kLiePage, 3);
            QTRY_VERIFY_WITH_TIMEOUT(!helpersThat("lied").isEmpty(), kWaitMs);
            // Given up once the next helper lied too: the sizes never come.
            QTRY_VERIFY_WITH_TIMEOUT(helpersThat("lied").size() >= 2, kWaitMs);
            for (const QList<QVariant> &args : read)
                QVERIFY(args.at(1).toInt() != kLiePage);
            QVERIFY(changed.isEmpty());
            QCOMPARE(widget.pageCount(), kPages);
            QCOMPARE(v->pageLayout().pagePoints(kLiePage), v->pageLayout().pagePoints(0));
        } else if (ask == QLatin1String("search")) {
            QMap<int, QVector<text::TextMatch>> pages;
            connect(s, &session::Session::searchPageDone, &scope,
                    [&](quint64, int, int page, int, const QVector<text::TextMatch> &m) { pages.insert(page, m); });
            QSignalSpy finished(s, &session::Session::searchFinished);
            const qint64 before = memoryKiB("VmRSS:");
            s->search(doc, text::SearchQuery::fromUserText(QStringLiteral("Page"), false), 0, kPages);
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kWaitMs);
            QCOMPARE(pages.size(), kPages);
            for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
                // The lied-about page has none; the others their own.
                QCOMPARE(it->size(), it.key() == kLiePage ? 0 : 1);
                for (const text::TextMatch &m : *it)
                    QCOMPARE(m.page, it.key());
            }
            // The window holds no more than the frames themselves came to
            // (64 MB each); before the caps, 4 million matches held over 1 GB.
            QVERIFY(memoryKiB("VmRSS:") - before < 256 * 1024);
        } else if (ask == QLatin1String("links")) {
            QMap<int, QVector<engine::Link>> read;
            connect(s, &session::Session::linksRead, &scope,
                    [&](session::DocumentId, int page, const QVector<engine::Link> &links) { read.insert(page, links); });
            s->requestLinks(doc, kLiePage);
            QTRY_VERIFY_WITH_TIMEOUT(read.contains(kLiePage), kWaitMs);
            QVERIFY(read.value(kLiePage).isEmpty());
        } else if (ask == QLatin1String("outline")) {
            int read = 0;
            engine::Outline outline;
            connect(s, &session::Session::outlineRead, &scope, [&](session::DocumentId, const engine::Outline &o) {
                ++read;
                outline = o;
            });
            s->requestOutline(doc);
            QTRY_VERIFY_WITH_TIMEOUT(read > 0, kWaitMs);
            QVERIFY(outline.isEmpty());
        } else if (ask == QLatin1String("labels")) {
            // Read once the size pass is done, which the opening started.
            QTRY_VERIFY_WITH_TIMEOUT(helpersThat("lied").size() >= 2, kWaitMs);
            QVERIFY2(!s->pageLabels(doc, &labels) || labels.empty(), log().constData());
        }
    }
    // No answer that large was ever taken in: the peak stays within a few
    // frames (generous: the frames are 64 MB, the bound is for gigabytes).
    QVERIFY2(memoryKiB("VmHWM:") - peakBefore < 512 * 1024, "the window's memory grew with a lie");

    // The helpers that lied are ended and replaced.
    const QList<qint64> liars = helpersThat("lied");
    QVERIFY(!liars.isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(std::none_of(liars.begin(), liars.end(),
                                           [s](qint64 pid) { return s->helperProcessIds().contains(pid); }),
                              helpersThat("").isEmpty() ? "no log" : log().constData(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(liars.begin(), liars.end(), isRunning), kWaitMs);

    // And the window goes on: the other pages are drawn by new helpers.
    if (ask != QLatin1String("open")) {
        widget.setZoom(0.1);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int page = 0; page < kPages; ++page) {
                    const auto images = v->cache().pageImages(v->documentId(), page, v->rotation());
                    if (images.first == images.second)
                        return false;
                }
                return true;
            }(),
            kWaitMs);
        QVERIFY(!s->helperProcessIds().isEmpty());
        for (qint64 pid : s->helperProcessIds())
            QVERIFY(!liars.contains(pid));
    } else {
        // The window still opens the document once its helpers tell the
        // truth (a helper started before may still lie once, and be
        // replaced in turn).
        qunsetenv("TESK_SCRIPT");
        for (int tries = 0; tries < 3 && widget.pageCount() != kPages; ++tries) {
            widget.loadFile(path("pages.pdf"));
            if (QTest::qWaitFor([&] { return widget.pageCount() == kPages; }, kWaitMs))
                break;
        }
        QCOMPARE(widget.pageCount(), kPages);
    }
}

// Helpers that misbehave without lying: one that stops reading its channel
// (after a few messages), one that works while it has nothing to do, one
// that starts threads once locked down. Each is ended and replaced (its
// replacements misbehave too), and the window answers all along.
void tst_Boundary::misbehavingHelpersAreReplaced_data()
{
    QTest::addColumn<QByteArray>("misbehaviour");
    QTest::addColumn<QByteArray>("event"); // what such a helper logs
    QTest::addColumn<bool>("opens");       // whether one of them gets as far as opening the document
    QTest::newRow("stops reading its channel") << QByteArray("stop-reading:3") << QByteArray("stopped reading") << true;
    QTest::newRow("spins between jobs") << QByteArray("spin-idle") << QByteArray("started") << true;
    QTest::newRow("starts threads once locked down") << QByteArray("threads") << QByteArray("started") << false;
}

void tst_Boundary::misbehavingHelpersAreReplaced()
{
    QFETCH(QByteArray, misbehaviour);
    QFETCH(QByteArray, event);
    QFETCH(bool, opens);
    script(misbehaviour);
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto *v = widget.findChild<view::PageView *>();
    v->session()->scheduler()->setTimeLimit(0.5);
    // The event loop's longest gap: a held window would stop its timer.
    StallProbe probe;
    widget.loadFile(path("pages.pdf"));
    for (int page = 0; page < kPages; ++page) {
        widget.goToPage(page);
        QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!helpersThat(event).isEmpty(), kWaitMs);
    const QList<qint64> culprits = helpersThat(event);
    QTRY_VERIFY2_WITH_TIMEOUT(std::none_of(culprits.begin(), culprits.end(), isRunning), log().constData(), kWaitMs);
    if (opens) {
        // Replaced: new work (every page at a new zoom) starts a helper after them.
        widget.setZoom(0.15);
        QTRY_VERIFY_WITH_TIMEOUT(helpersThat("started").size() > culprits.size(), kWaitMs);
    } else {
        // Every helper ends as it locks down: the document is said not to open.
        QTRY_VERIFY_WITH_TIMEOUT(!widget.errorString().isEmpty(), kWaitMs);
    }
    // Not one thread was had once locked down: the first try ended the helper.
    QVERIFY2(!log().contains("threads "), log().constData());
    // Generous for a loaded machine: a held window waits for ever.
    QVERIFY2(probe.longestMs() < 5000, qPrintable(QString::number(probe.longestMs())));
}

// The processor time a document's structure took to read is the document's,
// not its helper's: helpers ended after opening a document slow to read, and
// replaced, open it again told what it took, and the engine allows it only
// what is left (a fresh helper once gave it all again).
void tst_Boundary::replacedHelperOpensWithTheTimeSpent()
{
    script("slow-open"); // half a second of processor time each open
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.loadFile(path("pages.pdf")));
    QTRY_COMPARE_WITH_TIMEOUT(widget.pageCount(), kPages, kWaitMs);
    const QList<qint64> first = helpersThat("open ");
    QVERIFY(!first.isEmpty());
    for (qint64 pid : first)
        ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(first.begin(), first.end(), isRunning), kWaitMs);
    // New work starts helpers after them, which open the document again.
    widget.setZoom(0.15);
    QTRY_VERIFY_WITH_TIMEOUT(helpersThat("open ").size() > first.size(), kWaitMs);
    int told = -1;
    for (const QByteArray &line : log().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[1] == "open" && !first.contains(fields[0].toLongLong()))
            told = std::max(told, fields[2].toInt());
    }
    // At least the half second of one open before (its time measured from
    // outside the helper, by the widget).
    QVERIFY2(told >= 400, log().constData());
}

QTEST_MAIN(tst_Boundary)
#include "tst_boundary.moc"

// Files a user or an attacker can hand the widget: damaged, hostile,
// encrypted. None may crash it, hang it, make it print, act on what the
// document asks, or write anything.

#include "encryptpdf.h"
#include "fixtures.h"
#include "hostilepdf.h"

#include "session/scheduler.h"
#include "session/session.h"
#include "engine/context_p.h"
#include "engine/pagetree_p.h"
#include "view/bars/notebar.h"
#include "view/page/pageview.h"
#include "view/panels/thumbnailpanel.h"

#include "tuning.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <qpdfwidget.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#endif

using qpdf::view::PageView;

namespace {

QStringList g_messages;

// The offscreen platform says this itself when a window gets a minimum size;
// on a real display nothing is printed (see the end-to-end tests).
const QString kPlatformNoise = QStringLiteral("This plugin does not support propagateSizeHints()");

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (text != kPlatformNoise)
        g_messages.append(text);
}

} // namespace

// Receives whatever the widget might hand the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

class tst_Robustness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void brokenInput_data();
    void brokenInput();
    void longTreeCount_data();
    void longTreeCount();
    void starvedWalkFindsEveryPage();
    void treeReadElsewhereKeepsItsTime_data();
    void treeReadElsewhereKeepsItsTime();
    void cutPageTreeIsSaid_data();
    void cutPageTreeIsSaid();
    void millionPagesWithThumbnails();
    void unreadableFile();
    void password();
    void ownerPasswordOnly();
    void hugePageIsRenderedReduced();
    void slowPageIsStoppedAndRetried();
    void actionsAreNotCarriedOut_data();
    void actionsAreNotCarriedOut();
    void deepStructures();
    void regression_data();
    void regression();
    void program_data();
    void program();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static PageView *view(QPdfWidget &w) { return w.findChild<PageView *>(); }
    // Waits until each of the first `pages` pages has an image or is marked
    // as failed or timed out.
    static bool settle(PageView *view, int pages);
    static QSet<int> pagesWithImages(PageView *view, int pages);

    QTemporaryDir m_dir;
    QStringList m_files; // what the folder held before each test
};

void tst_Robustness::initTestCase()
{
    QVERIFY(m_dir.isValid());
    using namespace HostilePdf;
    QVERIFY(Fixtures::writePdf(path("three.pdf"), 3));
    QVERIFY(Fixtures::writeFile(path("zero.pdf"), QByteArray()));
    QVERIFY(Fixtures::writeFile(path("text.pdf"), "Dear reader,\nthis is not a PDF file at all.\n"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(64, 64, QImage::Format_RGB32).save(&buffer, "PNG");
    QVERIFY(Fixtures::writeFile(path("image.pdf"), png));
    QVERIFY(QDir(m_dir.path()).mkdir("directory.pdf"));

    const QByteArray good = build({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
                                   mark()});
    QVERIFY(Fixtures::writeFile(path("good.pdf"), good));
    for (int length : {9, 120, good.size() / 2, good.size() - 40})
        QVERIFY(Fixtures::writeFile(path(QString("truncated-%1.pdf").arg(length)), good.left(length)));
    QByteArray badXref = good;
    for (int at = badXref.indexOf("xref\n0 ") + 30; (at = badXref.indexOf(" 00000 n", at)) > 0; at += 8)
        badXref[at - 1] = '7'; // every offset off by a few bytes
    QVERIFY(Fixtures::writeFile(path("broken-xref.pdf"), badXref));
    QVERIFY(Fixtures::writeFile(path("no-xref.pdf"), build({"<< /Type /Catalog /Pages 2 0 R >>",
                                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                                             "/Contents 4 0 R >>",
                                                             mark()},
                                                            false)));
    QVERIFY(Fixtures::writeFile(path("missing-page.pdf"), pageTree("3 0 R 9 0 R 4 0 R", 3)));
    QVERIFY(Fixtures::writeFile(path("count-lies.pdf"), pageTree("3 0 R 4 0 R", 4)));
    QVERIFY(Fixtures::writeFile(path("recursive.pdf"), recursivePageTree()));
    QVERIFY(Fixtures::writeFile(path("count-2g.pdf"), pageTree("3 0 R", 2147483647)));
    QVERIFY(Fixtures::writeFile(path("count-100m.pdf"), pageTree("3 0 R", 100000000)));
    QVERIFY(Fixtures::writeFile(path("count-zero.pdf"), pageTree("3 0 R 4 0 R", 0)));
    QVERIFY(Fixtures::writeFile(path("long-count-lies.pdf"), longPageTree(150, 5000)));
    QVERIFY(Fixtures::writeFile(path("long-count-short.pdf"), longPageTree(150, 10)));
    QVERIFY(Fixtures::writeFile(path("long-count-2g.pdf"), longPageTree(150, 2147483647)));
    QVERIFY(Fixtures::writeFile(path("branching.pdf"), branchingPageTree(40)));
    QVERIFY(Fixtures::writeFile(path("deep-tree.pdf"), deepPageTree(1000)));
    QVERIFY(Fixtures::writeFile(path("resource-chain.pdf"), resourceChain(1500)));
    QVERIFY(Fixtures::writeFile(path("resource-chain-short.pdf"), resourceChain(200)));
    QVERIFY(Fixtures::writeFile(path("deep-outline.pdf"), deepOutline(3000)));
    QVERIFY(Fixtures::writeFile(path("deep-names.pdf"), deepNameTree(300)));
    QVERIFY(Fixtures::writeFile(path("names.pdf"), deepNameTree(3)));
    QVERIFY(Fixtures::writeFile(path("names-missing.pdf"), deepNameTree(40, "other")));
    QVERIFY(Fixtures::writeFile(path("jpx-huge.pdf"), jpxPage(60000, 60000)));
    QVERIFY(Fixtures::writeFile(path("jpeg-truncated.pdf"), truncatedJpegPage()));
    QVERIFY(Fixtures::writeFile(path("annotations.pdf"), manyAnnotations(100000)));
    QVERIFY(Fixtures::writeFile(path("links.pdf"), manyAnnotations(6000, true)));
    QVERIFY(Fixtures::writeFile(path("huge.pdf"), onePage("[0 0 1036800 1036800]")));
    QVERIFY(Fixtures::writeFile(path("zero-box.pdf"), onePage("[0 0 0 0]")));
    QVERIFY(Fixtures::writeFile(path("nan-box.pdf"), onePage("[0 0 1e40 -1e40]")));
    QVERIFY(Fixtures::writeFile(path("rotate.pdf"), onePage("[0 0 200 100]", "/Rotate 1000000007")));
    QVERIFY(Fixtures::writeFile(path("uri.pdf"), linkPage("<< /S /URI /URI (file:///etc/passwd) >>")));
    QVERIFY(Fixtures::writeFile(path("launch.pdf"),
                                linkPage("<< /S /Launch /F (/bin/sh) /Win << /F (cmd.exe) >> >>")));
    QVERIFY(Fixtures::writeFile(path("script.pdf"), scriptAndAttachment()));
    QVERIFY(Fixtures::writeFile(path("bomb.pdf"), drawingBomb()));
    // What a viewer shows as text, made to look like markup or to mislead.
    QVERIFY(Fixtures::writeFile(path("markup-link.pdf"), uriLink("https://example.com/" + markup("/dev/zero"))));
    QVERIFY(Fixtures::writeFile(path("markup-outline.pdf"), outlineTitled(markup("/dev/zero"))));
    QVERIFY(Fixtures::writeFile(path("mail-attach.pdf"),
                                uriLink("mailto:a@example.com?attach=/etc/passwd&subject=x%0D%0ABcc:%20b@example.com")));
    QVERIFY(Fixtures::writeFile(path("huge-address.pdf"), uriLink(longAddress(100000))));
    QVERIFY(Fixtures::writeEncrypted(path("three.pdf"), path("locked.pdf"), "user pw", "owner pw"));
    QVERIFY(Fixtures::writeEncrypted(path("three.pdf"), path("owner-only.pdf"), "", "owner pw"));
    qInstallMessageHandler(recordMessage);
}

void tst_Robustness::init()
{
    g_messages.clear();
    m_files = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

void tst_Robustness::cleanup()
{
    // Nothing printed, and nothing written next to the document.
    QCOMPARE(g_messages, QStringList());
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), m_files);
}

QSet<int> tst_Robustness::pagesWithImages(PageView *view, int pages)
{
    QSet<int> done;
    for (int page = 0; page < pages; ++page) {
        const auto range = view->cache().pageImages(view->documentId(), page, view->pageLayout().rotation());
        if (range.first != range.second)
            done.insert(page);
    }
    return done;
}

bool tst_Robustness::settle(PageView *view, int pages)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        const QSet<int> done = pagesWithImages(view, pages) + view->failedPages() + view->timedOutPages();
        if (done.size() >= pages)
            return true;
        QTest::qWait(20);
    }
    return false;
}

void tst_Robustness::brokenInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("message"); // when it does not open
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("failed"); // pages that say they could not be displayed

    const QList<int> none;
    QTest::newRow("zero bytes") << "zero.pdf" << false << "not a PDF" << 0 << none;
    QTest::newRow("text") << "text.pdf" << false << "not a PDF" << 0 << none;
    QTest::newRow("image") << "image.pdf" << false << "not a PDF" << 0 << none;
    QTest::newRow("directory") << "directory.pdf" << false << "not a file" << 0 << none;
    QTest::newRow("truncated in header") << "truncated-9.pdf" << false << "damaged" << 0 << none;
    // What the engine's repair finds is shown; no page found, nothing to show.
    QTest::newRow("truncated early") << "truncated-120.pdf" << false << "damaged" << 0 << none;
    QTest::newRow("truncated halfway") << "HALF" << false << "damaged" << 0 << none;
    QTest::newRow("truncated trailer") << "END" << true << QString() << 2 << none;
    QTest::newRow("broken xref") << "broken-xref.pdf" << true << QString() << 2 << none;
    QTest::newRow("no xref") << "no-xref.pdf" << true << QString() << 1 << none;
    // The pages shown are the pages the tree lists, whatever it claims.
    QTest::newRow("missing page object") << "missing-page.pdf" << true << QString() << 2 << none;
    QTest::newRow("page count too large") << "count-lies.pdf" << true << QString() << 2 << none;
    QTest::newRow("page count 2^31-1") << "count-2g.pdf" << true << QString() << 1 << none;
    QTest::newRow("page count 10^8") << "count-100m.pdf" << true << QString() << 1 << none;
    QTest::newRow("page count zero") << "count-zero.pdf" << true << QString() << 2 << none;
    QTest::newRow("recursive page tree") << "recursive.pdf" << true << QString() << 1 << none;
    QTest::newRow("branching page tree") << "branching.pdf" << true << QString() << 3 << none;
    // Below the depth the engine follows inherited attributes: left out.
    QTest::newRow("deep page tree") << "deep-tree.pdf" << true << QString() << 1 << none;
    // Resources nesting deeper than the engine can walk: the page fails.
    QTest::newRow("deep resources") << "resource-chain.pdf" << true << QString() << 1 << QList<int>{0};
    QTest::newRow("nested resources") << "resource-chain-short.pdf" << true << QString() << 1 << none;
    // An image larger than the memory budget is refused before it is decoded;
    // the engine reads JPEG 2000 images as it loads the page, which then fails.
    QTest::newRow("JPEG 2000 of 60000x60000") << "jpx-huge.pdf" << true << QString() << 1 << QList<int>{0};
    QTest::newRow("truncated JPEG") << "jpeg-truncated.pdf" << true << QString() << 1 << none;
    QTest::newRow("huge MediaBox") << "huge.pdf" << true << QString() << 1 << none;
    QTest::newRow("zero MediaBox") << "zero-box.pdf" << true << QString() << 1 << none;
    QTest::newRow("absurd MediaBox") << "nan-box.pdf" << true << QString() << 1 << none;
    QTest::newRow("absurd Rotate") << "rotate.pdf" << true << QString() << 1 << none;
}

void tst_Robustness::brokenInput()
{
    QFETCH(QString, name);
    QFETCH(bool, opens);
    QFETCH(QString, message);
    QFETCH(int, pages);
    QFETCH(QList<int>, failed);
    if (name == "HALF" || name == "END") {
        const QStringList truncated = QDir(m_dir.path()).entryList({"truncated-*.pdf"}, QDir::Files);
        QMap<int, QString> byLength;
        for (const QString &file : truncated)
            byLength.insert(file.mid(10).chopped(4).toInt(), file);
        name = name == "HALF" ? byLength.values().at(2) : byLength.values().at(3);
    }

    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QCOMPARE(widget.loadFile(path(name)), opens);
    QCOMPARE(widget.pageCount(), pages);
    QVERIFY(!widget.isPasswordRequired());
    if (!opens) {
        QCOMPARE(view(widget)->message(), QString("Cannot open %1: %2").arg(name, message));
        return;
    }
    QVERIFY(view(widget)->message().isEmpty());
    widget.setZoom(0.25); // every page in sight
    QVERIFY(settle(view(widget), pages));
    QList<int> failedNow = view(widget)->failedPages().values();
    std::sort(failedNow.begin(), failedNow.end());
    QCOMPARE(failedNow, failed);
    QCOMPARE(pagesWithImages(view(widget), pages).size(), pages - failed.size());
    QVERIFY(view(widget)->timedOutPages().isEmpty());
}

// A long page tree is read to its end after the document shows: until then
// the count is the one it claims (within limits), then the pages it lists.
void tst_Robustness::longTreeCount_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("claims too many") << "long-count-lies.pdf";
    QTest::newRow("claims too few") << "long-count-short.pdf";
    QTest::newRow("claims 2^31-1") << "long-count-2g.pdf";
}

void tst_Robustness::longTreeCount()
{
    QFETCH(QString, name);
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.loadFile(path(name)));
    QTRY_COMPARE(widget.pageCount(), 150);
    QTest::qWait(500); // nothing more comes
    QCOMPARE(widget.pageCount(), 150);
    widget.goToPage(149);
    QCOMPARE(widget.currentPage(), 149);
    QVERIFY(QTest::qWaitFor([&] { return pagesWithImages(view(widget), 150).contains(149); }, 20000));
    QVERIFY(view(widget)->failedPages().isEmpty());
    QVERIFY(!view(widget)->pagesCut()); // an honest count says nothing
    QVERIFY(widget.findChild<qpdf::view::NoteBar *>()->note().isEmpty());
}

// The page-tree walk counts the processor time of its own thread. Here it
// runs in the idle class while four busy threads a core take every core
// for a while: it needs about half its budget of processor time, waits
// several times its budget on the wall, and still reads every page in one
// step. (A 1321-page manual lost its last pages on a busy machine
// when the walk counted wall-clock time.)
void tst_Robustness::starvedWalkFindsEveryPage()
{
#if !defined(Q_OS_LINUX)
    QSKIP("needs the idle scheduling class");
#elif defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer makes the walk many times slower than the step it is measured against; "
          "the plain build runs this");
#else
    constexpr int pages = 20000;
    const QString file = path("starved.pdf");
    QVERIFY(Fixtures::writeFile(file, HostilePdf::flatPageTree(pages)));
    const auto removeFixture = qScopeGuard([&file] { QFile::remove(file); });
    const QByteArray name = QFile::encodeName(file);
    constexpr auto step = std::chrono::milliseconds(300);
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 4 * std::max(1, QThread::idealThreadCount()); ++i)
        busy.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    int found = 0;
    bool complete = false, done = false, paused = true;
    std::thread walker([&] {
        sched_param none{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        fz_context *ctx = qpdf::engine::threadContext();
        pdf_document *doc = nullptr;
        fz_try(ctx) doc = pdf_open_document(ctx, name.constData());
        fz_catch(ctx) return;
        qpdf::engine::PageWalker walk(step, std::chrono::seconds(60));
        walk.walkTo(ctx, doc, qpdf::engine::kMaxPages);

        found = int(walk.objects().size());
        complete = walk.complete();
        done = walk.done();
        paused = walk.paused();
        walk.release(ctx);
        pdf_drop_document(ctx, doc);
    });
    // The busy threads hold the cores well past the step's budget.
    QTest::qWait(1500);
    stop = true;
    for (std::thread &t : busy)
        t.join();
    walker.join();
    QCOMPARE(found, pages);
    QVERIFY(done);
    QVERIFY(complete);
    QVERIFY(!paused);
#endif
}

// A document opened again in a new helper is told how long its page tree
// was read for before: that time is spent, and the tree is read for what is
// left of the whole (with none left, what the first look finds is all).
void tst_Robustness::treeReadElsewhereKeepsItsTime_data()
{
    QTest::addColumn<double>("walked");
    QTest::addColumn<bool>("cut");
    QTest::newRow("nothing before") << 0.0 << false;
    QTest::newRow("some before") << 30.0 << false;
    QTest::newRow("all of it before")
        << std::chrono::duration<double>(qpdf::engine::kPageTreeTotalLimit).count() << true;
}

void tst_Robustness::treeReadElsewhereKeepsItsTime()
{
    QFETCH(double, walked);
    QFETCH(bool, cut);
    constexpr int pages = 3000;
    qpdf::engine::OpenError error;
    const auto doc = qpdf::engine::Document::openMemory(HostilePdf::flatPageTree(pages), &error, walked);
    QVERIFY(doc);
    doc->pageSizes(0, pages);
    QVERIFY(doc->pagesCounted());
    QCOMPARE(doc->pagesCut(), cut);
    if (cut)
        QVERIFY(doc->pageCount() < pages);
    else
        QCOMPARE(doc->pageCount(), pages);
}

// A page tree cut short by one of its bounds is said: a note over the pages,
// and the count marked ("1+").
void tst_Robustness::cutPageTreeIsSaid_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pages");
    QTest::newRow("deeper than followed") << "deep-tree.pdf" << 1;
    QTest::newRow("lists itself") << "recursive.pdf" << 1;
}

void tst_Robustness::cutPageTreeIsSaid()
{
    QFETCH(QString, name);
    QFETCH(int, pages);
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.loadFile(path(name)));
    auto *note = widget.findChild<qpdf::view::NoteBar *>();
    QVERIFY(note);
    QTRY_VERIFY(view(widget)->pagesCut());
    QCOMPARE(widget.pageCount(), pages);
    QCOMPARE(view(widget)->pageCountText(), QString("%1+").arg(pages));
    QVERIFY(note->note().contains(QString("%1 pages are shown").arg(pages)));
    QVERIFY(note->isVisible());
}

// A million pages (two page objects listed in turn), the thumbnails in
// sight while the sizes of all of them arrive: each batch costs what the
// batch holds, so the GUI thread keeps answering and closing is prompt
// (a pass over every page per batch kept it busy for minutes, and closing
// took 54 s). The bounds are wall-clock ones, made generous for a loaded
// machine: the failure they catch is a hundred times longer.
void tst_Robustness::millionPagesWithThumbnails()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("a million pages under the address sanitizer take minutes to read; the plain build runs this");
#endif
    constexpr int pages = 1000000;
    QByteArray kids;
    kids.reserve(pages * 6);
    for (int i = 0; i < pages / 2; ++i)
        kids += "3 0 R 4 0 R ";
    QVERIFY(Fixtures::writeFile(path("million.pdf"),
                                HostilePdf::build({"<< /Type /Catalog /Pages 2 0 R >>",
                                                   "<< /Type /Pages /Kids [" + kids + "] /Count "
                                                       + QByteArray::number(pages) + " >>",
                                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 5 0 R >>",
                                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R >>",
                                                   HostilePdf::mark()})));
    kids.clear();
    const auto removeFixture = qScopeGuard([this] { QFile::remove(path("million.pdf")); });
    auto widget = std::make_unique<QPdfWidget>();
    widget->resize(800, 600);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    widget->setSidePanelVisible(true);
    QVERIFY(widget->loadFile(path("million.pdf")));
    QTRY_COMPARE_WITH_TIMEOUT(widget->pageCount(), pages, 60000);
    auto *thumbnails = widget->findChild<qpdf::view::ThumbnailPanel *>();
    QVERIFY(thumbnails);
    QVERIFY(thumbnails->isVisible());

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start();
    // The last page is landscape once its size has come.
    const PageView *shown = view(*widget);
    QVERIFY(QTest::qWaitFor([&] { return shown->pageLayout().pagePoints(pages - 1) == QSizeF(300, 200); }, 300000));
    tick.stop();
    QVERIFY2(longest < 1000, qPrintable(QString("the GUI thread did not answer for %1 ms").arg(longest)));
    // The panel's column holds every page at its size.
    const QRect first = thumbnails->thumbnailRect(0), second = thumbnails->thumbnailRect(1);
    QVERIFY(first.height() > first.width());
    QVERIFY(second.height() < second.width());
    QCOMPARE(thumbnails->verticalScrollBar()->maximum() + thumbnails->viewport()->height(),
             qpdf::tuning::kThumbnailSpacing + (pages / 2) * (first.height() + second.height())
                 + pages * (thumbnails->fontMetrics().height() + 2 * qpdf::tuning::kThumbnailSpacing));
    clock.restart();
    widget.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString("closing took %1 ms").arg(clock.elapsed())));
}

void tst_Robustness::unreadableFile()
{
    QVERIFY(Fixtures::writeFile(path("secret.pdf"), HostilePdf::onePage("[0 0 100 100]")));
    if (!QFile::setPermissions(path("secret.pdf"), QFileDevice::Permissions())
        || QFile(path("secret.pdf")).open(QIODevice::ReadOnly)) {
        QFile::setPermissions(path("secret.pdf"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(path("secret.pdf"));
        QSKIP("permissions do not stop this user (root, or on Windows, where they only make a file read-only)");
    }
    QPdfWidget widget;
    QVERIFY(!widget.loadFile(path("secret.pdf")));
    QCOMPARE(view(widget)->message(), QString("Cannot open secret.pdf: permission denied"));
    QFile::remove(path("secret.pdf"));
    m_files = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

void tst_Robustness::password()
{
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QSignalSpy changed(&widget, &QPdfWidget::documentChanged);
    QVERIFY(widget.loadFile(path("locked.pdf")));
    QVERIFY(widget.isPasswordRequired());
    QCOMPARE(widget.pageCount(), 0);
    QVERIFY(!view(widget)->hasDocument()); // nothing of the pages is read before the password
    auto *field = widget.findChild<QLineEdit *>("passwordField");
    auto *error = widget.findChild<QLabel *>("passwordError");
    QVERIFY(field && error);
    QVERIFY(field->isVisible());
    QVERIFY(!view(widget)->isVisible());
    QVERIFY(!error->isVisible());
    QCOMPARE(field->echoMode(), QLineEdit::Password);

    const struct {
        const char *typed;
        bool unlocks;
    } tries[] = {{"owner", false}, {"user pw", true}};
    // Right after a wrong one: the field is ready for another try at once.
    for (const auto &attempt : tries) {
        field->setFocus();
        QTest::keyClicks(field, attempt.typed);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(widget.isPasswordRequired(), !attempt.unlocks);
        if (!attempt.unlocks) {
            QVERIFY(error->isVisible());
            QVERIFY(field->isVisible());
            QVERIFY(field->text().isEmpty());
        }
    }
    QVERIFY(!field->isVisible());
    QVERIFY(view(widget)->isVisible());
    QCOMPARE(widget.pageCount(), 3);
    QCOMPARE(changed.count(), 2);
    QVERIFY(settle(view(widget), 1));
    QVERIFY(view(widget)->failedPages().isEmpty());
    QVERIFY(!pagesWithImages(view(widget), 1).isEmpty());

    // Opening another locked file asks again, from a clean field.
    QVERIFY(widget.loadFile(path("locked.pdf")));
    QVERIFY(widget.isPasswordRequired());
    QVERIFY(!error->isVisible());
    QVERIFY(!widget.unlock("wrong"));
    QVERIFY(widget.unlock("owner pw")); // the owner's password opens it too
    QCOMPARE(widget.pageCount(), 3);
}

void tst_Robustness::ownerPasswordOnly()
{
    QPdfWidget widget;
    QVERIFY(widget.loadFile(path("owner-only.pdf")));
    QVERIFY(!widget.isPasswordRequired());
    QCOMPARE(widget.pageCount(), 3);
    // No prompt: the password panel is only made when one is asked for.
    const auto *field = widget.findChild<QLineEdit *>("passwordField");
    QVERIFY(!field || !field->isVisible());
}

void tst_Robustness::hugePageIsRenderedReduced()
{
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.loadFile(path("huge.pdf")));
    PageView *v = view(widget);
    QVERIFY(!v->isReducedResolution(0)); // fit to width: small enough
    widget.setZoom(4);
    QVERIFY(v->isReducedResolution(0));
    QVERIFY(settle(v, 1));
    QVERIFY(v->failedPages().isEmpty());
    // Whatever the page claims, each image stays small.
    const auto range = v->cache().pageImages(v->documentId(), 0, 0);
    for (auto it = range.first; it != range.second; ++it)
        QVERIFY(qint64(it->second.width()) * it->second.height() <= 4ll * 1024 * 1024);
}

void tst_Robustness::slowPageIsStoppedAndRetried()
{
    QPdfWidget widget;
    widget.resize(400, 400);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    PageView *v = view(widget);
    v->session()->scheduler()->setTimeLimit(0.3);
    QVERIFY(widget.loadFile(path("bomb.pdf")));
    QTRY_VERIFY_WITH_TIMEOUT(v->timedOutPages().contains(0), 30000);
    QVERIFY(v->failedPages().isEmpty());
    // A click on the notice tries again; the page is stopped again.
    const QPointF middle = v->pageToViewport(0, QPointF(150, 150));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, middle.toPoint());
    QVERIFY(!v->timedOutPages().contains(0));
    QTRY_VERIFY_WITH_TIMEOUT(v->timedOutPages().contains(0), 30000);
    // Loading another file does not wait for the stopped page.
    QVERIFY(widget.loadFile(path("three.pdf")));
    QVERIFY(settle(v, 1));
}

void tst_Robustness::actionsAreNotCarriedOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("URI to a local file") << "uri.pdf";
    QTest::newRow("Launch") << "launch.pdf";
    QTest::newRow("JavaScript and attachment") << "script.pdf";
}

void tst_Robustness::actionsAreNotCarriedOut()
{
    QFETCH(QString, name);
    UrlCatcher catcher;
    for (const char *scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    QPdfWidget widget;
    widget.resize(400, 400);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.loadFile(path(name)));
    PageView *v = view(widget);
    QVERIFY(settle(v, 1));
    QVERIFY(v->failedPages().isEmpty());
    const QPoint link = v->pageToViewport(0, QPointF(50, 150)).toPoint(); // the link's middle, y down
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, link);
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, link);
    QTest::qWait(100);
    for (const char *scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(catcher.urls, QList<QUrl>());
    QVERIFY(!QFile::exists("/tmp/pwned"));
}

static void measureOutline(const qpdf::engine::Outline &items, int depth, int *count, int *deepest)
{
    for (const auto &item : items) {
        ++*count;
        *deepest = std::max(*deepest, depth);
        measureOutline(item.children, depth + 1, count, deepest);
    }
}

// Structures the engine would walk recursively, read by walks of our own,
// and the number of annotations a page gives the engine.
void tst_Robustness::deepStructures()
{
    using namespace qpdf::engine;
    OpenError error;
    // Every entry of an outline 3,000 levels deep, nested 32 levels at most.
    std::shared_ptr<Document> doc = Document::open(path("deep-outline.pdf"), &error);
    QVERIFY(doc);
    const Outline outline = doc->outline();
    int count = 0, deepest = 0;
    measureOutline(outline, 1, &count, &deepest);
    QCOMPARE(count, 3000);
    QCOMPARE(deepest, 32);
    QCOMPARE(outline.value(0).page, 0);
    QCOMPARE(outline.value(0).title, QString("0"));

    // A name tree of ordinary depth leads the link to its page...
    doc = Document::open(path("names.pdf"), &error);
    QVERIFY(doc);
    QVector<Link> links = doc->links(0);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links[0].page, 0);
    QCOMPARE(links[0].point.y(), 100.0); // [page /XYZ 0 100 0] on a 200 pt page
    // ...and so does one deeper than names ever need, made one flat list...
    doc = Document::open(path("deep-names.pdf"), &error);
    QVERIFY(doc);
    links = doc->links(0);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links[0].page, 0);
    // ...where a name that is not there costs no more than one search (the
    // engine searched this tree 2^40 times over).
    doc = Document::open(path("names-missing.pdf"), &error);
    QVERIFY(doc);
    QVERIFY(doc->links(0).isEmpty());
    RenderStatus status;
    QVERIFY(doc->displayList(0, nullptr, &status));

    // A page gives the engine its first 5,000 annotations (appearances made for
    // 100,000 took 6 s and 620 MB; the real program's memory is checked below).
    doc = Document::open(path("links.pdf"), &error);
    QVERIFY(doc);
    QCOMPARE(doc->links(0).size(), 5000);
}

void tst_Robustness::regression_data()
{
    QTest::addColumn<QString>("file");
    const QDir dir(QStringLiteral(TESK_REGRESSIONS_DIR));
    const QStringList files = dir.entryList(QDir::Files).filter(QRegularExpression("^(?!README)"));
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
    if (files.isEmpty())
        QTest::newRow("none yet") << QString();
}

// Inputs the fuzzer once found faults with: they open or fail cleanly, and
// their pages render or say they cannot.
void tst_Robustness::regression()
{
    QFETCH(QString, file);
    if (file.isEmpty())
        QSKIP("no saved fuzzer findings");
    QPdfWidget widget;
    widget.resize(400, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    if (!widget.loadFile(file) || widget.isPasswordRequired())
        return;
    widget.setZoom(0.25);
    QVERIFY(settle(view(widget), std::min(widget.pageCount(), 4)));
}

void tst_Robustness::program_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("megabytes"); // the most the program may take (resident)
    // Each row starts the program (seconds under wine): CTest runs them in
    // slices side by side, TESK_ROWS=K/N taking every N-th row from the K-th.
    const QList<QByteArray> slice = qgetenv("TESK_ROWS").split('/');
    const int sliceOf = slice.size() == 2 ? std::max(1, slice[1].toInt()) : 1;
    const int sliceAt = slice.size() == 2 ? slice[0].toInt() : 0;
    int row = 0;
    const auto newRow = [&](const char *name) {
        if (row++ % sliceOf == sliceAt)
            QTest::newRow(name) << name << 400;
    };
    for (const char *name : {"zero.pdf", "directory.pdf", "truncated-120.pdf", "recursive.pdf", "huge.pdf",
                             "locked.pdf", "script.pdf", "bomb.pdf", "markup-link.pdf", "markup-outline.pdf",
                             "mail-attach.pdf", "huge-address.pdf"})
        newRow(name);
    // Claims and depths that took the program down, its memory or its time
    // (before the fix: bad_alloc; 2.3 GB; bad_alloc; a stall; a stack overflow
    // (60,000 levels); a stack overflow (100,000 levels); no end; 1.2 GB;
    // "Corrupt JPEG data" printed; 620 MB).
    for (const char *name : {"count-2g.pdf", "long-count-2g.pdf", "count-100m.pdf", "branching.pdf", "deep-tree.pdf",
                             "resource-chain.pdf", "deep-names.pdf", "names-missing.pdf", "jpx-huge.pdf",
                             "jpeg-truncated.pdf", "annotations.pdf"})
        newRow(name);
}

// The most memory the process has had resident, in megabytes; -1 where the
// system does not say.
static int peakMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return int(line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024);
    return -1;
}

// The real program, with the file on its command line: it stays up and
// prints nothing.
void tst_Robustness::program()
{
    QFETCH(QString, name);
    QFETCH(int, megabytes);
    QTemporaryDir runtime;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESK_VIEWER_BINARY), {path(name)});
    QVERIFY(process.waitForStarted());
    QVERIFY(!process.waitForFinished(2500)); // still running: it did not crash or quit
    const int peak = peakMegabytes(process.processId());
    process.kill();
    process.waitForFinished();
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    // Lines end in "\r\n" on Windows.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()).remove('\r').remove(kPlatformNoise + "\n"), QString());
    QVERIFY2(peak <= megabytes, qPrintable(QStringLiteral("%1 MB resident").arg(peak)));
}

QTEST_MAIN(tst_Robustness)
#include "tst_robustness.moc"

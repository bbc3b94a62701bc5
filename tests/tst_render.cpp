// The rendering pipeline end to end: what the view finally shows matches a
// direct render, tiles meet without seams, memory stays within its budgets.

#include "fixtures.h"

#include "engine/engine.h"
#include "engine/imagebuffers_p.h"
#include "session/executor.h"
#include "session/scheduler.h"
#include "session/session.h"
#include "view/bars/controlstrip.h"
#include "view/overlays/pageindicator.h"
#include "view/page/pageview.h"
#include "tuning.h"

#include <QBackingStore>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <qpdfwidget.h>

using namespace qpdf;
using view::PageView;

namespace {

// Pixels whose colour is off by more than this count as wrong.
constexpr int kPixelTolerance = 48;

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Pixels of `expected` that `actual`, shifted by (dx, dy), gets wrong.
int wrongPixels(const QImage &actual, const QImage &expected, QPoint at)
{
    int wrong = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QPoint p(at.x() + x, at.y() + y);
            if (!actual.rect().contains(p)
                || channelDistance(actual.pixel(p), expected.pixel(x, y)) > kPixelTolerance)
                ++wrong;
        }
    return wrong;
}

int pending(PageView *v) { return v->session()->scheduler()->pendingCount(session::JobKind::Tile); }

// Opens a document in a session of its own, waiting for the answer.
session::DocumentId openIn(session::Session &s, const QString &path)
{
    const session::DocumentId id = s.open(path);
    return s.waitForAnswer(id, 10000) ? id : 0;
}

render::TileKey tileKey(session::DocumentId document, int page, double scale, QRect rect)
{
    render::TileKey k;
    k.document = document;
    k.page = page;
    k.scale = render::TileKey::quantize(scale);
    k.rect = rect;
    return k;
}

std::shared_ptr<engine::DisplayList> record(const QString &path, int page)
{
    engine::OpenError error;
    auto doc = engine::Document::open(path, &error);
    if (!doc)
        return nullptr;
    engine::RenderStatus status;
    return doc->displayList(page, nullptr, &status);
}

} // namespace

class tst_Render : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void finalImageMatchesDirectRender_data();
    void finalImageMatchesDirectRender();
    void tilesStitch_data();
    void tilesStitch();
    void imageAloneDrawnInHalves_data();
    void imageAloneDrawnInHalves();
    void scrolledScreenMatchesAFreshPaint();
    void cacheStaysWithinBudget();
    void cancelledWorkReleasesMemory();
    void readingAllSizesKeepsNoObjects();
    void imageMemoryIsReusedAfterASizeChange();
    void finishedImageIsNotRenderedTwice();
    void pageSizesComeWithoutAView();
    void firstScreenIsAskedForBeforeTheWindowShows();

private:
    static PageView *view(QPdfWidget &w) { return w.findChild<PageView *>(); }
    static bool settle(PageView *v);
    PageView *showSettled(QPdfWidget &widget, QSize size);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void tst_Render::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QStringList texts;
    for (int i = 0; i < 40; ++i)
        texts << QStringLiteral("Page %1: the quick brown fox jumps over the lazy dog; %2").arg(i + 1).arg(i * 7919);
    QVERIFY(Fixtures::writePdf(path("text.pdf"), 40, QPageSize(QPageSize::A4), texts));
    // An odd size, so that the last row and column of tiles are partial.
    QVERIFY(Fixtures::writePdf(path("odd.pdf"), 1, QPageSize(QSizeF(301, 407), QPageSize::Point)));
    QVERIFY(Fixtures::writePdf(path("long.pdf"), 3000, QPageSize(QPageSize::A4)));
}

// Waits until every image the screen wants is there and nothing is pending.
bool tst_Render::settle(PageView *v)
{
    QElapsedTimer t;
    t.start();
    int quiet = 0;
    while (t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        quiet = pending(v) == 0 ? quiet + 1 : 0;
        if (quiet >= 10)
            return true;
        QTest::qWait(5);
    }
    return false;
}

// The text document in `widget`, shown at `size` with every image in sight
// rendered; null when that fails.
PageView *tst_Render::showSettled(QPdfWidget &widget, QSize size)
{
    widget.resize(size);
    if (!widget.loadFile(path("text.pdf")))
        return nullptr;
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget) || !settle(view(widget)))
        return nullptr;
    return view(widget);
}

// Zooming twice in quick succession: whatever arrives for the first zoom,
// the picture that stays is exactly the engine's at the second. Beyond the
// smallest zooms the page is made of bands or squares, so seams or gaps
// would show too.
void tst_Render::finalImageMatchesDirectRender_data()
{
    QTest::addColumn<double>("firstZoom");
    QTest::addColumn<double>("finalZoom");
    QTest::addColumn<QString>("pieces");
    QTest::newRow("whole page") << 0.7 << 1.0 << "whole";
    QTest::newRow("bands") << 1.5 << 2.0 << "bands";
    QTest::newRow("bands, zooming out of squares") << 6.0 << 4.5 << "bands";
    QTest::newRow("squares") << 5.0 << 6.0 << "squares";
}

void tst_Render::finalImageMatchesDirectRender()
{
    QFETCH(double, firstZoom);
    QFETCH(double, finalZoom);
    QFETCH(QString, pieces);
    QPdfWidget widget;
    PageView *v = showSettled(widget, QSize(900, 700));
    QVERIFY(v);

    widget.setZoom(firstZoom);
    // The final zoom comes while the first one's images are being made
    // where that can be seen (a fast engine may be done before a look);
    // either way, what stays on screen must be the final zoom's.
    (void)QTest::qWaitFor([v] { return pending(v) > 0; }, 2000);
    widget.setZoom(finalZoom);
    QVERIFY(settle(v));

    const double scale = v->renderScale(0);
    const QSize pageSize = engine::deviceSize(v->pageLayout().pagePoints(0), scale, 0);
    const QString made = qint64(pageSize.width()) * pageSize.height() <= tuning::kWholePageMaxPixels ? "whole"
                         : pageSize.width() <= tuning::kBandMaxWidth                                 ? "bands"
                                                                                                     : "squares";
    QCOMPARE(made, pieces);

    // The part of page 0 on screen, rendered directly in one piece.
    const QRectF target = v->pageLayout().pageRect(0).translated(-QPointF(v->scrollOffset()));
    const QRect shown = target.toAlignedRect().intersected(v->viewport()->rect()).adjusted(2, 2, -2, -2);
    QVERIFY(shown.width() > 200 && shown.height() > 200);
    const QRect device = shown.translated(-target.topLeft().toPoint());
    auto list = record(path("text.pdf"), 0);
    QVERIFY(list);
    QImage expected;
    QCOMPARE(engine::render(*list, scale, 0, device, nullptr, &expected), engine::RenderStatus::Ok);
    expected = expected.convertToFormat(QImage::Format_RGB32);

    // Only the pages: the page indicator and other controls over them are
    // children of the viewport and would show in the grab.
    for (QWidget *control : v->viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        control->hide();
    const QImage actual = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int best = INT_MAX;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = std::min(best, wrongPixels(actual, expected, shown.topLeft() + QPoint(dx, dy)));
    QVERIFY2(best == 0, qPrintable(QStringLiteral("%1 of %2 pixels differ from a direct render")
                                       .arg(best)
                                       .arg(expected.width() * expected.height())));
}

// Tiles rendered one by one and put together equal the whole page rendered
// at once, including the partial tiles at the right and bottom edges.
void tst_Render::tilesStitch_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("tile");
    QTest::newRow("512 px tiles") << 5.3 << 512;
    QTest::newRow("odd tile size") << 3.1 << 333;
}

void tst_Render::tilesStitch()
{
    QFETCH(double, scale);
    QFETCH(int, tile);
    auto list = record(path("odd.pdf"), 0);
    QVERIFY(list);
    const QSize size = engine::deviceSize(list->pageSize(), scale, 0);
    QVERIFY(size.width() % tile != 0 && size.height() % tile != 0);
    QImage whole;
    QCOMPARE(engine::render(*list, scale, 0, QRect(QPoint(), size), nullptr, &whole), engine::RenderStatus::Ok);

    QImage stitched(size, QImage::Format_RGB32);
    stitched.fill(Qt::red); // a gap stays red
    QPainter painter(&stitched);
    for (int y = 0; y < size.height(); y += tile)
        for (int x = 0; x < size.width(); x += tile) {
            const QRect rect = QRect(x, y, tile, tile).intersected(QRect(QPoint(), size));
            QImage part;
            QCOMPARE(engine::render(*list, scale, 0, rect, nullptr, &part), engine::RenderStatus::Ok);
            QCOMPARE(part.size(), rect.size());
            painter.drawImage(rect.topLeft(), part);
        }
    painter.end();
    QCOMPARE(wrongPixels(stitched, whole.convertToFormat(QImage::Format_RGB32), QPoint()), 0);
}

// An image that has the machine to itself is drawn by two threads, a half
// each: together they are exactly the image one thread draws, whatever its
// height or mode.
void tst_Render::imageAloneDrawnInHalves_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<bool>("dark");
    QTest::newRow("a band") << QRect(0, 128, 1100, 256) << false;
    QTest::newRow("an odd height, away from the left") << QRect(37, 301, 700, 333) << false;
    QTest::newRow("dark") << QRect(0, 0, 1100, 300) << true;
    QTest::newRow("one row: not split") << QRect(0, 10, 140000, 1) << false;
}

void tst_Render::imageAloneDrawnInHalves()
{
    QFETCH(QRect, rect);
    QFETCH(bool, dark);
    QVERIFY(qint64(rect.width()) * rect.height() >= tuning::kSplitImageMinPixels);
    session::Executor split, whole;
    split.setSplitsImages(true);
    session::Job open;
    open.kind = session::JobKind::Open;
    open.document = 1;
    open.path = path("text.pdf");
    QCOMPARE(split.run(open, nullptr).status, engine::RenderStatus::Ok);
    QCOMPARE(whole.run(open, nullptr).status, engine::RenderStatus::Ok);
    session::Job tile;
    tile.kind = session::JobKind::Tile;
    tile.document = 1;
    tile.page = 0;
    tile.spread = true;
    tile.key = tileKey(1, 0, 2.5, rect);
    tile.key.dark = dark;
    QImage halves(rect.size(), QImage::Format_RGB32), one(rect.size(), QImage::Format_RGB32);
    halves.fill(Qt::red); // a row left out stays red
    const session::Executor::Canvas canvas{halves.bits(), halves.bytesPerLine()};
    QCOMPARE(split.run(tile, nullptr, &canvas).status, engine::RenderStatus::Ok);
    const session::Executor::Canvas single{one.bits(), one.bytesPerLine()};
    QCOMPARE(whole.run(tile, nullptr, &single).status, engine::RenderStatus::Ok);
    QVERIFY(halves == one); // to the bit
}

// Scrolling moves the pixels already on screen and paints only what the move
// uncovers. After steps of all sizes, both ways, with images arriving on the
// way and the page indicator over the pages, the screen equals the view
// painted afresh: nothing smeared, nothing left behind.
void tst_Render::scrolledScreenMatchesAFreshPaint()
{
    QPdfWidget widget;
    PageView *v = showSettled(widget, QSize(900, 700));
    QVERIFY(v);
    QScrollBar *bar = v->verticalScrollBar();
    QScrollBar *across = v->horizontalScrollBar();
    widget.setZoom(1.6); // wider than the view: it scrolls across too
    QVERIFY(settle(v));
    QVERIFY(across->maximum() > 100);
    // The control strip stays up while its page number is edited (with a
    // steady text cursor, so that both pictures have it alike).
    QApplication::setCursorFlashTime(0);
    QApplication::setActiveWindow(&widget);
    QTest::keyClick(v, Qt::Key_G, Qt::ControlModifier);
    auto *strip = v->viewport()->findChild<view::ControlStrip *>();
    QVERIFY(strip && strip->isVisible());
    const QList<QPoint> steps = {{0, 3}, {0, 37}, {0, 120}, {0, 1}, {0, 650}, {0, 2000}, {0, -90},
                                 {25, 13}, {-7, 0}, {0, -400}, {40, 301}, {0, 17}};
    for (int round = 0; round < 3; ++round)
        for (const QPoint &step : steps) {
            across->setValue(across->value() + step.x());
            bar->setValue(bar->value() + step.y());
            QCoreApplication::processEvents();
        }
    QVERIFY(settle(v));
    QTRY_VERIFY_WITH_TIMEOUT(!v->viewport()->findChild<view::PageIndicator *>()->isVisible(), 5000);
    QVERIFY(strip->isVisible());
    QCoreApplication::processEvents();

    auto *store = dynamic_cast<QImage *>(widget.window()->backingStore()->paintDevice());
    QVERIFY(store);
    const QRect port(v->viewport()->mapTo(widget.window(), QPoint()), v->viewport()->size());
    const QImage onScreen = store->copy(port).convertToFormat(QImage::Format_RGB32);
    const QImage fresh = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(wrongPixels(onScreen, fresh, QPoint()), 0);
}

// Scrolling through a document many times the memory budget: the images kept
// and the recordings kept never exceed their budgets.
void tst_Render::cacheStaysWithinBudget()
{
    QPdfWidget widget;
    PageView *v = showSettled(widget, QSize(1000, 800));
    QVERIFY(v);
    QScrollBar *bar = v->verticalScrollBar();
    std::size_t seen = 0;
    int steps = 0;
    for (int y = 0; y <= bar->maximum(); y += 700, ++steps) {
        bar->setValue(y);
        QVERIFY(settle(v));
        seen += v->cache().bytes();
        QVERIFY2(v->cache().bytes() <= tuning::kImageBudget,
                 qPrintable(QStringLiteral("%1 bytes of images at %2").arg(v->cache().bytes()).arg(y)));
        QVERIFY(v->session()->recordingBytes() <= tuning::kDisplayListBudget);
    }
    // The document really is larger than the budget.
    QVERIFY(steps > 50);
    QVERIFY(seen > 4 * tuning::kMemoryBudget);
}

// Work that is cancelled midway gives back what the engine allocated for it.
void tst_Render::cancelledWorkReleasesMemory()
{
    // The engine in this process, where its heap can be looked at.
    session::Session s(nullptr, 2, session::Session::Isolation::ThisProcess);
    const session::DocumentId doc = openIn(s, path("text.pdf"));
    QVERIFY(doc);
    QSignalSpy ready(&s, &session::Session::tileReady);
    auto key = [&](int page, double scale) {
        return tileKey(doc, page, scale, QRect(0, 0, tuning::kTileSize, tuning::kTileSize));
    };
    // Fonts and other shared resources are loaded once and kept; that is
    // not what this looks at.
    s.requestTiles(session::ViewClient, {key(0, 4.0)});
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
    const auto ownBytes = [&] {
        return qint64(engine::engineHeapBytes()) - qint64(s.executor()->recordingBytes());
    };
    const qint64 before = ownBytes();

    QVector<render::TileKey> many;
    for (int page = 0; page < 40; ++page)
        for (double scale : {6.0, 8.0})
            many << key(page, scale);
    s.requestTiles(session::ViewClient, many);
    QTRY_VERIFY_WITH_TIMEOUT(ready.count() > 3, 10000);
    s.requestTiles(session::ViewClient, {});
    QTRY_COMPARE_WITH_TIMEOUT(s.scheduler()->pendingCount(session::JobKind::Tile), 0, 10000);
    QVERIFY(ready.count() < 1 + many.size());
    // Glyphs rendered on the way stay in the engine's small glyph cache.
    const qint64 slack = 4 << 20;
    QVERIFY2(ownBytes() <= before + slack,
             qPrintable(QStringLiteral("engine heap grew from %1 to %2").arg(before).arg(ownBytes())));
}

QTEST_MAIN(tst_Render)
#include "tst_render.moc"

// An image that is finished but still on its way to the view is not queued
// again when the view, not knowing yet, asks for it once more.
void tst_Render::finishedImageIsNotRenderedTwice()
{
    session::Session s;
    const session::DocumentId doc = openIn(s, path("text.pdf"));
    QVERIFY(doc);
    QSignalSpy ready(&s, &session::Session::tileReady);
    const render::TileKey key = tileKey(doc, 0, 1.0, QRect(0, 0, 200, 200));
    s.requestTiles(session::ViewClient, {key});
    // Rendered, but the result waits in this thread's event queue.
    const auto pendingTiles = [&] { return s.scheduler()->pendingCount(session::JobKind::Tile); };
    QElapsedTimer t;
    t.start();
    while (pendingTiles() > 0 && t.elapsed() < 10000)
        QThread::msleep(5);
    QCOMPARE(pendingTiles(), 0);
    s.requestTiles(session::ViewClient, {key});
    QCOMPARE(pendingTiles(), 0);
    QTRY_COMPARE(ready.count(), 1);
    QTest::qWait(100);
    QCOMPARE(ready.count(), 1);
}

// Reading every page size waits for the view's first screen, but not for
// ever: a document nobody draws still gets its sizes.
void tst_Render::pageSizesComeWithoutAView()
{
    session::Session s;
    QSignalSpy sizes(&s, &session::Session::pageSizesRead);
    QVERIFY(openIn(s, path("text.pdf")));
    QTRY_VERIFY_WITH_TIMEOUT(!sizes.isEmpty(), 10000);
    QCOMPARE(sizes.first().at(2).value<QVector<QSizeF>>().size(), 40);
}

// A window about to come up maximized: the images of its first screen are
// asked for before it is shown, at the scale it will really have.
void tst_Render::firstScreenIsAskedForBeforeTheWindowShows()
{
    QWidget window;
    // The size is foreseen for a window manager that draws no frame at the
    // sides of maximized windows; this platform would draw one.
    window.setWindowFlag(Qt::FramelessWindowHint);
    auto *layout = new QVBoxLayout(&window);
    auto *widget = new QPdfWidget;
    layout->addWidget(widget);
    QVERIFY(widget->loadFile(path("text.pdf")));
    PageView *v = view(*widget);
    v->session()->scheduler()->setPaused(true);
    window.showMaximized();
    const QVector<render::TileKey> foreseen = v->session()->scheduler()->queuedTiles(session::ViewClient);
    QVERIFY(!foreseen.isEmpty());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isMaximized());
    v->session()->scheduler()->setPaused(false);
    QVERIFY(settle(v));
    for (const render::TileKey &key : foreseen) {
        QCOMPARE(key.scale, render::TileKey::quantize(v->renderScale(key.page)));
        QVERIFY(v->cache().find(key));
    }
}

// Reading every page's size parses every page object; the engine would keep
// them all for the document's lifetime (tens of megabytes for a long manual).
void tst_Render::readingAllSizesKeepsNoObjects()
{
    engine::OpenError error;
    auto doc = engine::Document::open(path("long.pdf"), &error);
    QVERIFY(doc);
    QCOMPARE(doc->pageCount(), 3000);
    const qint64 before = qint64(engine::engineHeapBytes());
    QVector<QSizeF> sizes;
    for (int first = 0; first < doc->pageCount(); first += 64)
        sizes += doc->pageSizes(first, 64);
    QCOMPARE(sizes.size(), 3000);
    const qint64 grown = qint64(engine::engineHeapBytes()) - before;
    QVERIFY2(grown < 256 << 10, qPrintable(QStringLiteral("engine heap grew by %1 bytes").arg(grown)));
}

// Images of the size in use now reuse the memory of released ones, even
// after an image of another size (a whole page before a zoom) was released
// first and sits in the memory kept for reuse.
void tst_Render::imageMemoryIsReusedAfterASizeChange()
{
    QImage large = engine::newImage(QSize(2400, 2400));
    QVERIFY(!large.isNull());
    large = QImage();
    QVERIFY(engine::keptImageBytes() >= 2400u * 2400u * 4u);
    const QSize size(1275, 1650); // a page at 150 dpi
    QImage first = engine::newImage(size);
    QVERIFY(!first.isNull());
    const std::size_t bytes = std::size_t(first.sizeInBytes());
    first = QImage();
    // Kept for the next image of this size, in place of the large one.
    QVERIFY(engine::keptImageBytes() >= bytes);
    QVERIFY(engine::keptImageBytes() < 2400u * 2400u * 4u);
}

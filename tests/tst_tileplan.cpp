// Which images the view asks for, and in which order: the tile planner as a
// pure function of the layout, where the view is, and the tile grid.

#include "view/page/pagegeometry.h"
#include "view/page/tileplan.h"

#include <QtTest>

using namespace qpdf::view;
using qpdf::render::TileKey;

namespace {

const QSizeF kViewport(1000, 800);

struct Setup
{
    PageLayout layout;
    QPointF scroll;
};

} // namespace

class TestTilePlan : public QObject
{
    Q_OBJECT

private slots:
    void plan_data();
    void plan();
    void skippedPagesAndHeldImages();
};

void TestTilePlan::plan_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QSizeF>("points");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("scrollPage"); // -1: the top of the document
    QTest::addColumn<QPointF>("intoPage"); // logical pixels from that page's top-left
    QTest::addColumn<int>("inSight");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("firstPage");
    QTest::addColumn<QRect>("firstRect");
    QTest::addColumn<int>("prefetchedPage"); // a page only asked for ahead, -1: none

    // 600×800 device pixels: under the whole-page limit, one image a page.
    // The screen ends just above page 0's bottom; the next page is asked for
    // ahead (page 0, already asked for, only once).
    QTest::newRow("first screen") << 10 << QSizeF(600, 800) << 1.0 << 0 << -1 << QPointF() << 1 << 2 << 0
                                  << QRect(0, 0, 600, 800) << 1;
    // 1200×1600: full-width bands 216 high; the screen shows rows 2..6, then
    // row 7 and the next page's top below, rows 0..1 above.
    QTest::newRow("scrolled mid-page") << 10 << QSizeF(600, 800) << 2.0 << 0 << 3 << QPointF(0, 600) << 5 << 11
                                       << 3 << QRect(0, 432, 1200, 216) << 4;
    // 4800×6400: wider than a band may be, so 512 squares; 3×3 in sight,
    // two more rows of 3 below; the row above is the screen's top row.
    QTest::newRow("zoomed in") << 2 << QSizeF(600, 800) << 8.0 << 0 << 0 << QPointF(1000, 1000) << 9 << 15 << 0
                               << QRect(512, 512, 512, 512) << -1;
    // Turned a quarter: 1600×1200, bands of the turned width, 160 high: rows
    // 0..4 in sight, 5..7 below.
    QTest::newRow("rotated") << 1 << QSizeF(600, 800) << 2.0 << 1 << -1 << QPointF() << 5 << 8 << 0
                             << QRect(0, 0, 1600, 160) << -1;
    QTest::newRow("page smaller than a tile") << 3 << QSizeF(100, 100) << 1.0 << 0 << -1 << QPointF() << 3 << 3
                                              << 0 << QRect(0, 0, 100, 100) << -1;
    QTest::newRow("empty document") << 0 << QSizeF(600, 800) << 1.0 << 0 << -1 << QPointF() << 0 << 0 << -1
                                    << QRect() << -1;
}

void TestTilePlan::plan()
{
    QFETCH(int, pages);
    QFETCH(QSizeF, points);
    QFETCH(double, scale);
    QFETCH(int, rotation);
    QFETCH(int, scrollPage);
    QFETCH(QPointF, intoPage);
    QFETCH(int, inSight);
    QFETCH(int, total);
    QFETCH(int, firstPage);
    QFETCH(QRect, firstRect);
    QFETCH(int, prefetchedPage);

    PageLayout layout;
    layout.reset(pages, points);
    layout.setViewportWidth(int(kViewport.width()));
    layout.setRotation(rotation);
    layout.setScale(scale);
    const QPointF scroll = scrollPage < 0 ? QPointF() : layout.pageRect(scrollPage).topLeft() + intoPage;
    const PageGeometry g(layout, 1.0, scroll, kViewport);
    TileRequest request;
    request.document = 7;
    const TilePlan plan = planTiles(g, request);

    QCOMPARE(plan.inSight, inSight);
    QCOMPARE(plan.keys.size(), total);
    for (int i = 0; i < plan.keys.size(); ++i)
        QVERIFY2(plan.keys.indexOf(plan.keys[i]) == i, "an image asked for twice");
    if (firstPage >= 0) {
        QCOMPARE(plan.keys.first().page, firstPage);
        QCOMPARE(plan.keys.first().rect, firstRect);
    }
    for (const TileKey &key : plan.keys) {
        QCOMPARE(key.document, quint64(7));
        QCOMPARE(key.rotation, rotation);
        QVERIFY(g.isCurrent(key));
        QVERIFY(QRect(QPoint(0, 0), g.deviceSize(key.page)).contains(key.rect));
        QVERIFY(qint64(key.rect.width()) * key.rect.height() <= TileGrid().wholePageMaxPixels);
    }
    bool prefetched = false;
    for (int i = 0; i < plan.keys.size(); ++i) {
        QVERIFY(i >= plan.inSight || plan.keys[i].page != prefetchedPage);
        prefetched = prefetched || (i >= plan.inSight && plan.keys[i].page == prefetchedPage);
    }
    QCOMPARE(prefetched, prefetchedPage >= 0);

    // What is in sight of every page is covered by the images asked for first.
    const PageRange visible = g.visiblePages();
    for (int page = visible.first; page <= visible.last; ++page) {
        const QRectF seen = layout.pageRect(page).intersected(g.visibleRect());
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j) {
                const QPointF p(seen.left() + seen.width() * (0.01 + 0.245 * i),
                                seen.top() + seen.height() * (0.01 + 0.245 * j));
                bool covered = false;
                for (int k = 0; k < plan.inSight && !covered; ++k)
                    covered = plan.keys[k].page == page && g.tileRect(plan.keys[k]).contains(p);
                QVERIFY2(covered, qPrintable(QStringLiteral("page %1 at %2,%3").arg(page).arg(p.x()).arg(p.y())));
            }
    }
}

// Pages shown as failed are not asked for again, nor images already held.
void TestTilePlan::skippedPagesAndHeldImages()
{
    PageLayout layout;
    layout.reset(10, QSizeF(600, 800));
    layout.setViewportWidth(int(kViewport.width()));
    const PageGeometry g(layout, 1.0, QPointF(), kViewport);
    TileRequest request;
    request.document = 7;
    const auto failed = [](int page) { return page == 0; };
    const TilePlan skipped = planTiles(g, request, failed);
    QCOMPARE(skipped.inSight, 0);
    QCOMPARE(skipped.keys.size(), 1);
    QCOMPARE(skipped.keys.first().page, 1);

    const TileKey held = g.keyFor(7, false, 1, QRect(QPoint(0, 0), g.deviceSize(1)));
    const TilePlan plan = planTiles(g, request, failed, [&](const TileKey &key) { return key == held; });
    QVERIFY(plan.keys.isEmpty());
}

QTEST_GUILESS_MAIN(TestTilePlan)
#include "tst_tileplan.moc"

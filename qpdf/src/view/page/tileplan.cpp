/*
 * Cuts pages into the images they are rendered as, and orders the requests for them. tileRects
 * divides one page's device pixels into a whole image, full-width bands or squares, keeping only
 * those that meet the part seen. tilesOf turns a document-coordinate area into that page's device
 * pixels and keys each of its rectangles. tilesIn does this page by page over an area. planTiles
 * runs tilesIn over the screen, a screen below and half a screen above, and drops held or repeated
 * keys.
 */
#include "tileplan.h"

#include <algorithm>
#include <cmath>

namespace qpdf::view {

using render::TileKey;

QVector<QRect> tileRects(QSize size, const QRectF &dev, const TileGrid &grid)
{
    if (size.isEmpty() || dev.isEmpty())
        return {};
    // The product is taken in 64 bits, so a page of, say, 50000 by 50000 pixels cannot overflow
    // int and pass for a small one.
    if (qint64(size.width()) * size.height() <= grid.wholePageMaxPixels)
        return {QRect(QPoint(0, 0), size)};
    // A band's height makes its area about tileSize², rounded down to a multiple of 8 and never
    // under bandMinHeight. With a tileSize of 512, say, and a width of 1000: 262144 / 1000 = 262,
    // rounded down to 256.
    const QSize tile = size.width() <= grid.bandMaxWidth
                           ? QSize(size.width(), std::max(grid.bandMinHeight,
                                                          grid.tileSize * grid.tileSize / size.width() / 8 * 8))
                           : QSize(grid.tileSize, grid.tileSize);
    // Integer division gives the column and row holding the seen area's top-left corner. A corner
    // left of or above the page is clamped to 0.
    const int c0 = std::max(0, int(dev.left()) / tile.width());
    const int r0 = std::max(0, int(dev.top()) / tile.height());
    // One is taken off the rounded-up edge so an edge lying exactly on a tile boundary pulls in no
    // further tile. With a tile 512 wide and a right edge at 512.0, (512 - 1) / 512 = 0. The index
    // is also capped at the page's last tile.
    const int c1 = std::min((size.width() - 1) / tile.width(), (int(std::ceil(dev.right())) - 1) / tile.width());
    const int r1 = std::min((size.height() - 1) / tile.height(), (int(std::ceil(dev.bottom())) - 1) / tile.height());
    const QRect bounds(QPoint(0, 0), size);
    QVector<QRect> rects;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            rects.append(QRect(QPoint(c * tile.width(), r * tile.height()), tile).intersected(bounds));
    return rects;
}

QVector<TileKey> tilesOf(const PageGeometry &g, int page, const QRectF &area, const TileRequest &request)
{
    const QRectF pageRect = g.layout().pageRect(page);
    const QRectF part = pageRect.intersected(area);
    if (part.isEmpty())
        return {};
    const double ratio = g.imageRatio(page);
    // imageRatio is document units per device pixel (paintPage multiplies by it to place tiles),
    // so dividing by it turns the offset within the page into device pixels.
    const QRectF dev((part.topLeft() - pageRect.topLeft()) / ratio, part.size() / ratio);
    QVector<TileKey> keys;
    for (const QRect &rect : tileRects(g.deviceSize(page), dev, request.grid))
        keys.append(g.keyFor(request.document, request.dark, page, rect));
    return keys;
}

QVector<TileKey> tilesIn(const PageGeometry &g, const QRectF &area, const TileRequest &request,
                         const std::function<bool(int)> &skipPage)
{
    QVector<TileKey> keys;
    const PageRange pages = g.pagesIn(area);
    for (int page = pages.first; page <= pages.last; ++page)
        if (!skipPage || !skipPage(page))
            keys += tilesOf(g, page, area, request);
    return keys;
}

TilePlan planTiles(const PageGeometry &g, const TileRequest &request, const std::function<bool(int)> &skipPage,
                   const std::function<bool(const TileKey &)> &isHeld)
{
    const QRectF visible = g.visibleRect();
    const double h = visible.height();
    const QRectF below(visible.left(), visible.bottom(), visible.width(), h);
    // Prefetch is lopsided: a whole screen below, but only half a screen above.
    const QRectF above(visible.left(), visible.top() - h / 2, visible.width(), h / 2);
    TilePlan plan;
    // -1 marks inSight as not yet set. It is set once, after the visible area, so it counts only
    // the keys for what is on screen.
    plan.inSight = -1;
    for (const QRectF &area : {visible, below, above}) {
        // A tile reaching past the screen's edge is also one of the tiles
        // of the area beyond: it is asked for once, where it first comes.
        for (const TileKey &key : tilesIn(g, area, request, skipPage))
            if ((!isHeld || !isHeld(key)) && !plan.keys.contains(key))
                plan.keys.append(key);
        if (plan.inSight < 0)
            plan.inSight = plan.keys.size();
    }
    return plan;
}

} // namespace qpdf::view

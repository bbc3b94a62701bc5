#ifndef QPDF_VIEW_TILEPLAN_H
#define QPDF_VIEW_TILEPLAN_H

#include "pagegeometry.h"
#include "render/tilekey.h"
#include "tuning.h"

#include <QRect>
#include <QVector>

#include <functional>

namespace qpdf::view {

// How a page's image is cut: a page up to wholePageMaxPixels is one image;
// a larger one narrower than bandMaxWidth is cut in full-width bands of
// about tileSize² pixels; wider still, in tileSize squares.
struct TileGrid
{
    int tileSize = tuning::kTileSize;
    qint64 wholePageMaxPixels = tuning::kWholePageMaxPixels;
    int bandMaxWidth = tuning::kBandMaxWidth;
    int bandMinHeight = tuning::kBandMinHeight;
};

// The rectangles (device pixels, the page's top-left at 0,0) of the images
// that make up a page of `pageSize` device pixels where `seen` (device
// pixels) is, row by row from the top.
QVector<QRect> tileRects(QSize pageSize, const QRectF &seen, const TileGrid &grid = TileGrid());

// What a view asks for: the images that make up the pages where they meet
// `area` (document coordinates), page by page from the top.
struct TileRequest
{
    quint64 document = 0;
    bool dark = false;
    TileGrid grid;
};
QVector<render::TileKey> tilesIn(const PageGeometry &geometry, const QRectF &area, const TileRequest &request,
                                 const std::function<bool(int page)> &skipPage = {});
// The tiles of one page where it meets `area`.
QVector<render::TileKey> tilesOf(const PageGeometry &geometry, int page, const QRectF &area,
                                 const TileRequest &request);

// The images to ask for, in priority order: what the screen shows first,
// then what scrolling on is likely to show next, a screen below and then half
// a screen above. Pages skipped (failed, waiting) and images already held are
// left out.
struct TilePlan
{
    QVector<render::TileKey> keys;
    int inSight = 0; // the first inSight keys are in sight; the rest prefetch
};
TilePlan planTiles(const PageGeometry &geometry, const TileRequest &request,
                   const std::function<bool(int page)> &skipPage = {},
                   const std::function<bool(const render::TileKey &)> &isHeld = {});

} // namespace qpdf::view

#endif

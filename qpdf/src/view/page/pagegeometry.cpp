/*
 * Maps between page points, document and viewport coordinates and device pixels, using a snapshot
 * of the layout, the device pixel ratio, the scroll offset and the viewport size. The render scale
 * is worked out per page and capped so the longest side stays within the raster limit. Image
 * ratio, device size, tile keys and tile rectangles all derive from that same scale. Rotation is
 * applied in both directions: pageToViewport turns page points into the shown orientation, and
 * hitTest undoes it.
 */
#include "pagegeometry.h"

#include "engine/engine.h"
#include "tuning.h"

#include <algorithm>

namespace qpdf::view {

using render::TileKey;

PageGeometry::PageGeometry(const PageLayout &layout, double devicePixelRatio, QPointF scrollOffset,
                           QSizeF viewportSize)
    : m_layout(&layout)
    , m_dpr(devicePixelRatio)
    , m_scroll(scrollOffset)
    , m_viewport(viewportSize)
{
}

double PageGeometry::renderScale(int page) const
{
    const double scale = deviceScale();
    const QSizeF points = m_layout->pagePoints(page);
    const double longest = std::max(points.width(), points.height());
    // For example, a page whose longest side is 1000 points, at 4 device pixels per point, would
    // be 4000 px. If that exceeds kMaxRasterSide, the scale drops to kMaxRasterSide / 1000. The
    // negated test also passes zero and NaN sizes through unchanged.
    if (!(longest > 0) || longest * scale <= tuning::kMaxRasterSide)
        return scale;
    return tuning::kMaxRasterSide / longest;
}

double PageGeometry::imageRatio(int page) const
{
    const double scale = renderScale(page);
    // At full resolution this is 1/dpr, for example 0.5 at dpr 2. When reduced, each image pixel
    // spans deviceScale/scale device pixels: deviceScale 4, scale 2 and dpr 2 give 1.
    return scale < deviceScale() ? deviceScale() / scale / m_dpr : 1 / m_dpr;
}

QSize PageGeometry::deviceSize(int page) const
{
    return engine::deviceSize(m_layout->pagePoints(page), renderScale(page), m_layout->rotation());
}

TileKey PageGeometry::keyFor(quint64 document, bool dark, int page, const QRect &deviceRect) const
{
    TileKey key;
    key.document = document;
    key.page = page;
    // Quantized the same way isCurrent compares, so a key made now tests as current.
    key.scale = TileKey::quantize(renderScale(page));
    key.rotation = m_layout->rotation();
    key.dark = dark;
    key.rect = deviceRect;
    return key;
}

TileKey PageGeometry::wholePageKey(quint64 document, bool dark, int page, QSizeF points, double scale,
                                   int rotation)
{
    TileKey key;
    key.document = document;
    key.page = page;
    key.scale = TileKey::quantize(scale);
    key.rotation = rotation;
    key.dark = dark;
    // The rectangle is sized from the scale the key stores, not the exact scale passed, so it
    // matches an image rendered from the key.
    key.rect = QRect(QPoint(0, 0), engine::deviceSize(points, key.scaleValue(), rotation));
    return key;
}

bool PageGeometry::isCurrent(const TileKey &key) const
{
    // A zoom that moves the quantized scale, or any change of rotation, makes an image stale.
    return key.scale == TileKey::quantize(renderScale(key.page)) && key.rotation == m_layout->rotation();
}

QRectF PageGeometry::tileRect(const TileKey &key) const
{
    const double ratio = imageRatio(key.page);
    const QRectF page = m_layout->pageRect(key.page);
    // Device-pixel offset and size, times the image ratio, give logical pixels from the page's
    // top-left in the document.
    return QRectF(page.topLeft() + QPointF(key.rect.topLeft()) * ratio, QSizeF(key.rect.size()) * ratio);
}

PageRange PageGeometry::pagesIn(const QRectF &area) const
{
    PageRange range;
    m_layout->pagesIn(area.top(), area.bottom(), &range.first, &range.last);
    return range;
}

QPointF PageGeometry::pageToViewport(int page, QPointF p) const
{
    const QRectF target = m_layout->pageRect(page).translated(-m_scroll);
    const QSizeF s = m_layout->pagePoints(page);
    QPointF turned;
    switch (m_layout->rotation()) {
    // Clockwise quarter turn: on a page 600 by 800 points, the corner (0,0) goes to (800,0), the
    // top-right of the turned page.
    case 1: turned = QPointF(s.height() - p.y(), p.x()); break;
    case 2: turned = QPointF(s.width() - p.x(), s.height() - p.y()); break;
    case 3: turned = QPointF(p.y(), s.width() - p.x()); break;
    default: turned = p; break;
    }
    return target.topLeft() + turned * m_layout->scale();
}

QRectF PageGeometry::pageToViewport(int page, const QRectF &rect) const
{
    // Rotation can swap corners, so the rectangle is normalized.
    return QRectF(pageToViewport(page, rect.topLeft()), pageToViewport(page, rect.bottomRight())).normalized();
}

PageHit PageGeometry::hitTest(QPointF viewportPos) const
{
    PageHit hit;
    hit.viewportPos = viewportPos;
    if (m_layout->pageCount() == 0)
        return hit;
    const QPointF doc = viewportPos + m_scroll;
    const int page = m_layout->pageAt(doc);
    const QRectF r = m_layout->pageRect(page);
    // A point in a margin or gap returns the hit with no page, which is invalid.
    if (!r.contains(doc))
        return hit;
    // t is in shown points. Each case inverts the matching case of pageToViewport; for one turn,
    // (h − y, x) maps back to (x, y).
    const QPointF t = (doc - r.topLeft()) / m_layout->scale();
    const QSizeF s = m_layout->pagePoints(page);
    switch (m_layout->rotation()) {
    case 1: hit.point = QPointF(t.y(), s.height() - t.x()); break;
    case 2: hit.point = QPointF(s.width() - t.x(), s.height() - t.y()); break;
    case 3: hit.point = QPointF(s.width() - t.y(), t.x()); break;
    default: hit.point = t; break;
    }
    hit.page = page;
    return hit;
}

} // namespace qpdf::view

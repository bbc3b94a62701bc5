#ifndef QPDF_VIEW_PAGEGEOMETRY_H
#define QPDF_VIEW_PAGEGEOMETRY_H

#include "pagelayout.h"
#include "pageoverlay.h"
#include "render/tilekey.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace qpdf::view {

// First to last page of a range; empty when first > last.
struct PageRange
{
    int first = 0;
    int last = -1;
    bool isEmpty() const { return first > last; }
};

// The one place where page points, document coordinates (the laid-out
// column, logical pixels), viewport coordinates and device pixels meet. A
// value: the layout, the screen's device pixel ratio and where the view is
// scrolled to, taken as they are now. The view, its overlays and the tile
// planner all map through it, so that the scale a page is asked for at and
// the scale it is painted at cannot drift apart.
class PageGeometry
{
public:
    PageGeometry(const PageLayout &layout, double devicePixelRatio, QPointF scrollOffset = QPointF(),
                 QSizeF viewportSize = QSizeF());

    const PageLayout &layout() const { return *m_layout; }
    double devicePixelRatio() const { return m_dpr; }

    // Device pixels per point at the current zoom.
    double deviceScale() const { return m_layout->scale() * m_dpr; }
    // Device pixels per point that `page` is rendered at: deviceScale(), or
    // less for a page too large to render at that scale.
    double renderScale(int page) const;
    bool isReducedResolution(int page) const { return renderScale(page) < deviceScale(); }
    // Logical pixels per pixel of the page's images.
    double imageRatio(int page) const;
    // The page's whole image in device pixels, as rendered now.
    QSize deviceSize(int page) const;

    // The key of the image of `deviceRect` (device pixels, the page's
    // top-left at 0,0) of `page` as it would be rendered now.
    render::TileKey keyFor(quint64 document, bool dark, int page, const QRect &deviceRect) const;
    // The key of a whole page's image at `scale` device pixels per point,
    // for views that size pages their own way (thumbnails, presentation).
    static render::TileKey wholePageKey(quint64 document, bool dark, int page, QSizeF points, double scale,
                                        int rotation);
    // Whether an image of that key is at the current scale and rotation.
    bool isCurrent(const render::TileKey &key) const;
    // Where an image of the current scale goes, in document coordinates.
    QRectF tileRect(const render::TileKey &key) const;

    // The part of the document in sight, in document coordinates.
    QRectF visibleRect() const { return QRectF(m_scroll, m_viewport); }
    PageRange pagesIn(const QRectF &area) const;
    PageRange visiblePages() const { return pagesIn(visibleRect()); }

    // Page points (see PageHit) <-> viewport coordinates, honouring zoom,
    // scrolling and the view's rotation.
    QPointF pageToViewport(int page, QPointF point) const;
    QRectF pageToViewport(int page, const QRectF &rect) const;
    PageHit hitTest(QPointF viewportPos) const;

private:
    const PageLayout *m_layout;
    double m_dpr;
    QPointF m_scroll;
    QSizeF m_viewport;
};

} // namespace qpdf::view

#endif

#ifndef QPDF_VIEW_PAGEOVERLAY_H
#define QPDF_VIEW_PAGEOVERLAY_H

#include <QCursor>
#include <QPointF>
#include <QRectF>

class QMouseEvent;
class QPainter;

namespace qpdf::view {

class PageView;

// Where the pointer is, in the terms of the page under it.
struct PageHit
{
    int page = -1;         // -1: not over a page
    QPointF point;         // page points: the page's top-left at 0,0, y down, page rotation applied, view rotation not
    QPointF viewportPos;   // viewport coordinates
    bool isValid() const { return page >= 0; }
};

// Something that draws over the pages or answers the mouse: search
// highlights, the text selection, links. The view asks its overlays in the
// order they were added; the first to take a mouse event has it.
class PageOverlay
{
public:
    virtual ~PageOverlay() = default;

    // Called after the page's images are painted. `painter` is in viewport
    // coordinates; PageView::pageToViewport() maps page points.
    virtual void paintPage(QPainter &, int /*page*/) {}

    virtual bool mousePress(QMouseEvent *, const PageHit &) { return false; }
    virtual bool mouseMove(QMouseEvent *, const PageHit &) { return false; }
    virtual bool mouseRelease(QMouseEvent *, const PageHit &) { return false; }
    virtual bool mouseDoubleClick(QMouseEvent *, const PageHit &) { return false; }
    // The pointer's shape over `hit`; false leaves it to the next overlay.
    virtual bool cursorAt(const PageHit &, Qt::CursorShape *) { return false; }
};

} // namespace qpdf::view

#endif

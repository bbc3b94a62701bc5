// PageView's input: wheel, keys, mouse and gestures.
#include "pageview.h"

#include "tuning.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace qpdf::view {

using namespace qpdf::tuning;

void PageView::wheelEvent(QWheelEvent *event)
{
    // Ctrl with the wheel zooms and never scrolls; the event is accepted even when there is no
    // vertical delta.
    if (event->modifiers() & Qt::ControlModifier) {
        // angleDelta counts eighths of a degree, 120 to a standard notch. A fine wheel's fraction
        // of a notch gives a fractional power of kZoomStep, so two half notches zoom as much as
        // one whole: two notches give kZoomStep squared.
        const double notches = event->angleDelta().y() / 120.0;
        if (notches != 0)
            zoomBy(std::pow(kZoomStep, notches), event->position());
        event->accept();
        return;
    }
    // Touchpads report pixels; a plain wheel reports only angles, taken as three line steps a
    // notch. One notch of 120 scrolls 3 * kLineStep pixels.
    QPoint delta = event->pixelDelta();
    if (delta.isNull())
        delta = event->angleDelta() * 3 * kLineStep / 120;
    // Shift turns a purely vertical wheel into horizontal scrolling. A delta that already moves
    // sideways is left as it is.
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0)
        delta = QPoint(delta.y(), 0);
    // Turning the wheel away (positive delta) lowers the scroll value and shows what is above.
    // setValue clamps to the bar's range.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    event->accept();
}

void PageView::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Up: v->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Left: h->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: h->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Space:
        v->triggerAction(shift ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
        break;
    // The position is recorded before jumping, so back() returns to it.
    case Qt::Key_Home:
        recordJump();
        v->setValue(v->minimum());
        break;
    case Qt::Key_End:
        recordJump();
        v->setValue(v->maximum());
        break;
    // Plus and Equal share a key on common layouts, so Ctrl+= zooms in without Shift.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Without Ctrl, the key goes to the scroll area and returns early without being accepted
        // here.
        if (!ctrl)
            return QAbstractScrollArea::keyPressEvent(event);
        zoomBy(kZoomStep, viewportCentre());
        break;
    case Qt::Key_Minus:
        if (!ctrl)
            return QAbstractScrollArea::keyPressEvent(event);
        zoomBy(1 / kZoomStep, viewportCentre());
        break;
    case Qt::Key_0:
        if (!ctrl)
            return QAbstractScrollArea::keyPressEvent(event);
        setFitWidth();
        break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    event->accept();
}

void PageView::mousePressEvent(QMouseEvent *event)
{
    // The middle button drags the pages about, as a hand would.
    if (event->button() == Qt::MiddleButton && hasDocument()) {
        // The drag's start and the scroll values then are kept. Each move scrolls from these
        // rather than from the last move, so no error builds up.
        m_pan = {true, event->pos(), QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value())};
        viewport()->setCursor(Qt::ClosedHandCursor);
        return event->accept();
    }
    const PageHit hit = hitTest(event->localPos());
    // A left click on a page that took too long retries it, as its notice offers, before any
    // overlay sees the click.
    if (event->button() == Qt::LeftButton && m_timedOutPages.contains(hit.page)) {
        retryPage(hit.page);
        return event->accept();
    }
    // Overlays get the press in the order they were added; the first to take it ends the handling.
    for (PageOverlay *overlay : qAsConst(m_overlays))
        if (overlay->mousePress(event, hit))
            return event->accept();
    QAbstractScrollArea::mousePressEvent(event);
}

void PageView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pan.active) {
        // Dragging 10 pixels right lowers the horizontal scroll value by 10, so the pages follow
        // the hand.
        const QPoint to = m_pan.scrollFrom - (event->pos() - m_pan.from);
        horizontalScrollBar()->setValue(to.x());
        verticalScrollBar()->setValue(to.y());
        return event->accept();
    }
    const PageHit hit = hitTest(event->localPos());
    Qt::CursorShape shape = Qt::ArrowCursor;
    // The first overlay that sets a shape decides the cursor; with none, it is the arrow.
    for (PageOverlay *overlay : qAsConst(m_overlays))
        if (overlay->cursorAt(hit, &shape))
            break;
    viewport()->setCursor(shape);
    for (PageOverlay *overlay : qAsConst(m_overlays))
        if (overlay->mouseMove(event, hit))
            return event->accept();
    QAbstractScrollArea::mouseMoveEvent(event);
}

void PageView::mouseReleaseEvent(QMouseEvent *event)
{
    // While panning, every release is swallowed, so none reaches the overlays. Only the middle
    // button's release ends the pan.
    if (m_pan.active) {
        if (event->button() == Qt::MiddleButton) {
            m_pan.active = false;
            viewport()->setCursor(Qt::ArrowCursor);
        }
        return event->accept();
    }
    const PageHit hit = hitTest(event->localPos());
    for (PageOverlay *overlay : qAsConst(m_overlays))
        if (overlay->mouseRelease(event, hit))
            return event->accept();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void PageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const PageHit hit = hitTest(event->localPos());
    for (PageOverlay *overlay : qAsConst(m_overlays))
        if (overlay->mouseDoubleClick(event, hit))
            return event->accept();
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void PageView::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu asked for from the keyboard comes up at the viewport's centre, and the hit is tested
    // there.
    const QPoint pos = event->reason() == QContextMenuEvent::Mouse ? event->pos() : viewport()->rect().center();
    emit contextMenuRequested(viewport()->mapToGlobal(pos), hitTest(pos));
    event->accept();
}

bool PageView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::NativeGesture: {
        // A touchpad pinch zooms around the fingers.
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The pinch value is the change in scale, so 0.1 zooms in by 10% around the fingers.
            zoomBy(1.0 + gesture->value(), viewport()->mapFromGlobal(gesture->globalPos()));
            return true;
        }
        if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
            // A smart-zoom gesture swaps fit width for fit page. From any other mode it goes to
            // fit width.
            setZoomMode(m_zoom.mode() == ZoomMode::FitWidth ? ZoomMode::FitPage : ZoomMode::FitWidth);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Back and forward buttons walk the jump history. Returning true here keeps the press from
        // reaching mousePressEvent and the overlays.
        if (mouse->button() == Qt::BackButton) {
            back();
            return true;
        }
        if (mouse->button() == Qt::ForwardButton) {
            forward();
            return true;
        }
        break;
    }
    default: break;
    }
    // Everything else goes to the scroll area, which dispatches paint, mouse and wheel events to
    // the handlers above.
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace qpdf::view

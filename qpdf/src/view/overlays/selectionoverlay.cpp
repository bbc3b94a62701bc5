/*
 * Holds a selection as an anchor and a focus position, ordered into start and end for reading
 * order. Mouse presses, drags, double-clicks and triple-clicks change it through setSelection,
 * which repaints and signals. Each page's text comes from the TextService: layer() asks for text
 * that is missing, and layerAtHand() reads only what is already loaded. Painting caches the boxes
 * of the selected range for each visible page. A drag held at a viewport edge runs a timer that
 * scrolls the view and extends the selection on each tick.
 */
#include "selectionoverlay.h"

#include "view/page/pageview.h"
#include "tuning.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qpdf::view {

using text::TextPosition;

SelectionOverlay::SelectionOverlay(PageView *view, text::TextService *service, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_service(service)
{
    // The destructor removes the overlay from the view again.
    m_view->addOverlay(this);
    // When a page's text arrives, a visible page repaints so its selection appears.
    connect(m_service, &text::TextService::pageReady, this, &SelectionOverlay::onPageReady);
    m_autoScroll.setInterval(tuning::kAutoScrollIntervalMs);
    connect(&m_autoScroll, &QTimer::timeout, this, &SelectionOverlay::autoScroll);
}

SelectionOverlay::~SelectionOverlay() { m_view->removeOverlay(this); }

void SelectionOverlay::select(TextPosition from, TextPosition to) { setSelection(from, to); }

void SelectionOverlay::selectAll()
{
    const int pages = m_view->pageCount();
    // With no pages there is no last page to end on.
    if (pages == 0)
        return;
    // INT_MAX stands for the end of the last page, whatever its length.
    setSelection(TextPosition{0, 0}, TextPosition{pages - 1, INT_MAX});
}

void SelectionOverlay::clear()
{
    // Ending the drag first keeps a later move from extending the cleared selection.
    m_dragging = false;
    m_autoScroll.stop();
    setSelection(TextPosition(), TextPosition());
}

void SelectionOverlay::setSelection(TextPosition anchor, TextPosition focus)
{
    // Unchanged positions cause no repaint and no signal.
    if (anchor == m_anchor && focus == m_focus)
        return;
    const bool had = hasSelection();
    m_anchor = anchor;
    m_focus = focus;
    m_view->viewport()->update();
    // The signal fires only when there was a selection or there is one now. A press that collapses
    // a caret onto another caret, with anchor equal to focus both times, stays silent.
    if (had || hasSelection())
        emit selectionChanged();
}

QString SelectionOverlay::textAtHand(bool *complete) const
{
    *complete = true;
    if (!hasSelection())
        return QString();
    const TextPosition from = selectionStart(), to = selectionEnd();
    QString out;
    for (int page = from.page; page <= to.page; ++page) {
        const text::TextService::Layer layer = m_service->layer(page);
        // A page whose text is not loaded is skipped (layer() asks for it), and the result is
        // marked incomplete.
        if (!layer) {
            *complete = false;
            continue;
        }
        const int start = page == from.page ? from.index : 0;
        const int end = page == to.page ? to.index : int(layer->text.size());
        // Pages are joined by a newline, unless nothing has been collected yet or the text so far
        // already ends with one.
        if (page > from.page && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        out += text::plainText(*layer, start, end);
    }
    return out;
}

bool SelectionOverlay::isAtHand(int maxChars) const
{
    if (!hasSelection())
        return true;
    const TextPosition from = selectionStart(), to = selectionEnd();
    qint64 chars = 0;
    for (int page = from.page; page <= to.page; ++page) {
        // Only text already loaded is read; a missing page answers false at once.
        const text::TextService::Layer layer = m_service->layerAtHand(page);
        if (!layer)
            return false;
        const int start = page == from.page ? from.index : 0;
        const int end = page == to.page ? to.index : int(layer->text.size());
        // A position lying past its page's text adds no negative length. The count is 64-bit, so
        // adding many long pages cannot overflow.
        chars += std::max(0, end - start);
        // Stops as soon as the running total exceeds maxChars, without reading the remaining
        // pages.
        if (chars > maxChars)
            return false;
    }
    return true;
}

void SelectionOverlay::paintPage(QPainter &painter, int page)
{
    // Painting asks for the text of what is on screen, so that the pointer
    // and the mouse find it there.
    const text::TextService::Layer layer = m_service->layer(page);
    if (!layer || !hasSelection())
        return;
    const TextPosition from = selectionStart(), to = selectionEnd();
    if (page < from.page || page > to.page)
        return;
    const int start = page == from.page ? from.index : 0;
    // to.index can be INT_MAX after selectAll, so it is cut to the page's length.
    const int end = page == to.page ? std::min(to.index, int(layer->text.size())) : int(layer->text.size());
    const auto known = m_painted.constFind(page);
    // The boxes are measured again only when the page has none cached, when its text layer was
    // replaced or has expired (the weak pointer no longer locks to it), or when the range changed.
    if (known == m_painted.constEnd() || known->layer.lock() != layer || known->start != start || known->end != end) {
        // Only the pages in sight are worth keeping.
        const PageRange shown = m_view->geometry().visiblePages();
        for (auto it = m_painted.begin(); it != m_painted.end();)
            it = it.key() != page && (it.key() < shown.first || it.key() > shown.last) ? m_painted.erase(it) : std::next(it);
        m_painted.insert(page, Painted{layer, start, end, text::rangeRects(*layer, start, end)});
    }
    const QVector<QRectF> rects = m_painted.value(page).rects;
    if (rects.isEmpty())
        return;
    QColor colour = m_view->palette().color(QPalette::Highlight);
    // Partly transparent under Multiply, so the selected text stays legible.
    colour.setAlpha(110);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    for (const QRectF &r : rects)
        painter.fillRect(m_view->pageToViewport(page, r), colour);
    painter.restore();
}

// The page nearest to a viewport position, and the point on it: dragging
// past a page's edge or into the gap between pages still selects.
PageHit SelectionOverlay::nearestHit(QPointF viewportPos) const
{
    if (!m_view->hasDocument() || m_view->pageCount() == 0)
        return PageHit();
    const QPointF offset(m_view->scrollOffset());
    const QPointF doc = viewportPos + offset;
    // The page is chosen by height alone, so a pointer in the gap or margin still gets the nearest
    // page.
    const int page = m_view->pageLayout().pageAt(doc.y());
    const QRectF r = m_view->pageLayout().pageRect(page);
    if (!r.isValid())
        return PageHit();
    // The point is kept inside the page's rectangle, just short of its right and bottom edges, so
    // hitTest reports this page. For example, a pointer 30 px below the last page lands on that
    // page's bottom row.
    const QPointF inside(std::clamp(doc.x(), r.left(), r.right() - 0.01), std::clamp(doc.y(), r.top(), r.bottom() - 0.01));
    PageHit hit = m_view->hitTest(inside - offset);
    hit.viewportPos = viewportPos;
    return hit;
}

bool SelectionOverlay::positionAt(const PageHit &hit, TextPosition *out)
{
    if (!hit.isValid())
        return false;
    const text::TextService::Layer layer = m_service->layer(hit.page);
    *out = TextPosition{hit.page, layer ? text::caretAt(*layer, hit.point) : 0};
    return true;
}

bool SelectionOverlay::mousePress(QMouseEvent *event, const PageHit &hit)
{
    if (event->button() != Qt::LeftButton || !hit.isValid())
        return false;
    const text::TextService::Layer layer = m_service->layer(hit.page);
    const int tripleDistance = QApplication::startDragDistance();
    // A triple click is a press within the double-click interval after a double-click, no farther
    // from it (by Manhattan distance) than the drag distance.
    if (m_sinceDoubleClick.isValid()
        && m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (event->pos() - m_doubleClickPos).manhattanLength() <= tripleDistance) {
        // The timer is invalidated so that a fourth press starts an ordinary drag.
        m_sinceDoubleClick.invalidate();
        int start, end;
        // Where no line is found under the point, the press falls through to a drag.
        if (layer && text::lineAt(*layer, hit.point, &start, &end)) {
            m_dragging = false;
            setSelection(TextPosition{hit.page, start}, TextPosition{hit.page, end});
            emit selectionFinished();
            return true;
        }
    }
    beginDrag(hit, event->modifiers());
    return true;
}

void SelectionOverlay::startDrag(QPointF viewportPos, Qt::KeyboardModifiers modifiers)
{
    const PageHit hit = m_view->hitTest(viewportPos);
    if (hit.isValid())
        beginDrag(hit, modifiers);
}

void SelectionOverlay::beginDrag(const PageHit &hit, Qt::KeyboardModifiers modifiers)
{
    TextPosition at;
    positionAt(hit, &at);
    // Shift extends the existing selection from its anchor. Otherwise the selection collapses to a
    // caret at the point.
    if (modifiers & Qt::ShiftModifier && m_anchor.isValid())
        setSelection(m_anchor, at);
    else
        setSelection(at, at);
    m_dragging = true;
}

bool SelectionOverlay::mouseMove(QMouseEvent *event, const PageHit &)
{
    // A move with no drag, or with the left button already up (for example after a release
    // elsewhere), also stops any scrolling.
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        m_autoScroll.stop();
        return false;
    }
    // autoScroll keeps extending to this point while the view scrolls beneath it.
    m_dragPos = event->localPos();
    extendTo(m_dragPos);
    if (pastEdge() == 0)
        m_autoScroll.stop();
    else if (!m_autoScroll.isActive())
        m_autoScroll.start();
    return true;
}

void SelectionOverlay::extendTo(QPointF viewportPos)
{
    TextPosition at;
    // nearestHit lets the selection keep following a pointer that is off the pages.
    if (positionAt(nearestHit(viewportPos), &at))
        setSelection(m_anchor, at);
}

int SelectionOverlay::pastEdge() const
{
    // At the edge counts: a window filling the screen leaves the pointer
    // no room beyond it.
    const int y = int(std::floor(m_dragPos.y()));
    // y is floored to whole pixels. For a viewport 600 high, bottom is 599: y 0 gives -1, y -5
    // gives -6, y 599 gives 1, y 610 gives 12, and y 300 gives 0.
    const int bottom = m_view->viewport()->height() - 1;
    if (y <= 0)
        return y - 1;
    return y >= bottom ? y - bottom + 1 : 0;
}

// Scrolls on while the drag is held past an edge, faster the further past
// it the pointer is, and extends the selection to what comes under it.
void SelectionOverlay::autoScroll()
{
    const int past = pastEdge();
    if (!m_dragging || past == 0) {
        m_autoScroll.stop();
        return;
    }
    // The step grows by one for every kAutoScrollDistancePerStep pixels past the edge, from
    // kAutoScrollMinStep up to kAutoScrollMaxStep at most.
    const int step = std::min(tuning::kAutoScrollMinStep + std::abs(past) / tuning::kAutoScrollDistancePerStep,
                              tuning::kAutoScrollMaxStep);
    QScrollBar *bar = m_view->verticalScrollBar();
    bar->setValue(bar->value() + (past < 0 ? -step : step));
    // After scrolling, the same viewport point lies over other text, so the selection extends to
    // it.
    extendTo(m_dragPos);
}

bool SelectionOverlay::mouseRelease(QMouseEvent *event, const PageHit &)
{
    // A release of another button, or one without a drag, is left to others.
    if (!m_dragging || event->button() != Qt::LeftButton)
        return false;
    m_dragging = false;
    m_autoScroll.stop();
    // A plain click leaves anchor equal to focus, so no selectionFinished is emitted.
    if (hasSelection())
        emit selectionFinished();
    return true;
}

bool SelectionOverlay::mouseDoubleClick(QMouseEvent *event, const PageHit &hit)
{
    if (event->button() != Qt::LeftButton || !hit.isValid())
        return false;
    // The triple-click timer starts even when no word is found under the point.
    m_sinceDoubleClick.start();
    m_doubleClickPos = event->pos();
    const text::TextService::Layer layer = m_service->layer(hit.page);
    int start, end;
    // With no word found, the drag begun by the press goes on.
    if (!layer || !text::wordAt(*layer, hit.point, &start, &end))
        return false;
    // The press before the double-click started a drag; the word replaces it.
    m_dragging = false;
    setSelection(TextPosition{hit.page, start}, TextPosition{hit.page, end});
    emit selectionFinished();
    return true;
}

bool SelectionOverlay::cursorAt(const PageHit &hit, Qt::CursorShape *shape)
{
    if (!hit.isValid())
        return false;
    const text::TextService::Layer layer = m_service->layer(hit.page);
    // Only over text does the overlay choose the cursor; elsewhere it answers false.
    if (!layer || !text::isOverText(*layer, hit.point))
        return false;
    *shape = Qt::IBeamCursor;
    return true;
}

void SelectionOverlay::onPageReady(int page)
{
    // Text arriving for a page out of sight causes no repaint.
    const PageRange pages = m_view->geometry().visiblePages();
    if (page >= pages.first && page <= pages.last)
        m_view->viewport()->update();
}

} // namespace qpdf::view

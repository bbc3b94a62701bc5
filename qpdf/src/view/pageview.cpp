/*
 * A scrolling widget that shows a document's pages as a column laid out by PageLayout, painted
 * from cached images the session renders on request. The scroll bars hold the view's position in
 * document pixels. Zoom, rotation, resizes and newly read page sizes change the layout; around
 * each change an Anchor is captured and restored so the same point of a page stays under the same
 * point of the viewport. Painting asks wantedTiles for the image keys a page needs, draws what the
 * cache holds and falls back to images at another scale or of the previous document.
 * requestVisible then asks the session for what is missing. Results come back through onTileReady
 * and onTileFailed, and overlays get mouse events and paint over pages in the order they were
 * added.
 */
#include "pageview.h"

#include "fontwarmup.h"
#include "../session/scheduler.h"
#include "../session/session.h"
#include "../tuning.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace qpdf::view {

using namespace qpdf::tuning;
using render::TileKey;

namespace {

const QColor kBackground(0x80, 0x80, 0x80);

// Distance between two rects along y only; overlapping or touching rects give 0. Used to rank
// cache entries by how far they lie from the visible area.
double verticalGap(const QRectF &a, const QRectF &b)
{
    if (a.bottom() < b.top())
        return b.top() - a.bottom();
    if (b.bottom() < a.top())
        return a.top() - b.bottom();
    return 0;
}

} // namespace

PageView::PageView(session::Session *session, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_session(session)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // paintEvent fills the whole viewport with the background first, so Qt need not clear it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Images the cache drops are handed to the session's disposer.
    m_cache.setDisposer(m_session->imageDisposer());
    connect(m_session, &session::Session::tileReady, this, &PageView::onTileReady);
    connect(m_session, &session::Session::tileFailed, this, &PageView::onTileFailed);
    connect(m_session, &session::Session::pageSizesRead, this, &PageView::onPageSizesRead);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &PageView::moved);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &PageView::moved);
}

PageView::~PageView() = default;

void PageView::setDocument(const ShownDocument &document)
{
    m_documentId = document.id;
    m_previousDocumentId = 0;
    m_cache.clear();
    m_failedPages.clear();
    m_timedOutPages.clear();
    m_waitingPages.clear();
    m_message.clear();
    const QSizeF first = document.firstPageSize.isEmpty() ? QSizeF(612, 792) : document.firstPageSize;
    // An id of 0 leaves the layout with no pages.
    m_layout.reset(document.id ? document.pageCount : 0, first);
    m_session->requestTiles(session::ViewClient, {});
    // A document opens fit to width and upright, unless the host chose a zoom
    // or rotation before the first one.
    const int rotationBefore = m_layout.rotation();
    // m_hadDocument stays false until a document with a non-zero id is set. A zoom mode or
    // rotation chosen before that survives the first document and is reset for later ones.
    if (m_hadDocument) {
        m_zoomMode = ZoomMode::FitWidth;
        m_layout.setRotation(0);
    }
    m_hadDocument = m_hadDocument || document.id;
    m_history.clear();
    m_layout.setViewportWidth(viewport()->width());
    // maxScale depends on the new page count, so even a Free scale is capped here.
    m_layout.setScale(std::min(m_zoomMode == ZoomMode::Free ? m_layout.scale() : fitScale(), maxScale()));
    updateScrollBars();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    // -1 makes updateCurrentPage emit currentPageChanged even when the page number equals the
    // previous document's.
    m_currentPage = -1;
    updateCurrentPage();
    emit zoomChanged(zoom());
    if (m_layout.rotation() != rotationBefore)
        emit rotationChanged(m_layout.rotation());
    emit historyChanged();
    viewport()->update();
}

void PageView::reloadDocument(const ShownDocument &document)
{
    // With nothing shown, or nothing to show, a reload is just a fresh open.
    if (!hasDocument() || !document.id)
        return setDocument(document);
    // The anchor at the top-left corner is taken before the layout changes.
    Anchor anchor = anchorAt(QPointF(0, 0));
    QVector<QSizeF> sizes;
    for (int i = 0; i < m_layout.pageCount(); ++i)
        sizes.append(m_layout.pagePoints(i));

    m_previousDocumentId = m_documentId;
    m_documentId = document.id;
    m_failedPages.clear();
    m_timedOutPages.clear();
    m_waitingPages.clear();
    m_message.clear();
    const int count = document.pageCount;
    // Until the new sizes are read, pages keep the old ones: nothing moves
    // for the usual rebuild that changes a few words.
    m_layout.reset(count, sizes.value(0, QSizeF(612, 792)));
    m_layout.setPageSizes(0, sizes.mid(0, count));
    // The freshly read first page size overrides the old one.
    if (!document.firstPageSize.isEmpty())
        m_layout.setPageSizes(0, {document.firstPageSize});
    // Render focus moves to the new document's current page straight away.
    m_session->setFocusPage(m_documentId, std::max(0, m_currentPage));
    if (m_zoomMode != ZoomMode::Free)
        m_layout.setScale(fitScale());
    updateScrollBars();
    // A document that lost pages moves the anchor to the top of its new last page. With no pages
    // left, restore finds no page rect and does nothing.
    if (anchor.page >= count) {
        anchor.page = count - 1;
        anchor.fraction = QPointF(0, 0);
    }
    restore(anchor);
    updateCurrentPage();
    viewport()->update();
}

void PageView::setMessage(const QString &message)
{
    m_message = message;
    viewport()->update();
}

// Logical DPI over 72 points per inch; for example, 96 DPI gives about 1.333 pixels per point at
// zoom 1.
double PageView::pixelsPerPoint() const { return logicalDpiX() / 72.0; }

double PageView::zoom() const { return m_layout.scale() / pixelsPerPoint(); }

// Sums the shown heights, so rotation counts. For example, 1000 pages of 792 points cap the scale
// at 1073741823.5 / 792000, about 1355.
double PageView::maxScale() const
{
    // Keep the whole column within the scroll bars' integer range.
    double column = 0;
    for (int i = 0; i < m_layout.pageCount(); ++i)
        column += m_layout.shownPoints(i).height();
    const double byRange = column > 0 ? (INT_MAX / 2.0) / column : kMaxZoom * pixelsPerPoint();
    return std::min(kMaxZoom * pixelsPerPoint(), byRange);
}

double PageView::deviceScale() const { return m_layout.scale() * viewport()->devicePixelRatioF(); }

// A page whose longest side at device scale would pass kMaxRasterSide is rendered at the scale
// that makes that side exactly kMaxRasterSide. A zero or NaN size keeps the device scale.
double PageView::renderScale(int page) const
{
    const double scale = deviceScale();
    const QSizeF points = m_layout.pagePoints(page);
    const double longest = std::max(points.width(), points.height());
    if (!(longest > 0) || longest * scale <= kMaxRasterSide)
        return scale;
    return kMaxRasterSide / longest;
}

// Logical pixels per image pixel: normally 1 / dpr, larger by the shortfall of a reduced render
// scale. For example, device scale 4, render scale 2 and dpr 2 give 4 / 2 / 2 = 1.
double PageView::imageRatio(int page) const
{
    const double dpr = viewport()->devicePixelRatioF();
    const double scale = renderScale(page);
    return scale < deviceScale() ? deviceScale() / scale / dpr : 1 / dpr;
}

void PageView::retryPage(int page)
{
    // Only a page marked as timed out is retried; remove returns false for any other page.
    if (!m_timedOutPages.remove(page))
        return;
    m_session->retryPage(m_documentId, page);
    viewport()->update();
}

QPointF PageView::viewportCentre() const { return QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0); }

QPoint PageView::scrollOffset() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QRectF PageView::visibleDocumentRect() const { return QRectF(scrollOffset(), QSizeF(viewport()->size())); }

void PageView::scrollTo(QPointF documentPoint)
{
    // setValue clamps to the bars' ranges, so a target past either end stops there.
    horizontalScrollBar()->setValue(int(std::lround(documentPoint.x())));
    verticalScrollBar()->setValue(int(std::lround(documentPoint.y())));
}

void PageView::setZoom(double zoom, QPointF anchor)
{
    // Any explicit zoom leaves the fit modes.
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    const bool modeChanged = m_zoomMode != ZoomMode::Free;
    m_zoomMode = ZoomMode::Free;
    applyScale(zoom * pixelsPerPoint(), anchor);
    // Signals a change of mode even when applyScale found the scale unchanged and emitted nothing.
    if (modeChanged)
        emit zoomChanged(this->zoom());
}

void PageView::zoomBy(double factor, QPointF anchor) { setZoom(zoom() * factor, anchor); }

void PageView::setZoomMode(ZoomMode mode)
{
    const bool modeChanged = mode != m_zoomMode;
    m_zoomMode = mode;
    if (mode == ZoomMode::Free) {
        if (modeChanged)
            emit zoomChanged(zoom());
        return;
    }
    const double before = m_layout.scale();
    if (mode == ZoomMode::FitPage && hasDocument()) {
        // A whole page on screen is most useful starting at a page's top.
        const int page = m_currentPage;
        // Anchored at the top centre so the top of the screen stays put. For FitPage the view then
        // moves to the current page's top, margin included.
        applyScale(fitScale(), QPointF(viewport()->width() / 2.0, 0));
        const QRectF r = m_layout.pageRect(page);
        if (r.isValid())
            verticalScrollBar()->setValue(int(std::lround(r.top() - kPageMargin)));
    } else {
        applyScale(fitScale(), QPointF(viewport()->width() / 2.0, 0));
    }
    // applyScale already signalled if the scale moved; this covers a new mode at the same scale.
    if (modeChanged && m_layout.scale() == before)
        emit zoomChanged(zoom());
}

double PageView::fitScale() const { return fitScale(viewport()->size()); }

double PageView::fitScale(QSize viewportSize) const
{
    switch (m_zoomMode) {
    case ZoomMode::FitWidth: return std::min(m_layout.fitWidthScale(viewportSize.width()), maxScale());
    case ZoomMode::FitPage: return std::min(m_layout.fitPageScale(viewportSize), maxScale());
    case ZoomMode::Free: break;
    }
    return m_layout.scale();
}

void PageView::prerender(QSize viewportSize)
{
    // Works only while the view is hidden; once it is visible, painting asks for tiles itself.
    if (!hasDocument() || isVisible())
        return;
    // Lays the pages out as they will be once the viewport has that size,
    // just long enough to name the images of its first screen.
    const PageLayout shown = m_layout;
    m_layout.setViewportWidth(viewportSize.width());
    m_layout.setScale(fitScale(viewportSize));
    const QRectF area(scrollOffset(), QSizeF(viewportSize));
    QVector<TileKey> wanted;
    int first, last;
    m_layout.pagesIn(area.top(), area.bottom(), &first, &last);
    for (int page = first; page <= last; ++page)
        wantedTiles(page, area, &wanted);
    // The real layout is put back; only the list of wanted keys is kept.
    m_layout = shown;
    // One core is left to the thread that is building the window, until
    // the view first paints.
    m_session->scheduler()->setWorkerLimit(1);
    m_workersLimited = true;
    m_session->requestTiles(session::ViewClient, wanted);
}

void PageView::setRotation(int quarterTurns)
{
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == m_layout.rotation())
        return;
    // The page in the middle stays in the middle.
    const int page = m_currentPage;
    const QPointF centre = viewportCentre();
    const Anchor anchor = anchorAt(centre);
    m_layout.setRotation(quarterTurns);
    if (m_zoomMode != ZoomMode::Free)
        m_layout.setScale(fitScale());
    updateScrollBars();
    // The anchor is restored only if the centre point lay on the current page. Otherwise the
    // scroll position is left as updateScrollBars clamps it.
    if (anchor.page == page)
        restore(anchor);
    updateCurrentPage();
    viewport()->update();
    emit rotationChanged(quarterTurns);
    emit zoomChanged(zoom());
}

void PageView::setDarkMode(bool dark)
{
    if (dark == m_darkMode)
        return;
    m_darkMode = dark;
    // Images of the other mode must not stand in for these, even stretched.
    m_cache.clear();
    viewport()->update();
    emit darkModeChanged(dark);
}

ViewPosition PageView::position() const
{
    ViewPosition p;
    if (!hasDocument())
        return p;
    const QPointF topLeft = scrollOffset();
    // The offset is in points from the top-left of the page under the top edge, so it holds across
    // zooms. Above the first page's top, pageAt gives page 0 and the offset is negative.
    p.page = m_layout.pageAt(topLeft.y());
    const QRectF r = m_layout.pageRect(p.page);
    p.offset = (topLeft - r.topLeft()) / m_layout.scale();
    p.zoom = zoom();
    p.fitMode = int(m_zoomMode);
    p.rotation = m_layout.rotation();
    return p;
}

void PageView::setPosition(const ViewPosition &p)
{
    if (!hasDocument() || p.page < 0 || p.page >= m_layout.pageCount())
        return;
    // Rotation comes first because page rects and fit scales depend on it. A saved Free zoom goes
    // through setZoom; a fit mode is applied only when it differs from the current one.
    setRotation(p.rotation);
    if (ZoomMode(p.fitMode) == ZoomMode::Free)
        setZoom(p.zoom);
    else if (ZoomMode(p.fitMode) != m_zoomMode) {
        m_zoomMode = ZoomMode(p.fitMode);
        // The scroll position set just below overrides wherever this anchor leaves it.
        applyScale(fitScale(), QPointF());
        emit zoomChanged(zoom());
    }
    const QRectF r = m_layout.pageRect(p.page);
    // Converts the saved point offset back to pixels at the scale now in use.
    scrollTo(r.topLeft() + p.offset * m_layout.scale());
}

void PageView::recordJump()
{
    m_history.record(position());
    emit historyChanged();
}

void PageView::jumpTo(int page, QPointF point)
{
    if (!hasDocument() || page < 0 || page >= m_layout.pageCount())
        return;
    recordJump();
    const QRectF r = m_layout.pageRect(page);
    double x = horizontalScrollBar()->value();
    double y = r.top() - kPageMargin;
    // NaN in a coordinate means no target along that axis. With both NaN, the page's top with its
    // margin is shown at the current horizontal position.
    if (!std::isnan(point.y()) || !std::isnan(point.x())) {
        const QPointF p(std::isnan(point.x()) ? 0 : point.x(), std::isnan(point.y()) ? 0 : point.y());
        // pageToViewport answers relative to the current scroll, so adding the offset gives
        // document pixels. A NaN axis is taken as 0 only to compute the other.
        const QPointF target = pageToViewport(page, p) + QPointF(scrollOffset());
        if (!std::isnan(point.y()))
            y = target.y();
        // Sideways only when the destination is out of sight.
        if (!std::isnan(point.x()) && (target.x() < x || target.x() > x + viewport()->width()))
            x = target.x();
    }
    scrollTo(QPointF(x, y));
}

void PageView::back()
{
    const ViewPosition p = m_history.back(position());
    if (p.isValid())
        setPosition(p);
    // historyChanged is emitted even when there was nowhere to go.
    emit historyChanged();
}

void PageView::forward()
{
    const ViewPosition p = m_history.forward(position());
    if (p.isValid())
        setPosition(p);
    emit historyChanged();
}

void PageView::setBookMode(bool on)
{
    if (on == m_layout.isBookMode())
        return;
    // Uses the same anchor and restore sequence as a resize, anchored at the top-left.
    const Anchor anchor = anchorAt(QPointF(0, 0));
    m_layout.setBookMode(on);
    if (m_zoomMode != ZoomMode::Free)
        m_layout.setScale(fitScale());
    updateScrollBars();
    restore(anchor);
    updateCurrentPage();
    viewport()->update();
    emit bookModeChanged(on);
    emit zoomChanged(zoom());
}

void PageView::applyScale(double scale, QPointF anchorPos)
{
    scale = std::min(scale, maxScale());
    // With no document the scale is only stored, so a zoom chosen before opening carries into the
    // first document in Free mode.
    if (scale == m_layout.scale() || !hasDocument()) {
        if (!hasDocument())
            m_layout.setScale(scale);
        return;
    }
    const Anchor anchor = anchorAt(anchorPos);
    m_layout.setScale(scale);
    updateScrollBars();
    restore(anchor);
    viewport()->update();
    emit zoomChanged(zoom());
}

PageView::Anchor PageView::anchorAt(QPointF viewportPos) const
{
    Anchor a;
    a.viewportPos = viewportPos;
    const QPointF doc = viewportPos + QPointF(scrollOffset());
    a.page = m_layout.pageAt(doc.y());
    const QRectF r = m_layout.pageRect(a.page);
    if (r.isValid())
        a.fraction = QPointF((doc.x() - r.left()) / r.width(), (doc.y() - r.top()) / r.height());
    return a;
}

void PageView::restore(const Anchor &a)
{
    const QRectF r = m_layout.pageRect(a.page);
    if (!r.isValid())
        return;
    // The inverse of anchorAt: the same fraction of the page goes under the same viewport point,
    // subject to the scroll bars' clamping.
    const QPointF doc(r.left() + a.fraction.x() * r.width(), r.top() + a.fraction.y() * r.height());
    scrollTo(doc - a.viewportPos);
}

void PageView::updateScrollBars()
{
    // The layout's width must follow the viewport before its document size is read, since that
    // width is never less than the viewport's.
    m_layout.setViewportWidth(viewport()->width());
    const QSize doc = m_layout.documentSize().toSize();
    const QSize vp = viewport()->size();
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    // The range is the document size minus the viewport, never negative. Page steps leave
    // kPageOverlap pixels of the previous screen in view, and are at least 1.
    v->setRange(0, std::max(0, doc.height() - vp.height()));
    v->setPageStep(std::max(1, vp.height() - kPageOverlap));
    v->setSingleStep(kLineStep);
    h->setRange(0, std::max(0, doc.width() - vp.width()));
    h->setPageStep(std::max(1, vp.width() - kPageOverlap));
    h->setSingleStep(kLineStep);
}

void PageView::updateCurrentPage()
{
    // The current page is the one under the viewport's vertical middle. With no pages it is -1,
    // while the session is given page 0.
    const int page = m_layout.pageCount() ? m_layout.pageAt(verticalScrollBar()->value() + viewport()->height() / 2.0)
                                          : -1;
    if (page != m_currentPage) {
        m_currentPage = page;
        m_session->setFocusPage(m_documentId, std::max(0, page));
        emit currentPageChanged(page);
    }
}

void PageView::resizeEvent(QResizeEvent *event)
{
    // Taken before the base class handles the resize, while the scroll bars still describe the old
    // geometry.
    const Anchor anchor = anchorAt(QPointF(0, 0));
    QAbstractScrollArea::resizeEvent(event);
    if (m_zoomMode != ZoomMode::Free)
        m_layout.setScale(fitScale());
    updateScrollBars();
    restore(anchor);
    updateCurrentPage();
    // Emitted on every resize, since fit modes change the scale.
    emit zoomChanged(zoom());
}

// The pixels already on screen move with the pages, and only the strip the
// move uncovers is painted (the painter is clipped to it): a frame of steady
// scrolling costs a strip, not a screen. Notices placed in the middle of what
// is seen of a page move with the view rather than the page, so a view
// showing one is painted whole.
void PageView::scrollContentsBy(int dx, int dy)
{
    updateCurrentPage();
    QWidget *port = viewport();
    // Right-to-left layouts and views with no document are also painted whole.
    if (!hasDocument() || isRightToLeft() || showsViewAnchoredNotice()) {
        port->update();
        return;
    }
    // Moves the pixels already shown; Qt queues an update for the uncovered strip.
    port->scroll(dx, dy, port->rect());
    // The controls over the pages stay put, but their pixels moved with the
    // pages: both places are painted again.
    for (QWidget *control : port->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (control->isVisible()) {
            port->update(control->geometry());
            port->update(control->geometry().translated(dx, dy));
        }
}

bool PageView::showsViewAnchoredNotice() const
{
    // True when any visible page paints a centred notice or the reduced-resolution note, both
    // placed relative to the viewport.
    const QRectF visible = visibleDocumentRect();
    int first, last;
    m_layout.pagesIn(visible.top(), visible.bottom(), &first, &last);
    for (int page = first; page <= last; ++page)
        if (m_failedPages.contains(page) || m_timedOutPages.contains(page) || isReducedResolution(page))
            return true;
    return false;
}

void PageView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // One notch is 120 units of angle delta. Each notch multiplies the zoom by kZoomStep, so
        // two notches back give 1 / kZoomStep squared.
        const double notches = event->angleDelta().y() / 120.0;
        if (notches != 0)
            zoomBy(std::pow(kZoomStep, notches), event->position());
        event->accept();
        return;
    }
    QPoint delta = event->pixelDelta();
    if (delta.isNull())
        delta = event->angleDelta() * 3 * kLineStep / 120;
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0)
        delta = QPoint(delta.y(), 0);
    // Subtracting makes a positive delta, the wheel turned away from the user, scroll toward the
    // start.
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
    case Qt::Key_Home:
        // Home and End are recorded as jumps so back returns from them.
        recordJump();
        v->setValue(v->minimum());
        break;
    case Qt::Key_End:
        recordJump();
        v->setValue(v->maximum());
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Without Control these keys go to the base class as ordinary keys.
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

void PageView::addOverlay(PageOverlay *overlay)
{
    // Duplicates are ignored. Mouse tracking is turned on so overlays get moves with no button
    // pressed, and it stays on after removal.
    if (!m_overlays.contains(overlay))
        m_overlays.append(overlay);
    viewport()->setMouseTracking(true);
    viewport()->update();
}

void PageView::removeOverlay(PageOverlay *overlay)
{
    m_overlays.removeAll(overlay);
    viewport()->update();
}

QPointF PageView::pageToViewport(int page, QPointF p) const
{
    // Maps unrotated page points to viewport pixels: the point is turned within the page by the
    // rotation, then scaled and offset by the page's on-screen rect. For example, with one quarter
    // turn on a 600×800 page, point (0,0) lands at (800,0) times the scale, the top right of the
    // turned page.
    const QRectF target = m_layout.pageRect(page).translated(-QPointF(scrollOffset()));
    const QSizeF s = m_layout.pagePoints(page);
    QPointF turned;
    switch (m_layout.rotation()) {
    case 1: turned = QPointF(s.height() - p.y(), p.x()); break;
    case 2: turned = QPointF(s.width() - p.x(), s.height() - p.y()); break;
    case 3: turned = QPointF(p.y(), s.width() - p.x()); break;
    default: turned = p; break;
    }
    return target.topLeft() + turned * m_layout.scale();
}

QRectF PageView::pageToViewport(int page, const QRectF &rect) const
{
    // Both corners are mapped and the result normalized, because rotation can change which corner
    // is the top-left.
    return QRectF(pageToViewport(page, rect.topLeft()), pageToViewport(page, rect.bottomRight())).normalized();
}

PageHit PageView::hitTest(QPointF viewportPos) const
{
    PageHit hit;
    hit.viewportPos = viewportPos;
    if (!hasDocument())
        return hit;
    // The inverse of pageToViewport: undoes the rotation so hit.point is in unrotated page points.
    // A point in a margin or gap returns the hit with no page or point set.
    const QPointF doc = viewportPos + QPointF(scrollOffset());
    const int page = m_layout.pageAt(doc);
    const QRectF r = m_layout.pageRect(page);
    if (!r.contains(doc))
        return hit;
    const QPointF t = (doc - r.topLeft()) / m_layout.scale();
    const QSizeF s = m_layout.pagePoints(page);
    switch (m_layout.rotation()) {
    case 1: hit.point = QPointF(t.y(), s.height() - t.x()); break;
    case 2: hit.point = QPointF(s.width() - t.x(), s.height() - t.y()); break;
    case 3: hit.point = QPointF(s.width() - t.y(), t.x()); break;
    default: hit.point = t; break;
    }
    hit.page = page;
    return hit;
}

void PageView::mousePressEvent(QMouseEvent *event)
{
    const PageHit hit = hitTest(event->localPos());
    // A left click on a timed-out page retries it before any overlay sees the click.
    if (event->button() == Qt::LeftButton && m_timedOutPages.contains(hit.page)) {
        retryPage(hit.page);
        return event->accept();
    }
    for (PageOverlay *overlay : qAsConst(m_overlays))
        if (overlay->mousePress(event, hit))
            return event->accept();
    QAbstractScrollArea::mousePressEvent(event);
}

void PageView::mouseMoveEvent(QMouseEvent *event)
{
    const PageHit hit = hitTest(event->localPos());
    Qt::CursorShape shape = Qt::ArrowCursor;
    // The first overlay that sets a cursor decides it; otherwise the arrow stays.
    for (PageOverlay *overlay : qAsConst(m_overlays))
        if (overlay->cursorAt(hit, &shape))
            break;
    viewport()->setCursor(shape);
    // Overlays are offered the event in order, and the first that takes it stops the rest and the
    // base class.
    for (PageOverlay *overlay : qAsConst(m_overlays))
        if (overlay->mouseMove(event, hit))
            return event->accept();
    QAbstractScrollArea::mouseMoveEvent(event);
}

void PageView::mouseReleaseEvent(QMouseEvent *event)
{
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
    // A menu opened from the keyboard appears at the viewport's centre.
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
            // The gesture's value is the pinch's change, so 1 + value multiplies the zoom; for
            // example, 0.1 zooms in by 10%.
            zoomBy(1.0 + gesture->value(), viewport()->mapFromGlobal(gesture->globalPos()));
            return true;
        }
        if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
            // Toggles between the two fit modes; from Free it goes to fit width.
            setZoomMode(m_zoomMode == ZoomMode::FitWidth ? ZoomMode::FitPage : ZoomMode::FitWidth);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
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
    return QAbstractScrollArea::viewportEvent(event);
}

TileKey PageView::keyFor(int page, const QRect &deviceRect) const
{
    // A key names one image by document, page, quantised render scale, rotation, dark mode and its
    // rect in device pixels of the whole rendered page. If any of these changes, the key changes.
    TileKey key;
    key.document = m_documentId;
    key.page = page;
    key.scale = TileKey::quantize(renderScale(page));
    key.rotation = m_layout.rotation();
    key.dark = m_darkMode;
    key.rect = deviceRect;
    return key;
}

// The images that make up `page` where it meets `area` (document coordinates).
void PageView::wantedTiles(int page, const QRectF &area, QVector<TileKey> *out) const
{
    const QRectF pageRect = m_layout.pageRect(page);
    const QRectF part = pageRect.intersected(area);
    if (part.isEmpty())
        return;
    const double ratio = imageRatio(page);
    const QSize size = engine::deviceSize(m_layout.pagePoints(page), renderScale(page), m_layout.rotation());
    // A page small enough is one image of the whole page.
    if (qint64(size.width()) * size.height() <= kWholePageMaxPixels) {
        out->append(keyFor(page, QRect(QPoint(0, 0), size)));
        return;
    }
    // Narrow pages are cut into full-width bands holding about kTileSize squared pixels each,
    // their height rounded down to a multiple of 8 and at least kBandMinHeight. Wider pages use
    // square tiles. For example, with kTileSize 512 and width 1000, 262144 / 1000 = 262 becomes
    // 256.
    const QSize tile = size.width() <= kBandMaxWidth
                           ? QSize(size.width(), std::max(kBandMinHeight, kTileSize * kTileSize / size.width() / 8 * 8))
                           : QSize(kTileSize, kTileSize);
    // Dividing by imageRatio turns the visible part into device pixels from the page's top-left.
    const QRectF dev((part.topLeft() - pageRect.topLeft()) / ratio, part.size() / ratio);
    const int c0 = std::max(0, int(dev.left()) / tile.width());
    const int r0 = std::max(0, int(dev.top()) / tile.height());
    // The ceil minus 1 keeps a part that ends exactly on a tile boundary from pulling in the next
    // tile. The min keeps the index within the page.
    const int c1 = std::min((size.width() - 1) / tile.width(), (int(std::ceil(dev.right())) - 1) / tile.width());
    const int r1 = std::min((size.height() - 1) / tile.height(), (int(std::ceil(dev.bottom())) - 1) / tile.height());
    const QRect bounds(QPoint(0, 0), size);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            out->append(keyFor(page, QRect(QPoint(c * tile.width(), r * tile.height()), tile).intersected(bounds)));
}

void PageView::paintEvent(QPaintEvent *)
{
    // The first paint lifts the one-worker limit that prerender set.
    if (m_workersLimited) {
        m_workersLimited = false;
        m_session->scheduler()->setWorkerLimit(0);
    }
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), kBackground);
    if (!hasDocument()) {
        if (!m_message.isEmpty()) {
            painter.setPen(Qt::white);
            painter.drawText(viewport()->rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
                             m_message);
        }
        return;
    }
    const QRectF visible = visibleDocumentRect();
    const QPointF offset = scrollOffset();
    int first, last;
    m_layout.pagesIn(visible.top(), visible.bottom(), &first, &last);
    for (int page = first; page <= last; ++page) {
        const QRectF target = m_layout.pageRect(page).translated(-offset);
        const QRectF shown = target.intersected(QRectF(viewport()->rect()));
        // These sums grow until takePaintStatistics reads and resets them.
        const double area = shown.width() * shown.height();
        m_pageArea += area;
        m_blankArea += paintPage(painter, page, target);
        for (PageOverlay *overlay : qAsConst(m_overlays))
            overlay->paintPage(painter, page);
    }
    // Requests are made after painting. Once nothing on screen is missing, warmUpFontsOnce runs.
    if (requestVisible() == 0)
        warmUpFontsOnce(viewport()->font());
}

// Paints one page; answers how much of its visible area had nothing of the
// page to show yet, neither its own image nor a stand-in.
double PageView::paintPage(QPainter &painter, int page, const QRectF &target)
{
    painter.fillRect(target, m_darkMode ? Qt::black : Qt::white);
    // Notices go in the middle of what is seen of the page.
    const QRectF shown = target.intersected(QRectF(viewport()->rect()));
    if (m_failedPages.contains(page)) {
        painter.setPen(Qt::darkGray);
        painter.drawText(shown, Qt::AlignCenter | Qt::TextWordWrap, tr("This page could not be displayed"));
        return 0;
    }
    if (m_timedOutPages.contains(page)) {
        painter.setPen(Qt::darkGray);
        painter.drawText(shown, Qt::AlignCenter | Qt::TextWordWrap,
                         tr("This page took too long to display.\nClick to try again."));
        return 0;
    }
    QVector<TileKey> keys;
    wantedTiles(page, visibleDocumentRect(), &keys);
    const double ratio = imageRatio(page);
    bool complete = true;
    for (const TileKey &key : keys)
        complete = complete && m_cache.find(key);
    const bool stoodIn = !complete && paintFallback(painter, page, target);
    double blank = 0;
    for (const TileKey &key : keys) {
        const QRectF to(target.topLeft() + QPointF(key.rect.topLeft()) * ratio, QSizeF(key.rect.size()) * ratio);
        if (const QImage *image = m_cache.find(key)) {
            painter.drawImage(to, *image);
        } else if (!stoodIn) {
            const QRectF gap = to.intersected(shown);
            blank += gap.width() * gap.height();
        }
    }
    if (isReducedResolution(page))
        paintNote(painter, target, tr("Page too large: shown at reduced resolution"));
    return blank;
}

// A small note in the bottom-left corner of the page's visible part.
void PageView::paintNote(QPainter &painter, const QRectF &target, const QString &text)
{
    const QRectF shown = target.intersected(QRectF(viewport()->rect()));
    if (shown.isEmpty())
        return;
    const QFontMetrics metrics(painter.font());
    // The box sits 4 pixels in from the left, with its bottom 4 pixels above the visible bottom.
    const QRectF box(shown.left() + 4, shown.bottom() - metrics.height() - 8,
                     metrics.horizontalAdvance(text) + 8, metrics.height() + 4);
    painter.save();
    painter.fillRect(box, QColor(255, 255, 224, 230));
    painter.setPen(Qt::darkGray);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

// While the images at the current scale are missing, the page is shown from
// images at the nearest other scale, stretched: zooming never flashes blank.
// After a reload the old document's images stand in the same way.
bool PageView::paintFallback(QPainter &painter, int page, const QRectF &target)
{
    // Other scales of the current document come first. The previous document's images may stand in
    // at any scale, the current one included.
    if (paintStandIn(painter, m_documentId, page, target, true))
        return true;
    return m_previousDocumentId && paintStandIn(painter, m_previousDocumentId, page, target, false);
}

bool PageView::paintStandIn(QPainter &painter, quint64 document, int page, const QRectF &target, bool otherScale)
{
    const auto range = m_cache.pageImages(document, page, m_layout.rotation());
    const qint64 current = TileKey::quantize(renderScale(page));
    qint64 best = 0;
    for (auto it = range.first; it != range.second; ++it) {
        const qint64 s = it->first.scale;
        // Picks the cached scale nearest the current one; best stays 0 while none qualifies.
        if ((!otherScale || s != current) && (best == 0 || std::llabs(s - current) < std::llabs(best - current)))
            best = s;
    }
    if (best == 0)
        return false;
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Images at scale best are stretched by the ratio of the quantised scales; for example, images
    // at half the current scale are drawn twice as large.
    const double ratio = double(current) / double(best) * imageRatio(page);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->first.scale != best)
            continue;
        const QRectF r = it->first.rect;
        painter.drawImage(QRectF(target.topLeft() + r.topLeft() * ratio, r.size() * ratio), it->second);
    }
    painter.restore();
    return true;
}

// Asks for what the screen shows first, then for what scrolling on is likely
// to show next, below and then above.
int PageView::requestVisible()
{
    if (!hasDocument())
        return 0;
    const QRectF visible = visibleDocumentRect();
    const double h = visible.height();
    // Below is a full screen after the visible area; above is half a screen before it.
    const QRectF below(visible.left(), visible.bottom(), visible.width(), h);
    const QRectF above(visible.left(), visible.top() - h / 2, visible.width(), h / 2);
    QVector<TileKey> wanted;
    int inSight = -1;
    for (const QRectF &area : {visible, below, above}) {
        int first, last;
        m_layout.pagesIn(area.top(), area.bottom(), &first, &last);
        for (int page = first; page <= last; ++page) {
            // Pages showing a notice or waiting on a changed file are not asked for.
            if (m_failedPages.contains(page) || m_timedOutPages.contains(page) || m_waitingPages.contains(page))
                continue;
            QVector<TileKey> keys;
            wantedTiles(page, area, &keys);
            for (const TileKey &key : keys)
                if (!m_cache.find(key))
                    wanted.append(key);
        }
        // inSight counts the keys for the visible area, which come first in the list.
        if (inSight < 0)
            inSight = wanted.size();
    }
    m_session->requestTiles(session::ViewClient, wanted, inSight);
    return inSight;
}

void PageView::trimCache()
{
    const std::size_t budget = kImageBudget;
    if (m_cache.bytes() <= budget)
        return;
    const QRectF visible = visibleDocumentRect();
    m_cache.trim(budget, [&](const TileKey &key) -> double {
        // Images of another document get the largest rank. Current images rank by vertical
        // distance from the visible area. Stale ones, at another scale or rotation, are placed by
        // their whole page and rank above any current image within two screens of it.
        if (key.document != m_documentId)
            return 1e18;
        const QRectF page = m_layout.pageRect(key.page);
        const bool stale = key.scale != TileKey::quantize(renderScale(key.page)) || key.rotation != m_layout.rotation();
        const double ratio = imageRatio(key.page);
        const QRectF where = stale ? page
                                   : QRectF(page.topLeft() + QPointF(key.rect.topLeft()) * ratio,
                                            QSizeF(key.rect.size()) * ratio);
        const double distance = verticalGap(where, visible);
        if (!stale)
            return distance;
        return distance + 2 * visible.height() + 1;
    });
}

void PageView::onTileReady(int client, const TileKey &key, const QImage &image)
{
    // Images for the other colour mode are dropped, since switching mode cleared the cache.
    if (client != session::ViewClient || key.document != m_documentId || key.dark != m_darkMode)
        return;
    m_cache.insert(key, image);
    trimCache();
    // Only images at the current scale and rotation are drawn where they land, so only they
    // repaint their rect, grown by a pixel to cover rounding.
    if (key.scale == TileKey::quantize(renderScale(key.page)) && key.rotation == m_layout.rotation()) {
        const double ratio = imageRatio(key.page);
        const QRectF page = m_layout.pageRect(key.page).translated(-QPointF(scrollOffset()));
        const QRectF r(page.topLeft() + QPointF(key.rect.topLeft()) * ratio, QSizeF(key.rect.size()) * ratio);
        viewport()->update(r.toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

void PageView::onTileFailed(int client, const TileKey &key, engine::RenderStatus status)
{
    if (client != session::ViewClient || key.document != m_documentId)
        return;
    // If the file has changed since it was opened, the failure is put down to that: the page waits
    // instead of showing an error, and requestVisible skips it.
    if (m_fileIsAsOpened && !m_fileIsAsOpened())
        m_waitingPages.insert(key.page);
    else if (status == engine::RenderStatus::TimedOut)
        m_timedOutPages.insert(key.page);
    else
        m_failedPages.insert(key.page);
    viewport()->update();
}

void PageView::onPageSizesRead(session::DocumentId document, int first, const QVector<QSizeF> &sizes)
{
    if (document != m_documentId)
        return;
    const Anchor anchor = anchorAt(QPointF(0, 0));
    const bool atTop = verticalScrollBar()->value() == 0;
    // Nothing moves if no size changed.
    if (!m_layout.setPageSizes(first, sizes))
        return;
    if (m_zoomMode != ZoomMode::Free)
        m_layout.setScale(fitScale());
    updateScrollBars();
    restore(anchor);
    if (atTop) // the start of the document stays in view as sizes arrive
        verticalScrollBar()->setValue(0);
    updateCurrentPage();
    viewport()->update();
}

void PageView::takePaintStatistics(double *blankArea, double *pageArea)
{
    *blankArea = m_blankArea;
    *pageArea = m_pageArea;
    m_blankArea = m_pageArea = 0;
}

} // namespace qpdf::view

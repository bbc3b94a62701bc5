/*
 * Shows a document's pages in a scroll area whose scroll values are the top-left of the viewport
 * in the document coordinates of a PageLayout, and keeps the reader's place across every change to
 * that layout. Changes of scale, rotation, spreads, page count, page sizes and viewport size
 * follow one order: take an Anchor (a page plus a fraction of its rectangle), change the layout,
 * set the zoom mode's fitted scale again unless zoom is free, update the scroll bars, then restore
 * the anchor. The session sends tiles and page sizes by signal; the view tells it which page has
 * focus and which tiles it wants. Jumps record positions in a history that back() and forward()
 * walk.
 */
#include "pageview.h"

#include "session/scheduler.h"
#include "session/session.h"
#include "tuning.h"

#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qpdf::view {

using namespace qpdf::tuning;
using render::TileKey;

PageView::PageView(session::Session *session, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_session(session)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Qt need not clear the viewport before each paint, since the view paints all of it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_cache.setDisposer(m_session->imageDisposer());
    connect(m_session, &session::Session::tileReady, this, &PageView::onTileReady);
    connect(m_session, &session::Session::tileFailed, this, &PageView::onTileFailed);
    connect(m_session, &session::Session::pageSizesRead, this, &PageView::onPageSizesRead);
    // Any scroll, by bar, key or code, reaches moved().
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
    m_pagesCut = document.pagesCut;
    const QSizeF first = document.firstPageSize.isEmpty() ? defaultPageSize() : document.firstPageSize;
    // A document id of 0 lays out no pages, whatever its page count says.
    m_layout.reset(document.id ? document.pageCount : 0, first);
    // An empty list withdraws the view's earlier tile wants for the old document.
    m_session->requestTiles(session::ViewClient, {});
    // A document opens fit to width and upright, unless the host chose a zoom
    // or rotation before the first one.
    const int rotationBefore = m_layout.rotation();
    // m_hadDocument is false until a document with an id has been shown, so a zoom mode or
    // rotation the host set before then is kept.
    if (m_hadDocument) {
        m_zoom.setMode(ZoomMode::FitWidth);
        m_layout.setRotation(0);
    }
    m_hadDocument = m_hadDocument || document.id;
    m_history.clear();
    setPageLabels({});
    m_layout.setViewportWidth(viewport()->width());
    // With free zoom the scale the view already had is kept; either way it never exceeds
    // maxScale().
    m_layout.setScale(std::min(m_zoom.isFree() ? m_layout.scale() : fitScale(), maxScale()));
    updateScrollBars();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    // -1 makes updateCurrentPage() see a change and emit even when the new current page is 0.
    m_currentPage = -1;
    updateCurrentPage();
    emit zoomChanged(zoom());
    // Only the reset to upright above can change the rotation here.
    if (m_layout.rotation() != rotationBefore)
        emit rotationChanged(m_layout.rotation());
    emit historyChanged();
    viewport()->update();
}

void PageView::setPagesCut(bool cut)
{
    if (cut == m_pagesCut)
        return;
    m_pagesCut = cut;
    emit pageCountChanged(pageCount());
}

QString PageView::pageCountText() const
{
    // With 500 pages read and the rest cut off, the text is "500+".
    return m_pagesCut ? tr("%1+").arg(pageCount()) : QString::number(pageCount());
}

void PageView::reloadDocument(const ShownDocument &document)
{
    // With nothing shown, or nothing to show, a reload is the same as opening.
    if (!hasDocument() || !document.id)
        return setDocument(document);
    // The viewport's top-left corner is the place kept across the reload.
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
    m_pagesCut = document.pagesCut;
    const int count = document.pageCount;
    // Until the new sizes are read, pages keep the old ones: nothing moves
    // for the usual rebuild that changes a few words.
    m_layout.reset(count, sizes.value(0, defaultPageSize()));
    // Old sizes cover the pages both versions have; pages past the old count keep the provisional
    // size, the old first page's. From 10 pages to 12, pages 10 and 11 take page 0's old size.
    m_layout.setPageSizes(0, sizes.mid(0, count));
    if (!document.firstPageSize.isEmpty())
        m_layout.setPageSizes(0, {document.firstPageSize});
    // m_currentPage is -1 when no page was current; the session is then given page 0.
    m_session->setFocusPage(m_documentId, std::max(0, m_currentPage));
    refitKeeping(anchor);
    updateCurrentPage();
    viewport()->update();
}

// After the pages changed: the zoom mode's scale again, and the place in
// `anchor` (or the top of the last page, when its page has gone).
void PageView::refitKeeping(Anchor anchor)
{
    if (!m_zoom.isFree())
        m_layout.setScale(fitScale());
    updateScrollBars();
    // When the page count shrank past the anchored page, e.g. the anchor on page 40 and 30 pages
    // now, the view goes to the top of page 29.
    if (anchor.page >= m_layout.pageCount()) {
        anchor.page = m_layout.pageCount() - 1;
        anchor.fraction = QPointF(0, 0);
    }
    restore(anchor);
}

void PageView::setPageCount(int count)
{
    // Zero or negative counts and unchanged counts are ignored.
    if (!hasDocument() || count <= 0 || count == m_layout.pageCount())
        return;
    Anchor anchor = anchorAt(QPointF(0, 0));
    const bool atTop = verticalScrollBar()->value() == 0;
    m_layout.setPageCount(count);
    refitKeeping(anchor);
    // A view at the very top stays there, rather than at the anchored point within the first page.
    if (atTop)
        verticalScrollBar()->setValue(0);
    updateCurrentPage();
    emit pageCountChanged(count);
    viewport()->update();
}

void PageView::setPageLabels(const std::vector<engine::PageLabelRange> &labels)
{
    // Labels that are just the page numbers count as none, so pageLabel() falls back to page + 1
    // and setting them again emits nothing.
    std::vector<engine::PageLabelRange> shown = engine::labelsAreNumbers(labels) ? std::vector<engine::PageLabelRange>() : labels;
    if (shown == m_pageLabels)
        return;
    m_pageLabels = std::move(shown);
    emit pageLabelsChanged();
}

QString PageView::pageLabel(int page) const
{
    return m_pageLabels.empty() ? QString::number(page + 1) : engine::pageLabel(m_pageLabels, page);
}

int PageView::pageNamed(const QString &text, bool *outside) const
{
    if (outside)
        *outside = false;
    const int count = pageCount();
    // A label is tried first, so a label that reads like a number names its labelled page.
    const int labelled = engine::pageForLabel(m_pageLabels, count, text);
    if (labelled >= 0)
        return labelled;
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (!ok || count <= 0)
        return -1;
    if (outside)
        *outside = number < 1 || number > count;
    // Numbers are clamped: with 12 pages, "0" gives page 0 and "15" gives page 11, both with
    // `outside` set; text that is not a number gives -1.
    return std::clamp(number, 1, count) - 1;
}

void PageView::setMessage(const QString &message)
{
    m_message = message;
    viewport()->update();
}

// A point is 1/72 inch: at 96 logical dpi a point is 1.333 pixels, so zoom 1.0 shows a page at its
// printed size.
double PageView::pixelsPerPoint() const { return logicalDpiX() / 72.0; }

double PageView::zoom() const { return m_layout.scale() / pixelsPerPoint(); }

double PageView::maxScale() const { return ZoomPolicy::maxScale(m_layout, pixelsPerPoint()); }

PageGeometry PageView::geometry() const
{
    return PageGeometry(m_layout, viewport()->devicePixelRatioF(), scrollOffset(), QSizeF(viewport()->size()));
}

TileRequest PageView::tileRequest() const
{
    TileRequest request;
    request.document = m_documentId;
    request.dark = m_darkMode;
    return request;
}

void PageView::retryPage(int page)
{
    // Only pages that timed out are retried; for any other page nothing happens.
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

QRectF PageView::visibleDocumentRect() const { return geometry().visibleRect(); }

void PageView::scrollTo(QPointF documentPoint)
{
    // Scroll bars clamp their values to their range, so a point past the end scrolls only as far
    // as the document goes.
    horizontalScrollBar()->setValue(int(std::lround(documentPoint.x())));
    verticalScrollBar()->setValue(int(std::lround(documentPoint.y())));
}

void PageView::setZoom(double zoom, QPointF anchor)
{
    zoom = ZoomPolicy::clampZoom(zoom);
    const bool modeChanged = !m_zoom.isFree();
    m_zoom.setMode(ZoomMode::Free);
    applyScale(zoom * pixelsPerPoint(), anchor);
    // applyScale() emits when the scale changes; this emits as well so that a switch to free zoom
    // alone is heard.
    if (modeChanged)
        emit zoomChanged(this->zoom());
}

void PageView::zoomBy(double factor, QPointF anchor) { setZoom(zoom() * factor, anchor); }

void PageView::setZoomMode(ZoomMode mode)
{
    const bool modeChanged = mode != m_zoom.mode();
    m_zoom.setMode(mode);
    if (mode == ZoomMode::Free) {
        if (modeChanged)
            emit zoomChanged(zoom());
        return;
    }
    const double before = m_layout.scale();
    if (mode == ZoomMode::FitPage && hasDocument()) {
        // A whole page on screen is most useful starting at a page's top.
        const int page = m_currentPage;
        applyScale(fitScale(), QPointF(viewport()->width() / 2.0, 0));
        const QRectF r = m_layout.pageRect(page);
        // An invalid rectangle here means no page was current, and the view is left where
        // applyScale() put it.
        if (r.isValid())
            verticalScrollBar()->setValue(int(std::lround(r.top() - kPageMargin)));
    } else {
        applyScale(fitScale(), QPointF(viewport()->width() / 2.0, 0));
    }
    // applyScale() emits only when the scale changed, so a change of mode alone is announced here.
    if (modeChanged && m_layout.scale() == before)
        emit zoomChanged(zoom());
}

double PageView::fitScale() const { return fitScale(viewport()->size()); }

double PageView::fitScale(QSize viewportSize) const
{
    return m_zoom.fitScale(m_layout, viewportSize, pixelsPerPoint());
}

void PageView::prerender(QSize viewportSize)
{
    // Works only while the view is hidden and has a document; once shown, painting asks for tiles
    // itself.
    if (!hasDocument() || isVisible())
        return;
    // Lays the pages out as they will be once the viewport has that size,
    // just long enough to name the images of its first screen.
    const PageLayout shown = m_layout;
    m_layout.setViewportWidth(viewportSize.width());
    m_layout.setScale(fitScale(viewportSize));
    const PageGeometry foreseen(m_layout, viewport()->devicePixelRatioF(), scrollOffset(), QSizeF(viewportSize));
    const QVector<TileKey> wanted = tilesIn(foreseen, foreseen.visibleRect(), tileRequest());
    // The real layout is put back whole, so the foreseen scale and width leave no trace.
    m_layout = shown;
    // One core is left to the thread that is building the window, until
    // the view first paints.
    // A window that is polished but never painted (one started minimized)
    // gets all of them back all the same.
    m_session->scheduler()->setWorkerLimit(1);
    m_workersLimited = true;
    QTimer::singleShot(tuning::kFirstPaintHold, this, &PageView::liftWorkerLimit);
    m_session->requestTiles(session::ViewClient, wanted);
}

void PageView::liftWorkerLimit()
{
    // The flag makes any call after the first do nothing.
    if (!m_workersLimited)
        return;
    m_workersLimited = false;
    m_session->scheduler()->setWorkerLimit(0);
}

void PageView::setRotation(int quarterTurns)
{
    // Any number of turns maps into 0..3: -1 becomes 3 and 5 becomes 1.
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == m_layout.rotation())
        return;
    // The point of the page in the middle stays in the middle, turned with
    // the page; the top of the document stays at the top.
    const int page = m_currentPage;
    const bool atTop = verticalScrollBar()->value() == 0;
    Anchor anchor = anchorAt(viewportCentre());
    for (int turn = (quarterTurns - m_layout.rotation() + 4) % 4; turn > 0; --turn)
        anchor.fraction = QPointF(1 - anchor.fraction.y(), anchor.fraction.x());
    m_layout.setRotation(quarterTurns);
    if (!m_zoom.isFree())
        m_layout.setScale(fitScale());
    updateScrollBars();
    // The place is restored only when the page at the centre is the current page as last recorded.
    if (anchor.page == page)
        restore(anchor);
    if (atTop)
        verticalScrollBar()->setValue(0);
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
    p.page = m_layout.pageAt(topLeft.y());
    const QRectF r = m_layout.pageRect(p.page);
    // The offset is kept in points, so it holds at any zoom: scroll y 1250, page top 1200, scale 2
    // gives 25 points.
    p.offset = (topLeft - r.topLeft()) / m_layout.scale();
    p.zoom = zoom();
    p.fitMode = int(m_zoom.mode());
    p.rotation = m_layout.rotation();
    return p;
}

void PageView::setPosition(const ViewPosition &p)
{
    // A page outside the document rejects the whole position, rotation and zoom included.
    if (!hasDocument() || p.page < 0 || p.page >= m_layout.pageCount())
        return;
    // Rotation and zoom go first, since both move the page rectangle the offset is measured from.
    setRotation(p.rotation);
    if (ZoomMode(p.fitMode) == ZoomMode::Free)
        setZoom(p.zoom);
    else if (ZoomMode(p.fitMode) != m_zoom.mode()) {
        m_zoom.setMode(ZoomMode(p.fitMode));
        applyScale(fitScale(), QPointF());
        emit zoomChanged(zoom());
    }
    const QRectF r = m_layout.pageRect(p.page);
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
    // The place before the jump is what back() returns to.
    recordJump();
    const QRectF r = m_layout.pageRect(page);
    double x = horizontalScrollBar()->value();
    double y = r.top() - kPageMargin;
    // A NaN coordinate means the target gives none; with both NaN the view goes to the page's top
    // less the margin, sideways unchanged.
    if (!std::isnan(point.y()) || !std::isnan(point.x())) {
        // A missing coordinate stands at 0 only so the other can be mapped.
        const QPointF p(std::isnan(point.x()) ? 0 : point.x(), std::isnan(point.y()) ? 0 : point.y());
        // The viewport point plus the scroll offset gives document coordinates.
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
    // The current position goes with the request so the history can hold it.
    const ViewPosition p = m_history.back(position());
    if (p.isValid())
        setPosition(p);
    emit historyChanged();
}

void PageView::forward()
{
    const ViewPosition p = m_history.forward(position());
    if (p.isValid())
        setPosition(p);
    emit historyChanged();
}

void PageView::setSpreadsMode(PageLayout::Spreads spreads, bool on)
{
    // Turning off a mode that is not the current one does nothing: switching Pairs off while in
    // Book leaves Book.
    if (!on && m_layout.spreads() != spreads)
        return;
    if (!on)
        spreads = PageLayout::Spreads::None;
    if (spreads == m_layout.spreads())
        return;
    // The old flags let only the signals whose state changed be emitted.
    const bool book = isBookMode(), pairs = isTwoPageMode();
    const Anchor anchor = anchorAt(QPointF(0, 0));
    m_layout.setSpreads(spreads);
    if (!m_zoom.isFree())
        m_layout.setScale(fitScale());
    updateScrollBars();
    restore(anchor);
    updateCurrentPage();
    viewport()->update();
    if (book != isBookMode())
        emit bookModeChanged(isBookMode());
    if (pairs != isTwoPageMode())
        emit twoPageModeChanged(isTwoPageMode());
    emit zoomChanged(zoom());
}

void PageView::applyScale(double scale, QPointF anchorPos)
{
    scale = std::min(scale, maxScale());
    // Without a document the scale is just stored, so a zoom set before opening still applies;
    // with one, an unchanged scale does nothing.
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
    const QPointF doc(r.left() + a.fraction.x() * r.width(), r.top() + a.fraction.y() * r.height());
    // Scrolls so the same page point is under the same viewport position as when anchored.
    scrollTo(doc - a.viewportPos);
}

void PageView::updateScrollBars()
{
    // The layout is given the width first, since where pages sit sideways depends on it.
    m_layout.setViewportWidth(viewport()->width());
    const QSize doc = m_layout.documentSize().toSize();
    const QSize vp = viewport()->size();
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    // The range is the part of the document that does not fit, never negative: document 5000 high
    // in an 800 viewport gives 0..4200.
    v->setRange(0, std::max(0, doc.height() - vp.height()));
    // A page step leaves kPageOverlap pixels of the previous screen in view, and is at least 1.
    v->setPageStep(std::max(1, vp.height() - kPageOverlap));
    v->setSingleStep(kLineStep);
    h->setRange(0, std::max(0, doc.width() - vp.width()));
    h->setPageStep(std::max(1, vp.width() - kPageOverlap));
    h->setSingleStep(kLineStep);
}

void PageView::updateCurrentPage()
{
    // The current page is the one at the viewport's vertical middle, or -1 with no pages.
    const int page = m_layout.pageCount() ? m_layout.pageAt(verticalScrollBar()->value() + viewport()->height() / 2.0)
                                          : -1;
    if (page != m_currentPage) {
        m_currentPage = page;
        // The session and listeners hear only when the page changed.
        m_session->setFocusPage(m_documentId, std::max(0, page));
        emit currentPageChanged(page);
    }
}

void PageView::resizeEvent(QResizeEvent *event)
{
    // The top-left corner is anchored because its document point depends only on the scroll
    // offset, not on the viewport's size.
    const Anchor anchor = anchorAt(QPointF(0, 0));
    QAbstractScrollArea::resizeEvent(event);
    if (!m_zoom.isFree())
        m_layout.setScale(fitScale());
    updateScrollBars();
    restore(anchor);
    updateCurrentPage();
    emit zoomChanged(zoom());
}

void PageView::addOverlay(PageOverlay *overlay)
{
    // Adding an overlay twice leaves one entry, asked once per event.
    if (!m_overlays.contains(overlay))
        m_overlays.append(overlay);
    // Mouse tracking sends moves without a button held, which overlays need for cursor shapes.
    viewport()->setMouseTracking(true);
    viewport()->update();
}

void PageView::removeOverlay(PageOverlay *overlay)
{
    m_overlays.removeAll(overlay);
    viewport()->update();
}

PageHit PageView::hitTest(QPointF viewportPos) const
{
    if (!hasDocument()) {
        PageHit hit;
        hit.viewportPos = viewportPos;
        return hit;
    }
    return geometry().hitTest(viewportPos);
}

void PageView::onPageSizesRead(session::DocumentId document, int first, const QVector<QSizeF> &sizes)
{
    // Sizes of any other document, such as one just replaced, are ignored.
    if (document != m_documentId)
        return;
    const Anchor anchor = anchorAt(QPointF(0, 0));
    const bool atTop = verticalScrollBar()->value() == 0;
    // When no size changed, nothing is laid out or scrolled again.
    if (!m_layout.setPageSizes(first, sizes))
        return;
    if (!m_zoom.isFree())
        m_layout.setScale(fitScale());
    updateScrollBars();
    restore(anchor);
    // The start of the document stays in view as sizes arrive.
    if (atTop) // the start of the document stays in view as sizes arrive
        verticalScrollBar()->setValue(0);
    updateCurrentPage();
    viewport()->update();
}

} // namespace qpdf::view

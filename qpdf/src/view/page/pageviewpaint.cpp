// PageView's painting: pages from their images or stand-ins, notices, and the
// requests for what is missing; the cache of images kept near the view.
#include "pageview.h"

#include "session/scheduler.h"
#include "session/session.h"
#include "tuning.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace qpdf::view {

using namespace qpdf::tuning;
using render::TileKey;

namespace {

const QColor kBackground(0x80, 0x80, 0x80);

double verticalGap(const QRectF &a, const QRectF &b)
{
    if (a.bottom() < b.top())
        return b.top() - a.bottom();
    if (b.bottom() < a.top())
        return a.top() - b.bottom();
    return 0;
}

} // namespace

// The pixels already on screen move with the pages, and only the strip the
// move uncovers is painted (the painter is clipped to it): a frame of steady
// scrolling costs a strip, not a screen. Notices placed in the middle of what
// is seen of a page move with the view rather than the page, so a view
// showing one is painted whole.
void PageView::scrollContentsBy(int dx, int dy)
{
    updateCurrentPage();
    QWidget *port = viewport();
    if (!hasDocument() || isRightToLeft() || showsViewAnchoredNotice()) {
        port->update();
        return;
    }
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
    const PageGeometry g = geometry();
    const PageRange pages = g.visiblePages();
    for (int page = pages.first; page <= pages.last; ++page)
        if (m_failedPages.contains(page) || m_timedOutPages.contains(page) || g.isReducedResolution(page))
            return true;
    return false;
}

TileKey PageView::keyFor(int page, const QRect &deviceRect) const
{
    return geometry().keyFor(m_documentId, m_darkMode, page, deviceRect);
}

void PageView::paintEvent(QPaintEvent *)
{
    liftWorkerLimit();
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
    const QPointF offset = scrollOffset();
    const PageRange pages = geometry().visiblePages();
    for (int page = pages.first; page <= pages.last; ++page) {
        const QRectF target = m_layout.pageRect(page).translated(-offset);
        const QRectF shown = target.intersected(QRectF(viewport()->rect()));
        const double area = shown.width() * shown.height();
        m_pageArea += area;
        m_blankArea += paintPage(painter, page, target);
        for (PageOverlay *overlay : qAsConst(m_overlays))
            overlay->paintPage(painter, page);
    }
    requestVisible();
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
    const PageGeometry g = geometry();
    const QVector<TileKey> keys = tilesOf(g, page, g.visibleRect(), tileRequest());
    const double ratio = g.imageRatio(page);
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
    if (g.isReducedResolution(page))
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
        if ((!otherScale || s != current) && (best == 0 || std::llabs(s - current) < std::llabs(best - current)))
            best = s;
    }
    if (best == 0)
        return false;
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double ratio = double(current) / double(best) * geometry().imageRatio(page);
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
void PageView::requestVisible()
{
    if (!hasDocument())
        return;
    const TilePlan plan = planTiles(
        geometry(), tileRequest(),
        [this](int page) {
            return m_failedPages.contains(page) || m_timedOutPages.contains(page) || m_waitingPages.contains(page);
        },
        [this](const TileKey &key) { return m_cache.find(key) != nullptr; });
    m_session->requestTiles(session::ViewClient, plan.keys, plan.inSight);
}

void PageView::trimCache()
{
    const std::size_t budget = kImageBudget;
    if (m_cache.bytes() <= budget)
        return;
    const PageGeometry g = geometry();
    const QRectF visible = g.visibleRect();
    m_cache.trim(budget, [&](const TileKey &key) -> double {
        if (key.document != m_documentId)
            return 1e18;
        const bool stale = !g.isCurrent(key);
        const QRectF where = stale ? m_layout.pageRect(key.page) : g.tileRect(key);
        const double distance = verticalGap(where, visible);
        if (!stale)
            return distance;
        return distance + 2 * visible.height() + 1;
    });
}

void PageView::onTileReady(int client, const TileKey &key, const QImage &image)
{
    if (client != session::ViewClient || key.document != m_documentId || key.dark != m_darkMode)
        return;
    m_cache.insert(key, image);
    trimCache();
    const PageGeometry g = geometry();
    if (g.isCurrent(key)) {
        const QRectF r = g.tileRect(key).translated(-QPointF(scrollOffset()));
        viewport()->update(r.toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

void PageView::onTileFailed(int client, const TileKey &key, engine::RenderStatus status)
{
    if (client != session::ViewClient || key.document != m_documentId)
        return;
    if (m_fileIsAsOpened && !m_fileIsAsOpened())
        m_waitingPages.insert(key.page);
    else if (status == engine::RenderStatus::TimedOut)
        m_timedOutPages.insert(key.page);
    else
        m_failedPages.insert(key.page);
    viewport()->update();
}

void PageView::takePaintStatistics(double *blankArea, double *pageArea)
{
    *blankArea = m_blankArea;
    *pageArea = m_pageArea;
    m_blankArea = m_pageArea = 0;
}

} // namespace qpdf::view

/*
 * Keeps each page's search matches in a hash and the current match separately, and repaints the
 * viewport only when a changed page is in sight. Matches are filled with a Multiply blend, so the
 * text beneath them darkens instead of being covered. The current match is skipped among its
 * page's matches and is painted afterwards in its own colour with an outline. Whenever a page with
 * no matches stored is painted, the hook is told, so the caller can supply that page's matches
 * later.
 */
#include "searchoverlay.h"

#include "view/page/pageview.h"

#include <QPainter>

namespace qpdf::view {
namespace {

// Translucent, so that the text under a highlight stays readable.
const QColor kMatchColour(255, 210, 0, 100);
const QColor kCurrentColour(255, 120, 0, 150);
const QColor kCurrentOutline(200, 70, 0);

} // namespace

SearchOverlay::SearchOverlay(PageView *view)
    : m_view(view)
{
}

void SearchOverlay::clear()
{
    // Nothing to clear, so no repaint is needed.
    if (m_matches.isEmpty() && m_current.page < 0)
        return;
    m_matches.clear();
    m_current = text::TextMatch();
    m_view->viewport()->update();
}

void SearchOverlay::setMatches(int page, const QVector<text::TextMatch> &matches)
{
    // An empty result for a page with no entry is not stored, so that page keeps calling the hook
    // when painted. An empty list for a page that had matches replaces them.
    if (matches.isEmpty() && !m_matches.contains(page))
        return;
    m_matches.insert(page, matches);
    updatePage(page);
}

void SearchOverlay::removeMatches(int page)
{
    if (m_matches.remove(page))
        updatePage(page);
}

void SearchOverlay::setCurrent(const text::TextMatch &match)
{
    const int old = m_current.page;
    m_current = match;
    // Both the page losing the current match and the page gaining it repaint. updatePage ignores
    // -1, as when nothing was current before.
    updatePage(old);
    updatePage(match.page);
}

void SearchOverlay::updatePage(int page)
{
    if (page < 0)
        return;
    // The whole viewport repaints, but only when the page is in sight; a change off screen shows
    // once that page is scrolled to.
    const PageRange pages = m_view->geometry().visiblePages();
    if (page >= pages.first && page <= pages.last)
        m_view->viewport()->update();
}

void SearchOverlay::paintPage(QPainter &painter, int page)
{
    const auto it = m_matches.constFind(page);
    // The hook fires on every paint of such a page, repaints included.
    if (it == m_matches.constEnd() && m_pageShown)
        m_pageShown(page);
    // Nothing to draw unless the page has matches or holds the current match.
    if (it == m_matches.constEnd() && m_current.page != page)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    if (it != m_matches.constEnd()) {
        for (const text::TextMatch &m : *it) {
            // The current match is drawn below in its own colour; filling it here as well would
            // darken it twice under Multiply.
            if (page == m_current.page && m.start == m_current.start && m.end == m_current.end)
                continue;
            for (const QRectF &r : m.rects)
                painter.fillRect(m_view->pageToViewport(page, r), kMatchColour);
        }
    }
    if (m_current.page == page) {
        for (const QRectF &r : m_current.rects)
            painter.fillRect(m_view->pageToViewport(page, r), kCurrentColour);
        // The outline is drawn over the page rather than multiplied, so it keeps its colour. Each
        // rectangle grows by a pixel on every side, so the outline sits just outside the fill.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(kCurrentOutline, 1));
        painter.setBrush(Qt::NoBrush);
        for (const QRectF &r : m_current.rects)
            painter.drawRect(m_view->pageToViewport(page, r).adjusted(-1, -1, 1, 1));
    }
    painter.restore();
}

} // namespace qpdf::view

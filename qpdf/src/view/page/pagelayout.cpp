/*
 * Lays pages out in document coordinates, at m_scale logical pixels per point, either as one
 * centred column or as two-page spreads. Page sizes are kept in points, together with counts of
 * each width and height, so the largest size and the sums follow changes without a rescan. In a
 * column, the tops are worked out lazily: m_validTops counts the valid prefix, size changes lower
 * it, and pageRect, rowTop and pageAt extend it on demand, while updateExtent sizes the document
 * without the tops. Spreads work out every row and page rectangle at once in relayoutBook.
 */
#include "pagelayout.h"

#include "tuning.h"

#include <algorithm>

namespace qpdf::view {

using namespace qpdf::tuning;

void PageLayout::reset(int pageCount, QSizeF provisionalPoints)
{
    // No document has more pages than the engine reads (a count from
    // anywhere else is cut to it rather than allocated for).
    const int n = std::clamp(pageCount, 0, tuning::kMaxPages);
    // Every page starts at the provisional size until setPageSizes gives it its own.
    m_points = QVector<QSizeF>(n, provisionalPoints);
    m_widths.clear();
    m_heights.clear();
    m_sumWidths = m_sumHeights = 0;
    if (n) {
        m_widths[provisionalPoints.width()] = n;
        m_heights[provisionalPoints.height()] = n;
        m_sumWidths = n * provisionalPoints.width();
        m_sumHeights = n * provisionalPoints.height();
    }
    relayout();
}

void PageLayout::account(QSizeF points, int sign)
{
    m_sumWidths += sign * points.width();
    m_sumHeights += sign * points.height();
    // A size whose count falls to zero is erased, so the last key stays the largest size still in
    // use. For example, with widths {595: 2, 842: 1}, removing an 842-wide page leaves 595 as the
    // widest.
    for (auto [counts, key] : {std::make_pair(&m_widths, points.width()), std::make_pair(&m_heights, points.height())}) {
        int &count = (*counts)[key];
        count += sign;
        if (count <= 0)
            counts->erase(key);
    }
}

void PageLayout::setPageCount(int pageCount)
{
    // New pages take page 0's size, or the default size when there were no pages.
    const QSizeF provisional = m_points.value(0, defaultPageSize());
    const int before = m_points.size();
    const int count = std::clamp(pageCount, 0, tuning::kMaxPages);
    // Pages being cut are taken out of the counts and sums before the resize drops them.
    for (int i = count; i < before; ++i)
        account(m_points[i], -1);
    m_points.resize(count);
    for (int i = before; i < m_points.size(); ++i) {
        m_points[i] = provisional;
        account(provisional, 1);
    }
    // Tops stay valid only for pages that still exist.
    m_validTops = std::min(m_validTops, int(m_points.size()));
    // Book mode works out everything again, including its row count.
    if (m_bookMode)
        return relayoutBook();
    m_tops.resize(m_points.size());
    updateExtent();
}

bool PageLayout::setPageSizes(int first, const QVector<QSizeF> &points)
{
    bool changed = false;
    for (int i = 0; i < points.size(); ++i) {
        const int page = first + i;
        // Pages out of range and empty sizes are skipped.
        if (page < 0 || page >= m_points.size() || points[i].isEmpty())
            continue;
        if (m_points[page] != points[i]) {
            account(m_points[page], -1);
            m_points[page] = points[i];
            account(points[i], 1);
            // The pages below it move; its own top stays.
            m_validTops = std::min(m_validTops, page + 1);
            changed = true;
        }
    }
    if (!changed)
        return false;
    if (m_bookMode)
        relayoutBook();
    else
        updateExtent();
    // True only when some page's size actually changed.
    return true;
}

QSizeF PageLayout::shownPoints(int page) const
{
    const QSizeF s = m_points.value(page);
    // Odd quarter turns swap width and height.
    return m_rotation % 2 ? s.transposed() : s;
}

void PageLayout::setScale(double pixelsPerPoint)
{
    if (pixelsPerPoint == m_scale)
        return;
    m_scale = pixelsPerPoint;
    relayout();
}

void PageLayout::setRotation(int quarterTurns)
{
    // Brings any integer into 0..3: -1 becomes 3, and 5 becomes 1.
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == m_rotation)
        return;
    m_rotation = quarterTurns;
    relayout();
}

void PageLayout::setViewportWidth(int width)
{
    if (width == m_viewportWidth)
        return;
    m_viewportWidth = width;
    relayout();
}

void PageLayout::setSpreads(Spreads spreads)
{
    if (spreads == m_spreads)
        return;
    m_spreads = spreads;
    // Any spread setting other than None uses the book layout.
    m_bookMode = spreads != Spreads::None;
    relayout();
}

void PageLayout::relayout()
{
    if (m_bookMode)
        return relayoutBook();
    m_bookRects.clear();
    m_tops.resize(m_points.size());
    // Zoom, rotation and width all move every top, so none stays valid.
    m_validTops = 0;
    updateExtent();
}

void PageLayout::updateExtent()
{
    const int n = m_points.size();
    // The largest width and the largest height may come from different pages.
    const QSizeF largest = n ? QSizeF(m_widths.rbegin()->first, m_heights.rbegin()->first) : QSizeF();
    m_maxShown = m_rotation % 2 ? largest.transposed() : largest;
    // Margins above and below, the pages' heights at scale, and n − 1 gaps between them; three
    // pages have two gaps.
    const double height = n ? 2 * kPageMargin + columnPoints() * m_scale + double(n - 1) * kPageGap : 0;
    // The document is never narrower than the viewport, so pages centre in a wide window.
    const double width = std::max<double>(m_viewportWidth, m_maxShown.width() * m_scale + 2 * kPageMargin);
    m_documentSize = QSizeF(width, height);
}

void PageLayout::ensureTops(int count) const
{
    count = std::min(count, int(m_tops.size()));
    // Each top is the previous top, plus the previous page's shown height at scale, plus the gap;
    // the first top is the margin. A first page 800 points high at scale 1 puts the second top at
    // margin + 800 + gap.
    for (int i = m_validTops; i < count; ++i)
        m_tops[i] = i ? m_tops[i - 1] + shownPoints(i - 1).height() * m_scale + kPageGap : kPageMargin;
    m_validTops = std::max(m_validTops, count);
}

void PageLayout::ensureTopsPast(double y) const
{
    const int n = m_tops.size();
    // Tops are worked out 256 at a time until the last valid one lies below y or all of them are
    // done.
    while (m_validTops < n && (m_validTops == 0 || m_tops[m_validTops - 1] <= y))
        ensureTops(std::min(n, m_validTops + 256));
}

// Rows of two pages meeting at the spine in the middle of the document (as a
// book: the cover alone on its right), each page centred vertically in its
// row.
void PageLayout::relayoutBook()
{
    const bool book = m_spreads == Spreads::Book;
    const int n = m_points.size();
    // Four pages give 3 rows in a book and 2 otherwise; five pages give 3 rows either way.
    const int rows = n ? (book ? n / 2 + 1 : (n + 1) / 2) : 0;
    m_tops.resize(rows);
    m_bookRects.resize(n);
    m_maxShown = QSizeF();
    for (int i = 0; i < n; ++i)
        m_maxShown = m_maxShown.expandedTo(shownPoints(i));
    // Wide enough for two of the widest pages, the gap between them and both margins.
    const double width = std::max<double>(m_viewportWidth, 2 * m_maxShown.width() * m_scale + kPageGap
                                                               + 2 * kPageMargin);
    const double spine = width / 2;
    double y = kPageMargin;
    for (int row = 0; row < rows; ++row) {
        const int first = firstOfRow(row);
        // In a book, the first row holds only the cover. Every other row holds two pages, with
        // fewer on a short final row.
        const int last = std::min(n - 1, book && row == 0 ? 0 : first + 1);
        double height = 0;
        for (int i = first; i <= last; ++i)
            height = std::max(height, shownPoints(i).height() * m_scale);
        for (int i = first; i <= last; ++i) {
            const QSizeF s = shownPoints(i) * m_scale;
            // In a book, the cover and every odd-numbered page after it.
            const bool right = book ? i % 2 == 0 : i % 2 == 1;
            // Right pages start half a gap to the right of the spine; left pages end half a gap to
            // the left of it.
            const double x = right ? spine + kPageGap / 2.0 : spine - kPageGap / 2.0 - s.width();
            m_bookRects[i] = QRectF(x, y + (height - s.height()) / 2, s.width(), s.height());
        }
        m_tops[row] = y;
        y += height + kPageGap;
    }
    // The last row's trailing gap is replaced by the bottom margin.
    m_documentSize = QSizeF(width, rows ? y - kPageGap + kPageMargin : 0);
}

QRectF PageLayout::pageRect(int page) const
{
    if (page < 0 || page >= m_points.size())
        return QRectF();
    if (m_bookMode)
        return m_bookRects[page];
    ensureTops(page + 1);
    const QSizeF s = shownPoints(page) * m_scale;
    // Centred across the document's width.
    return QRectF((m_documentSize.width() - s.width()) / 2, m_tops[page], s.width(), s.height());
}

int PageLayout::pageAt(double y) const
{
    if (m_tops.isEmpty())
        return -1;
    if (!m_bookMode)
        ensureTopsPast(y);
    // Tops not worked out yet are below y.
    const auto end = m_bookMode ? m_tops.end() : m_tops.begin() + m_validTops;
    auto it = std::upper_bound(m_tops.begin(), end, y);
    // upper_bound finds the first top below y, so the row before it contains y, and a y above the
    // first top maps to row 0. With tops [10, 820, 1630], a y of 900 gives row 1.
    const int row = it == m_tops.begin() ? 0 : int(it - m_tops.begin()) - 1;
    // Kept within the page count.
    return std::min(firstOfRow(row), m_points.size() - 1);
}

int PageLayout::pageAt(QPointF point) const
{
    const int page = pageAt(point.y());
    if (!m_bookMode || page < 0)
        return page;
    const int other = page + 1;
    if (other >= m_points.size() || rowOf(other) != rowOf(page))
        return page;
    // In a row of two pages, the left half of the document belongs to the first page.
    return point.x() < m_documentSize.width() / 2 ? page : other;
}

int PageLayout::stepRows(int page, int rows) const
{
    if (m_points.isEmpty())
        return -1;
    const int last = rowOf(m_points.size() - 1);
    // Stepping past either end stops at the first or the last row.
    return firstOfRow(std::clamp(rowOf(page) + rows, 0, last));
}

double PageLayout::rowTop(int page) const
{
    if (page < 0 || page >= m_points.size())
        return 0;
    // In book mode this is the row's top, not the page's own top, which may sit lower when the
    // page is centred in its row.
    if (m_bookMode)
        return m_tops[rowOf(page)];
    ensureTops(page + 1);
    return m_tops[page];
}

void PageLayout::pagesIn(double top, double bottom, int *first, int *last) const
{
    *first = 0;
    *last = -1;
    // No tops, or an inverted range, give the empty range.
    if (m_tops.isEmpty() || bottom < top)
        return;
    if (m_bookMode) {
        int a = rowOf(pageAt(top));
        const int b = rowOf(pageAt(bottom));
        double rowBottom = 0;
        // The lowest bottom among the pages of row a.
        for (int i = firstOfRow(a); i < m_points.size() && rowOf(i) == a; ++i)
            rowBottom = std::max(rowBottom, m_bookRects[i].bottom());
        if (rowBottom < top)
            ++a; // top falls in the gap below row a
        *first = std::min(firstOfRow(a), m_points.size());
        *last = std::min(firstOfRow(b + 1), m_points.size()) - 1;
        return;
    }
    int a = pageAt(top);
    // pageAt answers the page whose top is at or above `top`, so `top` may lie in the gap below
    // that page.
    if (pageRect(a).bottom() < top)
        ++a; // top falls in the gap below page a
    // The last page counted is the last one whose top is at or above `bottom`.
    const int b = pageAt(bottom);
    *first = a;
    *last = b;
}

double PageLayout::fitWidthScale(int viewportWidth) const
{
    if (m_maxShown.width() <= 0)
        return 1.0;
    if (m_bookMode) // a spread of two of the widest pages
        return std::max(1.0, double(viewportWidth - 2 * kPageMargin - kPageGap)) / (2 * m_maxShown.width());
    return std::max(1.0, double(viewportWidth - 2 * kPageMargin)) / m_maxShown.width();
}

double PageLayout::fitPageScale(QSize viewport) const
{
    if (m_maxShown.isEmpty())
        return 1.0;
    // The smaller of the width fit and the height fit wins, so the widest and the tallest shown
    // sizes both fit.
    const double w = m_bookMode ? fitWidthScale(viewport.width())
                                : std::max(1.0, double(viewport.width() - 2 * kPageMargin)) / m_maxShown.width();
    const double h = std::max(1.0, double(viewport.height() - 2 * kPageMargin)) / m_maxShown.height();
    return std::min(w, h);
}

} // namespace qpdf::view

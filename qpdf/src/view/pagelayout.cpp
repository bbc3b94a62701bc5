/*
 * Keeps each page's size in points and builds from them, the scale, the rotation and the viewport
 * width a vertical column of centred pages: each page's top, the largest shown width and height,
 * and the document's size. Every setter that changes one of these inputs calls relayout, so
 * pageRect, pageAt and pagesIn always answer from current tops, in document pixels. The fit scales
 * come from the largest shown width and height, which may belong to different pages.
 */
#include "pagelayout.h"

#include "tuning.h"

#include <algorithm>

namespace qpdf::view {

using namespace qpdf::tuning;

void PageLayout::reset(int pageCount, QSizeF provisionalPoints)
{
    // A negative count gives an empty layout. Every page starts at the provisional size until
    // setPageSizes replaces it.
    m_points = QVector<QSizeF>(std::max(0, pageCount), provisionalPoints);
    relayout();
}

bool PageLayout::setPageSizes(int first, const QVector<QSizeF> &points)
{
    bool changed = false;
    for (int i = 0; i < points.size(); ++i) {
        const int page = first + i;
        // Pages outside the layout and empty sizes are skipped, so a partial read leaves the
        // current sizes in place.
        if (page < 0 || page >= m_points.size() || points[i].isEmpty())
            continue;
        if (m_points[page] != points[i]) {
            m_points[page] = points[i];
            changed = true;
        }
    }
    // relayout runs once for the whole batch, and only when some size differed.
    if (changed)
        relayout();
    return changed;
}

QSizeF PageLayout::shownPoints(int page) const
{
    const QSizeF s = m_points.value(page);
    // Odd quarter turns swap width and height. value() gives an empty size for a page out of
    // range.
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
    // Wraps any integer into 0..3; for example, -1 becomes 3 and 5 becomes 1.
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

void PageLayout::relayout()
{
    const int n = m_points.size();
    m_tops.resize(n);
    m_maxShown = QSizeF();
    double y = kPageMargin;
    for (int i = 0; i < n; ++i) {
        const QSizeF s = shownPoints(i);
        m_maxShown = m_maxShown.expandedTo(s);
        m_tops[i] = y;
        // Tops are in scaled pixels. With margin M and gap G, two 100-point pages at scale 2 have
        // tops M and M + 200 + G.
        y += s.height() * m_scale + kPageGap;
    }
    // The last gap gives way to the bottom margin. No pages means zero height.
    const double height = n ? y - kPageGap + kPageMargin : 0;
    // Never narrower than the viewport, so pageRect centres narrow pages within the viewport.
    const double width = std::max<double>(m_viewportWidth, m_maxShown.width() * m_scale + 2 * kPageMargin);
    m_documentSize = QSizeF(width, height);
}

QRectF PageLayout::pageRect(int page) const
{
    if (page < 0 || page >= m_points.size())
        return QRectF();
    const QSizeF s = shownPoints(page) * m_scale;
    return QRectF((m_documentSize.width() - s.width()) / 2, m_tops[page], s.width(), s.height());
}

int PageLayout::pageAt(double y) const
{
    if (m_tops.isEmpty())
        return -1;
    auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    // upper_bound finds the first top past y, and the page before it holds y. A y in the gap below
    // a page still maps to that page, and a y above the first top maps to page 0.
    return it == m_tops.begin() ? 0 : int(it - m_tops.begin()) - 1;
}

void PageLayout::pagesIn(double top, double bottom, int *first, int *last) const
{
    *first = 0;
    *last = -1;
    // first 0 and last -1 make an empty loop for callers.
    if (m_tops.isEmpty() || bottom < top)
        return;
    int a = pageAt(top);
    if (pageRect(a).bottom() < top)
        ++a; // top falls in the gap below page a
    const int b = pageAt(bottom);
    *first = a;
    *last = b;
}

double PageLayout::fitWidthScale(int viewportWidth) const
{
    if (m_maxShown.width() <= 0)
        return 1.0;
    // The usable width is at least 1 pixel, so a viewport narrower than its margins gives a tiny
    // positive scale rather than zero or a negative one.
    return std::max(1.0, double(viewportWidth - 2 * kPageMargin)) / m_maxShown.width();
}

double PageLayout::fitPageScale(QSize viewport) const
{
    if (m_maxShown.isEmpty())
        return 1.0;
    const double w = std::max(1.0, double(viewport.width() - 2 * kPageMargin)) / m_maxShown.width();
    const double h = std::max(1.0, double(viewport.height() - 2 * kPageMargin)) / m_maxShown.height();
    return std::min(w, h);
}

} // namespace qpdf::view

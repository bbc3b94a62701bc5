#ifndef QPDF_VIEW_PAGELAYOUT_H
#define QPDF_VIEW_PAGELAYOUT_H

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVector>

#include <map>

#include "tuning.h"

namespace qpdf::view {

// What pages are laid out at before their own sizes are known.
inline QSizeF defaultPageSize()
{
    return {tuning::kDefaultPagePoints.width, tuning::kDefaultPagePoints.height};
}

// Where every page sits in the continuous column, in logical pixels of the
// whole document ("document coordinates"): pages one below the other,
// centred, with a gap between them. In book mode the column holds rows of
// two pages side by side, the first page alone on the right as a cover, the
// way a printed book opens.
class PageLayout
{
public:
    // All pages provisionally get the same size until their real one is known.
    void reset(int pageCount, QSizeF provisionalPoints);
    // Pages added at the end get the first page's size until their real one
    // is known.
    void setPageCount(int pageCount);
    // Sets page sizes in points from `first` on; answers whether any changed.
    bool setPageSizes(int first, const QVector<QSizeF> &points);

    int pageCount() const { return m_points.size(); }
    QSizeF pagePoints(int page) const { return m_points.value(page); }
    // The page's size in points as shown, i.e. with the view's rotation.
    QSizeF shownPoints(int page) const;

    void setScale(double pixelsPerPoint);
    double scale() const { return m_scale; }
    void setRotation(int quarterTurns);
    int rotation() const { return m_rotation; }
    void setViewportWidth(int width);
    // Pages side by side in rows of two: as a book (the first page alone on
    // the right, as a cover, then spreads) or plainly in pairs from the
    // first page on; or one page a row.
    enum class Spreads { None, Book, Pairs };
    void setSpreads(Spreads spreads);
    Spreads spreads() const { return m_spreads; }
    void setBookMode(bool on) { setSpreads(on ? Spreads::Book : Spreads::None); }
    bool isBookMode() const { return m_spreads == Spreads::Book; }

    QRectF pageRect(int page) const;
    QSizeF documentSize() const { return m_documentSize; }
    // The page at vertical position y; a gap belongs to the page above it.
    // In book mode: the first page of the row at y.
    int pageAt(double y) const;
    // The page at that point: as pageAt(y), then in book mode the page of the
    // row on the same side of the spine as the point.
    int pageAt(QPointF point) const;
    // The first page of the row `rows` rows below (above, when negative) the
    // row of `page`, within the document: in book mode a row is a spread.
    int stepRows(int page, int rows) const;
    // The top of the row of `page`: of its spread in book mode (where a
    // page smaller than its neighbour sits lower), else of the page.
    double rowTop(int page) const;
    // First and last page that intersect [top, bottom]; first > last when none.
    void pagesIn(double top, double bottom, int *first, int *last) const;

    // Scales that make the widest page fill the width, or the largest page
    // fit entirely, in a viewport of that size.
    double fitWidthScale(int viewportWidth) const;
    double fitPageScale(QSize viewport) const;
    // The heights of all pages as shown, together, in points.
    double columnPoints() const { return m_rotation % 2 ? m_sumWidths : m_sumHeights; }

private:
    void relayout();
    void relayoutBook();
    // Pages one a row: the tops are worked out as far as they are asked for,
    // so that a batch of new sizes costs what the batch holds, not the
    // document (a million pages take their sizes in runs of 64).
    void ensureTops(int count) const;
    void ensureTopsPast(double y) const;
    // The column's extent from the sums and the largest page.
    void updateExtent();
    // Keeps the sums and counts of sizes in step: `sign` 1 adds a page, -1
    // takes one away.
    void account(QSizeF points, int sign);
    int rowOf(int page) const
    {
        return m_spreads == Spreads::Book ? (page + 1) / 2 : m_spreads == Spreads::Pairs ? page / 2 : page;
    }
    int firstOfRow(int row) const
    {
        return m_spreads == Spreads::Book ? (row > 0 ? 2 * row - 1 : 0) : m_spreads == Spreads::Pairs ? 2 * row : row;
    }

    QVector<QSizeF> m_points;
    mutable QVector<double> m_tops; // per row: one page, or a spread
    mutable int m_validTops = 0;   // pages one a row: the tops worked out so far
    // The sizes the pages have, each with how many pages have it: the
    // largest is at the end. Sums of the sizes, in points.
    std::map<double, int> m_widths;
    std::map<double, int> m_heights;
    double m_sumWidths = 0;
    double m_sumHeights = 0;
    QVector<QRectF> m_bookRects; // with spreads only
    QSizeF m_maxShown; // points
    QSizeF m_documentSize;
    double m_scale = 1.0;
    int m_rotation = 0;
    int m_viewportWidth = 0;
    Spreads m_spreads = Spreads::None;
    bool m_bookMode = false; // pages in spreads, either kind
};

} // namespace qpdf::view

#endif

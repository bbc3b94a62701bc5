#ifndef QPDF_VIEW_THUMBNAILPANEL_H
#define QPDF_VIEW_THUMBNAILPANEL_H

#include "render/tilecache.h"
#include "render/tilekey.h"
#include "tuning.h"
#include "view/panels/heightsum.h"

#include <QAbstractScrollArea>
#include <QVector>

namespace qpdf::view {

class PageView;

// Small images of all pages in a column, each with its number. Only the ones
// in sight (and a screenful around) are rendered, at low resolution, by the
// view's scheduler after the view's own work; the current page is marked,
// and a click jumps to a page.
class ThumbnailPanel : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ThumbnailPanel(PageView *view, QWidget *parent = nullptr);

    // Starts over with the view's document.
    void reset();
    void setCurrentPage(int page);
    int currentPage() const { return m_current; }

    // Where page's image sits, in viewport coordinates.
    QRect thumbnailRect(int page) const;
    int pageAt(QPoint viewportPos) const;
    const render::TileCache &cache() const { return m_cache; }

signals:
    void pageActivated(int page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QSize imageSize(int page) const;  // logical pixels
    render::TileKey keyFor(int page) const;
    // All cells again (a new document or font); takeSizes() and
    // takePageCount() change only what changed.
    void relayout();
    void takeSizes(int first, int count);
    void takePageCount();
    int cellHeight(int page) const;
    int top(int page) const { return kTop + int(m_cells.before(page)); } // in the column's coordinates
    int firstPageBelow(int y) const; // the page whose cell holds y, in the column's coordinates
    void updateRange();
    void ensureVisible(int page);
    void requestVisible();
    void onTileReady(int client, const render::TileKey &key, const QImage &image);
    void onTileFailed(int client, const render::TileKey &key);

    PageView *m_view;
    render::TileCache m_cache;
    static constexpr int kTop = tuning::kThumbnailSpacing; // above the first cell
    HeightSum m_cells; // of each page's cell
    QVector<bool> m_failed;
    int m_labelHeight = 0;
    int m_columnHeight = 0;
    int m_current = -1;
};

} // namespace qpdf::view

#endif

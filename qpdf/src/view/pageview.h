#ifndef QPDF_VIEW_PAGEVIEW_H
#define QPDF_VIEW_PAGEVIEW_H

#include "../engine/engine.h"
#include "../render/renderscheduler.h"
#include "../render/tilecache.h"
#include "pagelayout.h"
#include "pageoverlay.h"

#include <QAbstractScrollArea>
#include <QVector>
#include <QSet>

#include <memory>

namespace qpdf::view {

// The scrolling column of pages: lays them out, paints what is rendered,
// asks the scheduler for what is missing, and handles scrolling and zoom.
class PageView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit PageView(QWidget *parent = nullptr);
    ~PageView() override;

    // Shows a newly opened document from its first page, fit to width.
    void setDocument(std::shared_ptr<engine::Document> document);
    const std::shared_ptr<engine::Document> &document() const { return m_document; }
    quint64 documentId() const { return m_documentId; }
    // Shown in place of pages while there is no document.
    void setMessage(const QString &message);
    QString message() const { return m_message; }

    int pageCount() const { return m_layout.pageCount(); }
    int currentPage() const { return m_currentPage; }
    const PageLayout &pageLayout() const { return m_layout; }

    double zoom() const;
    bool isFitWidth() const { return m_fitWidth; }
    // Zooms keeping the document point under `anchor` (viewport coordinates) still.
    void setZoom(double zoom, QPointF anchor);
    void setZoom(double zoom) { setZoom(zoom, viewportCentre()); }
    void zoomBy(double factor, QPointF anchor);
    void setFitWidth();

    // Overlays are not owned; remove one before it goes away.
    void addOverlay(PageOverlay *overlay);
    void removeOverlay(PageOverlay *overlay);

    // Page points (see PageHit) ↔ viewport coordinates, honouring zoom,
    // scrolling and the view's rotation.
    QPointF pageToViewport(int page, QPointF point) const;
    QRectF pageToViewport(int page, const QRectF &rect) const;
    PageHit hitTest(QPointF viewportPos) const;

    // Document coordinates of the viewport's top-left corner.
    QPoint scrollOffset() const;
    QRectF visibleDocumentRect() const;
    void scrollTo(QPointF documentPoint);

    render::RenderScheduler *scheduler() const { return m_scheduler; }
    const render::TileCache &cache() const { return m_cache; }
    // The key for the image of `page` as it would be requested now, whole page.
    render::TileKey keyFor(int page, const QRect &deviceRect) const;
    double deviceScale() const;
    // Area painted with no image of its page at all, summed since the last
    // call, and area of pages painted; for the scroll benchmark.
    void takePaintStatistics(double *blankArea, double *pageArea);

signals:
    void currentPageChanged(int page);
    void zoomChanged(double zoom);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    struct Anchor
    {
        int page = -1;
        QPointF fraction; // position within the page, 0..1 across it
        QPointF viewportPos;
    };

    Anchor anchorAt(QPointF viewportPos) const;
    void restore(const Anchor &anchor);
    void applyScale(double scale, QPointF anchorPos);
    void updateScrollBars();
    void updateCurrentPage();
    QPointF viewportCentre() const;
    double pixelsPerPoint() const; // logical pixels per point at zoom 1
    double maxScale() const;

    void wantedTiles(int page, const QRectF &area, QVector<render::TileKey> *out) const;
    bool paintPage(QPainter &painter, int page, const QRectF &target);
    void paintFallback(QPainter &painter, int page, const QRectF &target);
    void requestVisible();
    void trimCache();

    void onTileReady(const render::TileKey &key, const QImage &image);
    void onTileFailed(const render::TileKey &key, engine::RenderStatus status);
    void onPageSizesRead(quint64 document, int first, const QVector<QSizeF> &sizes);

    std::shared_ptr<engine::Document> m_document;
    quint64 m_documentId = 0;
    render::RenderScheduler *m_scheduler;
    render::TileCache m_cache;
    PageLayout m_layout;
    QSet<int> m_failedPages;
    QVector<PageOverlay *> m_overlays;
    QString m_message;
    bool m_fitWidth = true;
    int m_currentPage = -1;
    double m_blankArea = 0, m_pageArea = 0;
};

} // namespace qpdf::view

#endif

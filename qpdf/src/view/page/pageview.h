#ifndef QPDF_VIEW_PAGEVIEW_H
#define QPDF_VIEW_PAGEVIEW_H

#include "engine/engine.h"
#include "render/tilecache.h"
#include "session/jobs.h"
#include "jumphistory.h"
#include "pagelayout.h"
#include "pagegeometry.h"
#include "tileplan.h"
#include "pageoverlay.h"
#include "zoommode.h"

#include <QAbstractScrollArea>
#include <QVector>
#include <QSet>

#include <functional>
#include <memory>

namespace qpdf::session {
class Session;
}

namespace qpdf::view {

// The document a view shows: what opening it told.
struct ShownDocument
{
    session::DocumentId id = 0; // 0: none
    int pageCount = 0;
    QSizeF firstPageSize; // empty when unknown
    bool pagesCut = false; // a bound cut its page list short: there may be more
};

// The scrolling column of pages: lays them out, paints what is rendered,
// asks the session for what is missing, and handles scrolling and zoom.
class PageView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    using ZoomMode = view::ZoomMode;

    PageView(session::Session *session, QWidget *parent = nullptr);
    ~PageView() override;

    // Shows a newly opened document from its first page, fit to width; a
    // document with id 0 shows nothing.
    void setDocument(const ShownDocument &document);
    // Shows a new version of the same document where the old one was: same
    // page and place on it, same zoom and rotation. The old images stay up as
    // stand-ins until the new ones are drawn.
    void reloadDocument(const ShownDocument &document);
    // The document shown turned out to have this many pages: the place
    // shown stays, unless its page has gone.
    void setPageCount(int count);
    // The names the document gives its pages ("iv", "A-3"). Labels that are
    // only the page numbers count as none.
    void setPageLabels(const std::vector<engine::PageLabelRange> &labels);
    bool hasPageLabels() const { return !m_pageLabels.empty(); }
    // The label of a page (0-based), or its number (1-based) without labels.
    QString pageLabel(int page) const;
    // The page named by `text`: a label first, else a page number (1-based,
    // brought within the document, and *outside set when it had to be);
    // -1 for neither.
    int pageNamed(const QString &text, bool *outside = nullptr) const;
    bool hasDocument() const { return m_documentId != 0; }
    session::DocumentId documentId() const { return m_documentId; }
    // Whether the shown document's file is still as it was opened. Once it
    // is not, pages that cannot be drawn wait, blank, for the new version
    // rather than say they cannot be displayed: what the engine reads is the
    // new file already, half written perhaps.
    void setFileCheck(std::function<bool()> fileIsAsOpened) { m_fileIsAsOpened = std::move(fileIsAsOpened); }
    // Shown in place of pages while there is no document.
    void setMessage(const QString &message);
    QString message() const { return m_message; }

    int pageCount() const { return m_layout.pageCount(); }
    // The page list was cut short by a bound: the document may have more
    // pages than pageCount(), and counts shown say so ("1048576+").
    void setPagesCut(bool cut);
    bool pagesCut() const { return m_pagesCut; }
    QString pageCountText() const;
    int currentPage() const { return m_currentPage; }
    const PageLayout &pageLayout() const { return m_layout; }

    double zoom() const;
    ZoomMode zoomMode() const { return m_zoom.mode(); }
    bool isFitWidth() const { return m_zoom.mode() == ZoomMode::FitWidth; }
    // Zooms keeping the document point under `anchor` (viewport coordinates) still.
    void setZoom(double zoom, QPointF anchor);
    void setZoom(double zoom) { setZoom(zoom, viewportCentre()); }
    void zoomBy(double factor, QPointF anchor);
    void setFitWidth() { setZoomMode(ZoomMode::FitWidth); }
    void setZoomMode(ZoomMode mode);

    // The view's rotation in quarter turns clockwise, 0..3; keeps the
    // current position.
    int rotation() const { return m_layout.rotation(); }
    void setRotation(int quarterTurns);

    // Pages shown with inverted lightness, for reading in the dark.
    bool isDarkMode() const { return m_darkMode; }
    void setDarkMode(bool dark);

    // Where the view is, precisely enough to come back to it.
    ViewPosition position() const;
    void setPosition(const ViewPosition &position);

    // Jumps: the position left is recorded in the history first. `point`
    // is in page points; a NaN coordinate keeps that axis where it is (x) or
    // goes to the page's top (y).
    void jumpTo(int page, QPointF point = QPointF(qQNaN(), qQNaN()));
    void goToPage(int page) { jumpTo(page); }
    // Records the current position as one to come back to, for jumps made
    // by other means.
    void recordJump();
    const JumpHistory &history() const { return m_history; }

    // Starts rendering what a viewport of this size will show first, while
    // the view is not shown yet and its final size is only foreseen.
    void prerender(QSize viewportSize);
    void back();
    void forward();
    // Two pages side by side, the first alone on the right, as in a book.
    // Turning one of these on turns the other off; turning one off that is
    // not on changes nothing.
    void setBookMode(bool on) { setSpreadsMode(PageLayout::Spreads::Book, on); }
    bool isBookMode() const { return m_layout.isBookMode(); }
    // Two pages side by side from the first page on.
    void setTwoPageMode(bool on) { setSpreadsMode(PageLayout::Spreads::Pairs, on); }
    bool isTwoPageMode() const { return m_layout.spreads() == PageLayout::Spreads::Pairs; }

    // Overlays are not owned; remove one before it goes away.
    void addOverlay(PageOverlay *overlay);
    void removeOverlay(PageOverlay *overlay);

    // The page <-> viewport <-> device mapping as the view is now.
    PageGeometry geometry() const;
    // Page points (see PageHit) <-> viewport coordinates, honouring zoom,
    // scrolling and the view's rotation.
    QPointF pageToViewport(int page, QPointF point) const { return geometry().pageToViewport(page, point); }
    QRectF pageToViewport(int page, const QRectF &rect) const { return geometry().pageToViewport(page, rect); }
    PageHit hitTest(QPointF viewportPos) const;

    // Document coordinates of the viewport's top-left corner.
    QPoint scrollOffset() const;
    QRectF visibleDocumentRect() const;
    void scrollTo(QPointF documentPoint);

    session::Session *session() const { return m_session; }
    const render::TileCache &cache() const { return m_cache; }
    // The key for the image of `page` as it would be requested now, whole page.
    render::TileKey keyFor(int page, const QRect &deviceRect) const;
    double deviceScale() const { return geometry().deviceScale(); }
    // Device pixels per point that `page` is rendered at: deviceScale(), or
    // less for a page too large to render at that scale.
    double renderScale(int page) const { return geometry().renderScale(page); }
    bool isReducedResolution(int page) const { return geometry().isReducedResolution(page); }
    // Pages shown as failed, or as stopped for taking too long.
    const QSet<int> &failedPages() const { return m_failedPages; }
    const QSet<int> &timedOutPages() const { return m_timedOutPages; }
    // Tries a page that took too long again.
    void retryPage(int page);
    // Visible page area painted with nothing of its page to show yet (no
    // image at the current scale, no stand-in at another), summed since the
    // last call, and visible page area painted; for the scroll benchmark.
    void takePaintStatistics(double *blankArea, double *pageArea);

signals:
    void currentPageChanged(int page);
    // Also emitted when only the zoom mode changed.
    void zoomChanged(double zoom);
    void rotationChanged(int quarterTurns);
    void darkModeChanged(bool dark);
    void bookModeChanged(bool on);
    void twoPageModeChanged(bool on);
    void historyChanged();
    void pageCountChanged(int count);
    void pageLabelsChanged();
    // The view scrolled, zoomed or jumped.
    void moved();
    // A context menu was asked for at `viewportPos` (mouse or keyboard).
    void contextMenuRequested(const QPoint &globalPos, const qpdf::view::PageHit &hit);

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
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Anchor
    {
        int page = -1;
        QPointF fraction; // position within the page, 0..1 across it
        QPointF viewportPos;
    };

    Anchor anchorAt(QPointF viewportPos) const;
    void restore(const Anchor &anchor);
    void refitKeeping(Anchor anchor);
    void applyScale(double scale, QPointF anchorPos);
    double fitScale() const;
    double fitScale(QSize viewportSize) const;
    void updateScrollBars();
    void updateCurrentPage();
    QPointF viewportCentre() const;
    double pixelsPerPoint() const; // logical pixels per point at zoom 1
    double maxScale() const;

    void setSpreadsMode(PageLayout::Spreads spreads, bool on);
    TileRequest tileRequest() const;
    double paintPage(QPainter &painter, int page, const QRectF &target);
    bool showsViewAnchoredNotice() const;
    bool paintFallback(QPainter &painter, int page, const QRectF &target);
    bool paintStandIn(QPainter &painter, quint64 document, int page, const QRectF &target, bool otherScale);
    void paintNote(QPainter &painter, const QRectF &target, const QString &text);
    // Asks for the images missing in and near the view.
    void requestVisible();
    void trimCache();

    void onTileReady(int client, const render::TileKey &key, const QImage &image);
    void onTileFailed(int client, const render::TileKey &key, engine::RenderStatus status);
    void onPageSizesRead(session::DocumentId document, int first, const QVector<QSizeF> &sizes);

    session::Session *m_session;
    session::DocumentId m_documentId = 0;
    bool m_workersLimited = false; // by prerender(), until the first paint or kFirstPaintHold
    void liftWorkerLimit();
    render::TileCache m_cache;
    PageLayout m_layout;
    quint64 m_previousDocumentId = 0; // its images stand in after a reload
    QSet<int> m_failedPages;
    QSet<int> m_timedOutPages;
    std::function<bool()> m_fileIsAsOpened;
    QSet<int> m_waitingPages; // for the new version of a changed file
    QVector<PageOverlay *> m_overlays;
    QString m_message;
    ZoomPolicy m_zoom;
    bool m_hadDocument = false;
    bool m_darkMode = false;
    bool m_pagesCut = false;
    JumpHistory m_history;
    int m_currentPage = -1;
    // A drag with the middle button: where it started, and the scroll then.
    struct Pan
    {
        bool active = false;
        QPoint from;
        QPoint scrollFrom;
    } m_pan;
    std::vector<engine::PageLabelRange> m_pageLabels;
    double m_blankArea = 0, m_pageArea = 0;
};

} // namespace qpdf::view

#endif

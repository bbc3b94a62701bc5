#ifndef QPDF_VIEW_PRESENTATIONVIEW_H
#define QPDF_VIEW_PRESENTATIONVIEW_H

#include "render/tilekey.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace qpdf::view {

class PageView;

// One page at a time, as large as the screen allows, on black: covers the
// whole window, which is made full-screen while it lasts. Pages are
// rendered by the view's scheduler, the next one ahead of time.
class PresentationView : public QWidget
{
    Q_OBJECT

public:
    // Covers `view`'s window and starts at `page`. Deletes itself when left.
    PresentationView(PageView *view, int page);
    ~PresentationView() override;

    int page() const { return m_page; }
    void setPage(int page);
    void next() { setPage(m_page + 1); }
    void previous() { setPage(m_page - 1); }
    // Restores the window as it was and goes away.
    void leave();

    // Where the page is shown, in this widget's coordinates.
    QRectF pageRect(int page) const;
    bool hasImage(int page) const;
    // The pointer hides once it has been still for a moment, and comes back
    // when it moves.
    bool isPointerHidden() const { return cursor().shape() == Qt::BlankCursor; }

signals:
    // Emitted when leaving, with the page last shown.
    void finished(int page);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    render::TileKey keyFor(int page) const;
    void requestPages();
    void onTileReady(int client, const render::TileKey &key, const QImage &image);

    QPointer<PageView> m_view;
    QPointer<QWidget> m_window;
    Qt::WindowStates m_windowState;
    QByteArray m_windowGeometry;
    int m_page = 0;
    QMap<int, std::pair<render::TileKey, QImage>> m_images; // the current page and its neighbours
    QTimer m_hidePointer;
    double m_wheel = 0;
    bool m_left = false;
};

} // namespace qpdf::view

#endif

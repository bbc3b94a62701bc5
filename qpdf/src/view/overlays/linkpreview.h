#ifndef QPDF_VIEW_LINKPREVIEW_H
#define QPDF_VIEW_LINKPREVIEW_H

#include "engine/engine.h"
#include "render/tilekey.h"
#include "session/jobs.h"
#include "view/page/pageoverlay.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace qpdf::session {
class Session;
}

namespace qpdf::view {

class LinkFocus;
class LinkLayer;
class PageView;

// The popup of a link preview: the region a link leads to, drawn at the
// view's zoom with the destination at its top left. A plain child widget
// over the pages (no window of its own), never focused, so the keyboard
// stays on the pages. A click follows the link.
class LinkPreviewPopup : public QWidget
{
    Q_OBJECT

public:
    explicit LinkPreviewPopup(QWidget *host);

    // What the popup shows: the image of `key` once it comes, over a page
    // coloured blank until then; `perPixel`: logical pixels per pixel of it.
    void setTarget(const render::TileKey &key, double perPixel, bool dark);
    const render::TileKey &key() const { return m_key; }
    void setImage(const QImage &image);
    bool hasImage() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }

signals:
    void clicked();
    void left();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    render::TileKey m_key;
    QImage m_image;
    double m_perPixel = 1;
    bool m_dark = false;
};

// Previews of internal links: resting the pointer on one, or pressing `v`
// on one focused from the keyboard, shows where it leads without going
// there. The region is drawn by the session's workers like any tile; the
// request is dropped as soon as the pointer leaves. Moving the pages, any
// key, or leaving the link closes the preview; web and mail links keep
// their tooltip.
class LinkPreview : public QObject, public PageOverlay
{
    Q_OBJECT

public:
    // The popup is a child of `host` (the whole widget) and stays inside it.
    LinkPreview(PageView *view, LinkLayer *links, LinkFocus *focus, QWidget *host);
    ~LinkPreview() override;

    // Previews `link` (internal only) next to `anchor`, the link's area in
    // viewport coordinates.
    void show(const engine::Link &link, const QRectF &anchor);
    void close();
    bool isShown() const { return m_popup && m_popup->isVisible(); }
    LinkPreviewPopup *popup() const { return m_popup; }
    // The region previewed, in the destination page's points.
    QRectF region() const { return m_region; }

    bool mouseMove(QMouseEvent *event, const PageHit &hit) override;
    bool mousePress(QMouseEvent *event, const PageHit &hit) override;

    // The text of `page` inside `region` (page points), a line of the page
    // a line, at most `maxChars` characters.
    static QString textIn(const engine::TextPage &page, const QRectF &region, int maxChars);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onRest();
    void onTileReady(int client, const render::TileKey &key, const QImage &image);
    void onTileFailed(int client, const render::TileKey &key);
    void onTextReady(session::DocumentId document, int page, const std::shared_ptr<const engine::TextPage> &text);
    void follow();
    void describe(const engine::TextPage *text);

    PageView *m_view;
    // Compared with, never called: the view's events still come while it
    // is being destroyed, when it is no longer a scroll area to ask.
    const QObject *m_viewport;
    // Asked to drop the preview's tiles when this goes, which may be after
    // the view.
    QPointer<session::Session> m_session;
    LinkLayer *m_links;
    LinkFocus *m_focus;
    QPointer<QWidget> m_host;
    QPointer<LinkPreviewPopup> m_popup;
    QTimer m_rest;
    // The link under the pointer, waiting for the pointer to rest on it.
    engine::Link m_hover;
    QRectF m_hoverAnchor;
    bool m_hovering = false;
    // The link previewed.
    engine::Link m_shown;
    session::DocumentId m_document = 0;
    QRectF m_region;
};

} // namespace qpdf::view

#endif

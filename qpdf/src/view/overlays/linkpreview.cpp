/*
 * Shows, in a child popup of the host widget, the rendered region that an internal link leads to,
 * placed next to the link. Resting the pointer on an internal link starts the rest timer, whose
 * timeout calls show; keys, presses, leaving the link, focus loss and changes to the view call
 * close. show computes the destination's region in the page image, asks the session for that one
 * tile under the preview client, and fills the popup when the tile arrives. It also puts the
 * destination page's text inside the region into the popup's accessible description. close drops
 * the tile request by asking for an empty list.
 */
#include "linkpreview.h"

#include "linklayer.h"
#include "session/session.h"
#include "tuning.h"
#include "view/accessibility/linkfocus.h"
#include "view/page/pageview.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace qpdf::view {

using render::TileKey;

LinkPreviewPopup::LinkPreviewPopup(QWidget *host)
    : QWidget(host)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    hide();
}

void LinkPreviewPopup::setTarget(const TileKey &key, double perPixel, bool dark)
{
    m_key = key;
    m_perPixel = perPixel;
    m_dark = dark;
    // The old image is cleared, so a new target never shows the previous region while its tile is
    // on the way.
    m_image = QImage();
    update();
}

void LinkPreviewPopup::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void LinkPreviewPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid));
    // The page's part of the region: blank until its image comes.
    const QRectF page(QPointF(0, 0), QSizeF(m_key.rect.size()) * m_perPixel);
    if (m_image.isNull())
        painter.fillRect(page, m_dark ? Qt::black : Qt::white);
    else
        painter.drawImage(page, m_image);
    painter.setPen(QPen(palette().color(QPalette::Shadow), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void LinkPreviewPopup::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left release inside the popup counts; the event is accepted in every case, so it does
    // not propagate to the pages beneath.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
    event->accept();
}

void LinkPreviewPopup::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    emit left();
}

LinkPreview::LinkPreview(PageView *view, LinkLayer *links, LinkFocus *focus, QWidget *host)
    : QObject(view)
    , m_view(view)
    , m_viewport(view->viewport())
    , m_session(view->session())
    , m_links(links)
    , m_focus(focus)
    , m_host(host)
{
    m_rest.setSingleShot(true);
    m_rest.setInterval(tuning::kLinkPreviewRestMs);
    connect(&m_rest, &QTimer::timeout, this, &LinkPreview::onRest);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    session::Session *session = view->session();
    connect(session, &session::Session::tileReady, this, &LinkPreview::onTileReady);
    connect(session, &session::Session::tileFailed, this,
            [this](int client, const TileKey &key, engine::RenderStatus) { onTileFailed(client, key); });
    connect(session, &session::Session::textReady, this, &LinkPreview::onTextReady);
    // Whatever moves the pages moves the link away from its preview.
    connect(view, &PageView::moved, this, &LinkPreview::close);
    connect(view, &PageView::historyChanged, this, &LinkPreview::close);
    connect(view, &PageView::pageCountChanged, this, &LinkPreview::close);
    connect(view, &PageView::zoomChanged, this, &LinkPreview::close);
    connect(view, &PageView::rotationChanged, this, &LinkPreview::close);
    connect(view, &PageView::darkModeChanged, this, &LinkPreview::close);
    connect(view, &PageView::bookModeChanged, this, &LinkPreview::close);
    connect(view, &PageView::twoPageModeChanged, this, &LinkPreview::close);
}

LinkPreview::~LinkPreview()
{
    // A preview request can be outstanding only if a popup was ever made; m_session is null if the
    // session went first.
    if (m_popup && m_session)
        m_session->requestTiles(session::PreviewClient, {});
}

void LinkPreview::show(const engine::Link &link, const QRectF &anchor)
{
    close();
    // Only internal links to a page the document has can be previewed, and only while the host
    // widget exists.
    if (!link.isInternal() || !m_view->hasDocument() || link.page >= m_view->pageCount() || !m_host)
        return;
    const int page = link.page;
    const QSizeF points = m_view->pageLayout().pagePoints(page);
    if (points.isEmpty())
        return;
    // An open coordinate goes to the page's left or top edge, as the jump does.
    const QPointF dest(std::clamp(std::isnan(link.point.x()) ? 0.0 : link.point.x(), 0.0, points.width()),
                       std::clamp(std::isnan(link.point.y()) ? 0.0 : link.point.y(), 0.0, points.height()));
    const QSize size(std::max(tuning::kLinkPreviewMinSide, int(m_host->width() * tuning::kLinkPreviewWidth)),
                     std::max(tuning::kLinkPreviewMinSide, int(m_host->height() * tuning::kLinkPreviewHeight)));

    // The destination in the page's image as the view draws it now: its
    // zoom, rotation and resolution, so that the preview is a piece of the
    // very tile the jump will show.
    const PageGeometry geometry = m_view->geometry();
    // Adding the scroll offset to the viewport position gives layout coordinates; subtracting the
    // page rect's corner makes the point relative to the page.
    const QPointF inPage = geometry.pageToViewport(page, dest) + QPointF(m_view->scrollOffset())
                         - m_view->pageLayout().pageRect(page).topLeft();
    const double perPixel = geometry.imageRatio(page); // logical pixels per pixel of the page's image
    // Floor for the start and ceil for the extent make the pixel rect cover the whole popup: at
    // perPixel 0.5, a 300 wide popup asks for 600 image pixels.
    const QPoint from(int(std::floor(inPage.x() / perPixel)), int(std::floor(inPage.y() / perPixel)));
    const QSize across(int(std::ceil(size.width() / perPixel)), int(std::ceil(size.height() / perPixel)));
    // The rect is clipped to the page's image, so a destination near the bottom right yields a
    // smaller rect, or an empty one that ends the preview.
    const QRect rect = QRect(from, across) & QRect(QPoint(0, 0), geometry.deviceSize(page));
    if (rect.isEmpty())
        return;
    const TileKey key = geometry.keyFor(m_view->documentId(), m_view->isDarkMode(), page, rect);

    // The region in page points, for its text.
    const QSizeF shown = QSizeF(rect.size()) * perPixel / m_view->pageLayout().scale();
    QRectF region;
    // Each rotation value places the region on a different side of dest, and values 1 and 3 swap
    // its width and height, as the image's axes turn with the page.
    switch (m_view->rotation()) {
    case 1: region = QRectF(dest.x(), dest.y() - shown.width(), shown.height(), shown.width()); break;
    case 2: region = QRectF(dest.x() - shown.width(), dest.y() - shown.height(), shown.width(), shown.height()); break;
    case 3: region = QRectF(dest.x() - shown.height(), dest.y(), shown.height(), shown.width()); break;
    default: region = QRectF(dest, shown); break;
    }
    m_region = region & QRectF(QPointF(0, 0), points);

    if (!m_popup) {
        m_popup = new LinkPreviewPopup(m_host);
        connect(m_popup, &LinkPreviewPopup::clicked, this, &LinkPreview::follow);
        connect(m_popup, &LinkPreviewPopup::left, this, [this] {
            // Back onto the link it previews keeps it; anywhere else closes it.
            const QPoint at = m_view->viewport()->mapFromGlobal(QCursor::pos());
            if (!m_hoverAnchor.contains(at))
                close();
        });
    }
    m_shown = link;
    // The document is recorded so that follow and onTextReady ignore a preview made for a document
    // no longer shown.
    m_document = m_view->documentId();
    m_popup->setTarget(key, perPixel, m_view->isDarkMode());
    m_popup->setAccessibleName(tr("Preview of page %1").arg(m_view->pageLabel(page)));
    m_popup->setAccessibleDescription(QString());

    // Below the link, touching it, so that the pointer can move straight in;
    // above when there is no room below; always inside the widget.
    const QRect area = m_host->rect();
    const QRect over = QRect(m_view->viewport()->mapTo(m_host, anchor.topLeft().toPoint()),
                             m_view->viewport()->mapTo(m_host, anchor.bottomRight().toPoint()));
    QPoint at(over.left(), over.bottom() + 1);
    // The popup moves above the link only when it overflows below and fits above; otherwise it
    // stays below and the clamps pull it in.
    if (at.y() + size.height() > area.bottom() + 1 && over.top() - size.height() >= area.top())
        at.setY(over.top() - size.height());
    // max keeps each clamp range valid when the popup is wider or taller than the host; the final
    // intersection then crops it.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    m_popup->setGeometry(QRect(at, size) & area);
    m_popup->raise();
    m_popup->show();
    QToolTip::hideText();

    m_view->session()->requestTiles(session::PreviewClient, {key});
    // describe returns at once on null text; onTextReady fills in the description when the text
    // comes later.
    const auto text = m_view->session()->text(m_document, page);
    describe(text.get());
}

void LinkPreview::close()
{
    // The timer stops even when nothing shows, so a pending rest never opens a preview after
    // close.
    m_rest.stop();
    if (!m_popup || !m_popup->isVisible())
        return;
    m_popup->hide();
    m_popup->setImage(QImage());
    m_view->session()->requestTiles(session::PreviewClient, {});
}

void LinkPreview::follow()
{
    const engine::Link link = m_shown;
    // This is checked before close, so the link is followed only while the same document is still
    // shown.
    const bool current = m_document == m_view->documentId();
    close();
    if (current)
        m_links->activate(link);
}

void LinkPreview::onRest()
{
    if (m_hovering)
        show(m_hover, m_hoverAnchor);
}

void LinkPreview::onTileReady(int client, const TileKey &key, const QImage &image)
{
    if (client == session::PreviewClient && isShown() && key == m_popup->key())
        m_popup->setImage(image);
}

// A region that cannot be drawn stays blank; the preview is a convenience.
void LinkPreview::onTileFailed(int, const TileKey &) {}

void LinkPreview::onTextReady(session::DocumentId document, int page,
                              const std::shared_ptr<const engine::TextPage> &text)
{
    if (isShown() && document == m_document && page == m_shown.page && text)
        describe(text.get());
}

void LinkPreview::describe(const engine::TextPage *text)
{
    if (!text)
        return;
    const QString words = textIn(*text, m_region, tuning::kLinkPreviewTextChars);
    m_popup->setAccessibleDescription(words);
    QAccessibleEvent event(m_popup.data(), QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

QString LinkPreview::textIn(const engine::TextPage &page, const QRectF &region, int maxChars)
{
    QString out;
    for (const engine::TextLine &line : page.lines) {
        if (!line.rect.intersects(region))
            continue;
        QString part;
        // Characters are taken by index from the line's start, bounded by the box count as well as
        // the line length; a character counts as inside when its box centre is.
        for (int i = line.start; i < line.start + line.length && i < page.boxes.size(); ++i)
            if (region.contains(page.boxes.at(i).rect().center()))
                part += page.text.at(i);
        if (part.trimmed().isEmpty())
            continue;
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += part;
        // The limit counts the newlines between lines: with maxChars 10 and lines "abcdef" and
        // "ghijkl", out reaches 13 and is cut to "abcdef\nghi".
        if (out.size() >= maxChars) {
            out.truncate(maxChars);
            break;
        }
    }
    return out;
}

bool LinkPreview::mouseMove(QMouseEvent *event, const PageHit &hit)
{
    if (event->buttons() != Qt::NoButton) {
        close();
        return false;
    }
    const engine::Link *link = m_links->linkAt(hit);
    if (link && link->isInternal()) {
        const QRectF anchor = m_view->pageToViewport(hit.page, link->rect);
        // The same link at the same place keeps its running timer or preview; comparing the anchor
        // as well catches the link moving with the pages.
        if (m_hovering && link->page == m_hover.page && link->rect == m_hover.rect
            && anchor == m_hoverAnchor)
            return false;
        close();
        m_hover = *link;
        m_hoverAnchor = anchor;
        m_hovering = true;
        m_rest.start();
        return false;
    }
    // Off the link: anything asked for it is dropped at once.
    m_hovering = false;
    close();
    return false;
}

bool LinkPreview::mousePress(QMouseEvent *, const PageHit &)
{
    m_hovering = false;
    close();
    return false;
}

bool LinkPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport) {
        if (event->type() == QEvent::Leave) {
            m_hovering = false;
            m_rest.stop();
            // Into the popup keeps it: a click there follows the link.
            if (isShown() && !m_popup->geometry().contains(m_host->mapFromGlobal(QCursor::pos())))
                close();
        }
        return false;
    }
    if (watched != m_view)
        return false;
    switch (event->type()) {
    // Accepting ShortcutOverride makes Qt deliver Escape to the view as a key press instead of
    // triggering a shortcut.
    case QEvent::ShortcutOverride: {
        // Escape belongs to the preview while it shows, before any shortcut.
        auto *key = static_cast<QKeyEvent *>(event);
        if (isShown() && key->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control || key->key() == Qt::Key_Alt
            || key->key() == Qt::Key_Meta)
            break;
        // plain allows only the keypad modifier, so Shift+V or Ctrl+V shows no preview.
        const bool plain = !(key->modifiers() & ~Qt::KeypadModifier);
        if (isShown()) {
            close();
            // Escape and v are swallowed when they close the preview; any other key closes it and
            // still goes on to the view.
            if (key->key() == Qt::Key_Escape || (plain && key->key() == Qt::Key_V))
                return true;
            break;
        }
        m_hovering = false;
        m_rest.stop();
        if (plain && key->key() == Qt::Key_V && m_focus->hasFocusedLink()) {
            const QVector<engine::Link> links = m_links->links(m_focus->focusedPage());
            // value() yields a default-constructed link when the index is out of range.
            const engine::Link link = links.value(m_focus->focusedIndex());
            if (!link.isInternal())
                break;
            show(link, m_view->pageToViewport(m_focus->focusedPage(), link.rect));
            return true;
        }
        break;
    }
    case QEvent::FocusOut:
    case QEvent::Hide: close(); break;
    default: break;
    }
    return false;
}

} // namespace qpdf::view

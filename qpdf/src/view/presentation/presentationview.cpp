/*
 * Shows one page of the PageView's document at a time, full-screen, over the view's window. The
 * constructor saves the window's state and geometry, makes the window full-screen and filters its
 * resize events so that this widget keeps covering it; leave() restores the window, emits finished
 * and closes. Page images come from the session's tileReady signal under the presentation client.
 * requestPages asks for the shown page and its two neighbours and drops any kept image further
 * away, and paintEvent draws the kept image fitted into pageRect.
 */
#include "presentationview.h"

#include "view/page/pageview.h"
#include "session/session.h"
#include "tuning.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace qpdf::view {

using render::TileKey;

PresentationView::PresentationView(PageView *view, int page)
    : QWidget(view->window())
    , m_view(view)
    , m_window(view->window())
{
    // Closing deletes the widget, so leave(), which ends in close(), also frees it.
    setAttribute(Qt::WA_DeleteOnClose);
    // paintEvent fills every pixel black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Moves arrive even with no button pressed, so each one can show the pointer and restart the
    // hide timer.
    setMouseTracking(true);
    m_hidePointer.setSingleShot(true);
    m_hidePointer.setInterval(tuning::kPresentationPointerHideMs);
    connect(&m_hidePointer, &QTimer::timeout, this, [this] { setCursor(Qt::BlankCursor); });
    m_hidePointer.start();
    connect(view->session(), &session::Session::tileReady, this, &PresentationView::onTileReady);
    // Gone with the widget it presents (the window may be going away too).
    connect(view, &QObject::destroyed, this, [this] {
        // Marks the presentation as left, so a later leave() neither touches the window nor emits
        // finished.
        m_left = true;
        hide();
        deleteLater();
    });
    // The view and the thumbnails are hidden behind: their work can wait.
    view->session()->requestTiles(session::ViewClient, {});
    view->session()->requestTiles(session::ThumbnailClient, {});

    // max(0, count - 1) keeps the upper bound from falling below the lower one: with no pages,
    // this is clamp(page, 0, 0).
    m_page = std::clamp(page, 0, std::max(0, view->pageCount() - 1));
    // Saved before showFullScreen so that leave() can put the window back as it was.
    m_windowState = m_window->windowState();
    m_windowGeometry = m_window->saveGeometry();
    // Resize events of the window reach eventFilter, which keeps this widget the window's size, as
    // when it turns full-screen.
    m_window->installEventFilter(this);
    setGeometry(m_window->rect());
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
    m_window->showFullScreen();
    // Images are asked for only after the geometry is set, because keyFor sizes them from pageRect
    // and so from this widget's size.
    requestPages();
}

PresentationView::~PresentationView()
{
    // The QPointer members are null once the window or the view is gone.
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_view)
        m_view->session()->requestTiles(session::PresentationClient, {});
}

void PresentationView::leave()
{
    if (m_left)
        return;
    m_left = true;
    if (m_window) {
        m_window->removeEventFilter(this);
        // A window that was already full-screen is left full-screen rather than restored.
        if (!(m_windowState & Qt::WindowFullScreen)) {
            m_window->setWindowState(m_windowState);
            m_window->restoreGeometry(m_windowGeometry);
        }
    }
    // Emitted before close(), which deletes this widget.
    emit finished(m_page);
    close();
}

void PresentationView::setPage(int page)
{
    // A step past either end lands on the same page and returns without new requests.
    page = std::clamp(page, 0, std::max(0, m_view->pageCount() - 1));
    if (page == m_page)
        return;
    m_page = page;
    requestPages();
    update();
}

QRectF PresentationView::pageRect(int page) const
{
    QSizeF points = m_view->pageLayout().pagePoints(page);
    // An odd rotation turns the page a quarter, so width and height swap: 612x792 points show as
    // 792x612.
    if (m_view->rotation() % 2)
        points.transpose();
    if (points.isEmpty() || width() <= 0 || height() <= 0)
        return QRectF();
    // The smaller ratio fits the whole page: on 1920x1080, a 612x792 page gets min(3.14, 1.36) =
    // 1.36, giving about 834x1080 with about 543 pixels of black on each side.
    const double scale = std::min(width() / points.width(), height() / points.height());
    const QSizeF s = points * scale;
    return QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

TileKey PresentationView::keyFor(int page) const
{
    const QRectF r = pageRect(page);
    const QSizeF points = m_view->pageLayout().pagePoints(page);
    const double shownWidth = m_view->rotation() % 2 ? points.height() : points.width();
    // Device pixels per point across the shown width, so a 2x screen gets twice the pixels; the
    // unrotated size goes along with the rotation.
    const double scale = shownWidth > 0 ? r.width() * devicePixelRatioF() / shownWidth : 1.0;
    return PageGeometry::wholePageKey(m_view->documentId(), m_view->isDarkMode(), page, points, scale,
                                      m_view->rotation());
}

bool PresentationView::hasImage(int page) const
{
    auto it = m_images.find(page);
    // A kept image counts only while its key still matches, so after a resize or a dark-mode
    // change a new image is asked for.
    return it != m_images.end() && it->first == keyFor(page);
}

// The page shown, then the next (most likely wanted), then the previous.
void PresentationView::requestPages()
{
    QVector<TileKey> wanted;
    for (int page : {m_page, m_page + 1, m_page - 1})
        if (page >= 0 && page < m_view->pageCount() && !hasImage(page))
            wanted.append(keyFor(page));
    // The whole list is sent each time, even when empty.
    m_view->session()->requestTiles(session::PresentationClient, wanted);
    // Images more than one page from the shown one are dropped, so at most three are kept.
    for (auto it = m_images.begin(); it != m_images.end();)
        it = std::abs(it.key() - m_page) > 1 ? m_images.erase(it) : std::next(it);
}

void PresentationView::onTileReady(int client, const TileKey &key, const QImage &image)
{
    // Drops images for other clients, for another document, or for pages that moved out of reach
    // while they were rendered.
    if (client != session::PresentationClient || key.document != m_view->documentId()
        || std::abs(key.page - m_page) > 1)
        return;
    m_images.insert(key.page, {key, image});
    // Only the shown page needs a repaint; its neighbours are drawn when setPage reaches them.
    if (key.page == m_page)
        update();
}

void PresentationView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRectF target = pageRect(m_page);
    if (target.isEmpty())
        return;
    auto it = m_images.find(m_page);
    if (it == m_images.end()) {
        // Until the first image comes, the page's area is filled in its background colour.
        painter.fillRect(target, m_view->isDarkMode() ? Qt::black : Qt::white);
        return;
    }
    // An image made for another size is shown stretched until the right one comes.
    if (it->first != keyFor(m_page))
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, it->second);
}

void PresentationView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The page rectangle, and so every key, depends on the size.
    requestPages();
}

bool PresentationView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        setGeometry(m_window->rect());
    return QWidget::eventFilter(watched, event);
}

namespace {

// Forward keys give +1 and backward keys -1; 0 means the key does not turn pages.
int stepFor(int key)
{
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_PageDown:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_N:
        return 1;
    case Qt::Key_PageUp:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Backspace:
    case Qt::Key_P:
        return -1;
    default: return 0;
    }
}

bool isPresentationKey(int key)
{
    return stepFor(key) != 0 || key == Qt::Key_Escape || key == Qt::Key_F5 || key == Qt::Key_Home
        || key == Qt::Key_End;
}

} // namespace

bool PresentationView::event(QEvent *event)
{
    // The widget's own keys win over shortcuts of the window around it.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // With Ctrl or Alt held, the key is left to the window's shortcuts.
        if (isPresentationKey(key->key()) && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PresentationView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_F5)
        leave();
    else if (key == Qt::Key_Home)
        setPage(0);
    else if (key == Qt::Key_End)
        setPage(m_view->pageCount() - 1);
    else if (const int step = stepFor(key))
        setPage(m_page + (key == Qt::Key_Space && event->modifiers() & Qt::ShiftModifier ? -step : step));
    else
        return QWidget::keyPressEvent(event);
    event->accept();
}

void PresentationView::mouseMoveEvent(QMouseEvent *event)
{
    unsetCursor();
    m_hidePointer.start();
    QWidget::mouseMoveEvent(event);
}

void PresentationView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        next();
    else if (event->button() == Qt::RightButton || event->button() == Qt::BackButton)
        previous();
    // Accepted for every button, so clicks do not reach the window behind.
    event->accept();
}

void PresentationView::wheelEvent(QWheelEvent *event)
{
    // A notch a page; a touchpad's small steps add up to one.
    m_wheel += event->angleDelta().y() / 120.0;
    // Negative y, turning toward the user, goes forward: four touchpad steps of -30 add -0.25 each
    // and turn one page at the fourth, and the remainder waits for the next event.
    while (m_wheel <= -1) {
        next();
        m_wheel += 1;
    }
    while (m_wheel >= 1) {
        previous();
        m_wheel -= 1;
    }
    event->accept();
}

} // namespace qpdf::view

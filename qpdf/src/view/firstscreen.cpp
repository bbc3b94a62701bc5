#include "firstscreen.h"

#include "pageview.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

namespace qpdf::view {

FirstScreen::FirstScreen(QWidget *host, PageView *view)
    : QObject(host)
    , m_host(host)
    , m_view(view)
{
}

void FirstScreen::arm()
{
    disarm();
    QWidget *window = m_host->window();
    if (window->isVisible())
        return;
    m_window = window;
    window->installEventFilter(this);
}

void FirstScreen::disarm()
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
}

bool FirstScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    // Showing a window polishes it first, before the window system is asked
    // for anything.
    if (event->type() == QEvent::Polish && !m_window->isVisible()) {
        QWidget *window = m_window;
        disarm();
        predict(window);
    } else if (event->type() == QEvent::Show) {
        disarm();
    }
    return false;
}

void FirstScreen::predict(QWidget *window)
{
    QScreen *screen = window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || !m_view->hasDocument() || !m_view->isVisibleTo(window))
        return;
    // A window given no size of its own is taken to be coming up maximized,
    // as a document viewer's usually is.
    QSize target;
    if (window->windowState() & Qt::WindowFullScreen)
        target = screen->geometry().size();
    else if (window->testAttribute(Qt::WA_Resized) && !(window->windowState() & Qt::WindowMaximized))
        target = window->size();
    else
        target = screen->availableGeometry().size();
    // Lays the window out at its present size to learn what surrounds the
    // host; the window frame is taken to add nothing at the sides, as with
    // most window managers once a window is maximized.
    if (QLayout *layout = window->layout()) {
        layout->invalidate();
        layout->activate();
    }
    const QSize around = window->size() - m_host->size();
    const QSize viewport = target - around - QSize(m_view->verticalScrollBar()->sizeHint().width(), 0);
    if (viewport.width() > 0 && viewport.height() > 0)
        m_view->prerender(viewport);
}

} // namespace qpdf::view

/*
 * Registers the viewer's page, history, zoom, rotation and dark-page actions, and keeps their
 * enabled and checked states in step with the PageView's signals. It also filters the view's key
 * presses for reading keys. Digits build a pending number, announced by pendingNumberChanged, and
 * the next key uses it: as a page number for g and Enter, as a count for n and p through
 * takeCount, or as a repeat count for j, k, h and l, which become arrow presses sent to the view.
 * Page steps go by row tops in the PageLayout, so book mode steps by spreads.
 */
#include "navigation.h"

#include "view/page/pageview.h"
#include "tuning.h"
#include "viewactions.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace qpdf::view {

using namespace qpdf::tuning;

namespace {

} // namespace

Navigation::Navigation(PageView *view, ViewActions *actions)
    : QObject(view)
    , m_view(view)
    , m_actions(actions)
{
    using S = ViewActions;
    // Creates the action, connects its trigger to `slot`, and returns it so callers can make it
    // checkable.
    auto make = [&](const QString &id, const QString &text, S::Section section, QList<QKeySequence> keys,
                    auto slot) {
        QAction *a = actions->create(id, text, section, keys);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    make(ActionId::PreviousPage, tr("Previous page"), S::NavigateSection,
         {QKeySequence(Qt::CTRL | Qt::Key_PageUp), QKeySequence(Qt::Key_P)}, [this] { previousPage(); });
    make(ActionId::NextPage, tr("Next page"), S::NavigateSection,
         {QKeySequence(Qt::CTRL | Qt::Key_PageDown), QKeySequence(Qt::Key_N)}, [this] { nextPage(); });
    make(ActionId::FirstPage, tr("First page"), S::NavigateSection, {QKeySequence(Qt::Key_Home)},
         [this] { firstPage(); });
    make(ActionId::LastPage, tr("Last page"), S::NavigateSection, {QKeySequence(Qt::Key_End)},
         [this] { lastPage(); });
    // Carried out by the page number field of the controls.
    actions->create(ActionId::GoToPage, tr("Go to page..."), S::NavigateSection, {QKeySequence(Qt::CTRL | Qt::Key_G)});
    make(ActionId::Back, tr("Back"), S::NavigateSection,
         {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Back)}, [this] { m_view->back(); });
    make(ActionId::Forward, tr("Forward"), S::NavigateSection,
         {QKeySequence(Qt::ALT | Qt::Key_Right), QKeySequence(Qt::Key_Forward)}, [this] { m_view->forward(); });

    make(ActionId::ZoomIn, tr("Zoom in"), S::ZoomSection,
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}, [this] { zoomIn(); });
    make(ActionId::ZoomOut, tr("Zoom out"), S::ZoomSection, {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
         [this] { zoomOut(); });
    make(ActionId::ActualSize, tr("Actual size"), S::ZoomSection, {QKeySequence(Qt::CTRL | Qt::Key_1)},
         [this] { m_view->setZoom(1.0); });
    QAction *fitWidth = make(ActionId::FitWidth, tr("Fit width"), S::ZoomSection,
                             {QKeySequence(Qt::CTRL | Qt::Key_0), QKeySequence(Qt::CTRL | Qt::Key_3)},
                             [this] { m_view->setZoomMode(PageView::ZoomMode::FitWidth); });
    QAction *fitPage = make(ActionId::FitPage, tr("Fit page"), S::ZoomSection, {QKeySequence(Qt::CTRL | Qt::Key_2)},
                            [this] { m_view->setZoomMode(PageView::ZoomMode::FitPage); });
    // Checkable so updateActions can mark the zoom mode in use.
    fitWidth->setCheckable(true);
    fitPage->setCheckable(true);

    make(ActionId::RotateClockwise, tr("Rotate right"), S::ViewSection, {QKeySequence(Qt::CTRL | Qt::Key_R)},
         [this] { rotate(1); });
    make(ActionId::RotateCounterClockwise, tr("Rotate left"), S::ViewSection,
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)}, [this] { rotate(-1); });
    QAction *dark = actions->create(ActionId::DarkMode, tr("Dark pages"), S::ViewSection,
                                    {QKeySequence(Qt::CTRL | Qt::Key_I)});
    dark->setCheckable(true);
    // Linked both ways; toggled fires only on a real change, so the pair does not loop.
    connect(dark, &QAction::toggled, m_view, &PageView::setDarkMode);
    connect(m_view, &PageView::darkModeChanged, dark, &QAction::setChecked);

    // Carried out by the find bar and the side panel, which connect to these.
    actions->create(ActionId::Find, tr("Find..."), S::ToolsSection, {QKeySequence::Find});
    actions->create(ActionId::SidePanel, tr("Side panel"), S::ToolsSection, {QKeySequence(Qt::Key_F9)})
        ->setCheckable(true);
    actions->putInControls(ActionId::Find);
    actions->putInControls(ActionId::SidePanel);

    connect(m_view, &PageView::zoomChanged, this, &Navigation::updateActions);
    connect(m_view, &PageView::historyChanged, this, &Navigation::updateActions);
    connect(m_view, &PageView::currentPageChanged, this, &Navigation::updateActions);
    connect(m_view, &PageView::pageCountChanged, this, &Navigation::updateActions);
    // Lets the reading keys reach handleKey before the view handles them.
    m_view->installEventFilter(this);
    updateActions();
}

void Navigation::updateActions()
{
    const bool open = m_view->hasDocument();
    const int page = m_view->currentPage();
    m_actions->action(ActionId::Back)->setEnabled(m_view->history().canGoBack());
    m_actions->action(ActionId::Forward)->setEnabled(m_view->history().canGoForward());
    m_actions->action(ActionId::PreviousPage)->setEnabled(open && page > 0);
    // Enabled only if stepping one row forward moves, which also covers the last spread in book
    // mode.
    m_actions->action(ActionId::NextPage)->setEnabled(open && m_view->pageLayout().stepRows(page, 1) > page);
    m_actions->action(ActionId::FitWidth)->setChecked(m_view->zoomMode() == PageView::ZoomMode::FitWidth);
    m_actions->action(ActionId::FitPage)->setChecked(m_view->zoomMode() == PageView::ZoomMode::FitPage);
}

// Next and previous page go by page tops, so that a page only partly in view
// is not skipped; in book mode, by spreads.
void Navigation::stepPage(int delta)
{
    const PageLayout &layout = m_view->pageLayout();
    if (!layout.pageCount())
        return;
    // Scroll positions are whole pixels, page tops are not.
    const double top = m_view->verticalScrollBar()->value() + kPageMargin;
    // Takes the page one pixel below, so a page top a fraction of a pixel down is not missed.
    int page = layout.pageAt(top + 1);
    const double pageTop = layout.rowTop(page);
    if (delta > 0)
        page = layout.stepRows(page, 1);
    else if (pageTop >= top - 1)
        page = layout.stepRows(page, -1); // already at this page's top
    m_view->verticalScrollBar()->setValue(int(std::lround(layout.rowTop(page) - kPageMargin)));
}

// A number typed first counts the pages: 3n is three pages on.
void Navigation::nextPage()
{
    // A count larger than the document is capped at the page count, so a long number does not step
    // needlessly.
    for (int i = std::min(takeCount(), m_view->pageCount()); i > 0; --i)
        stepPage(1);
}

void Navigation::previousPage()
{
    for (int i = std::min(takeCount(), m_view->pageCount()); i > 0; --i)
        stepPage(-1);
}

int Navigation::takeCount()
{
    // An empty number, "0" and text toInt cannot read all give 1. Clearing the number means it
    // counts once.
    const int count = m_number.isEmpty() ? 1 : std::max(1, m_number.toInt());
    setNumber(QString());
    return count;
}
void Navigation::firstPage() { m_view->jumpTo(0); }

void Navigation::lastPage()
{
    if (!m_view->hasDocument())
        return;
    // Recorded before scrolling, so Back returns to where the reader was.
    m_view->recordJump();
    // The scroll bar's maximum is the end of the document.
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
}

// Zooms about the viewport's centre, so what is in the middle stays there.
void Navigation::zoomIn() { m_view->zoomBy(kZoomStep, QPointF(m_view->viewport()->rect().center())); }
void Navigation::zoomOut() { m_view->zoomBy(1 / kZoomStep, QPointF(m_view->viewport()->rect().center())); }
void Navigation::rotate(int quarterTurns) { m_view->setRotation(m_view->rotation() + quarterTurns); }

void Navigation::goToNumber(const QString &number)
{
    // Past the end means the last page, as a reader typing 999 expects.
    const int count = m_view->pageCount();
    if (count > 0)
        m_view->goToPage(std::clamp(number.toInt(), 1, count) - 1);
}

void Navigation::setNumber(const QString &number)
{
    // The signal is sent only when the number changes.
    if (number == m_number)
        return;
    m_number = number;
    emit pendingNumberChanged(number);
}

bool Navigation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view)
        return false;
    if (event->type() == QEvent::KeyPress)
        return handleKey(static_cast<QKeyEvent *>(event));
    // Leaving the view drops a half-typed number.
    if (event->type() == QEvent::FocusOut)
        setNumber(QString());
    if (event->type() == QEvent::ShortcutOverride) {
        // Enter after a typed number belongs to the number, not to a shortcut.
        // (n and p stay shortcuts: their actions take the number as a count.)
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting ShortcutOverride makes Qt deliver the key as a key press, so handleKey sees
        // the Enter.
        if (!m_number.isEmpty() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            event->accept();
            return true;
        }
    }
    return false;
}

bool Navigation::handleKey(QKeyEvent *event)
{
    // The keypad flag is ignored, so keypad digits count like the main row.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier);
    if (mods & ~Qt::ShiftModifier)
        return false; // Ctrl, Alt, Meta: shortcuts, not reading keys
    const int key = event->key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_CapsLock)
        return false; // on the way to a shifted key: keep the number
    // A shifted digit key types a symbol on many layouts, so it does not add a digit.
    if (key >= Qt::Key_0 && key <= Qt::Key_9 && !(mods & Qt::ShiftModifier)) {
        // Digits past the limit are still swallowed, so they do not reach the view.
        if (m_number.size() < tuning::kMaxNumberDigits)
            setNumber(m_number + QChar('0' + (key - Qt::Key_0)));
        return true;
    }
    // Every other key ends the number, even one not handled here.
    const QString number = m_number;
    setNumber(QString());
    const bool shift = mods & Qt::ShiftModifier;
    // A number typed first counts the lines: 5j is five lines down.
    const int count = std::min(number.isEmpty() ? 1 : std::max(1, number.toInt()), tuning::kMaxMotionCount);
    // The arrow presses come back through this filter. By then the number is empty, and handleKey
    // returns false, so the view scrolls.
    auto forward = [this, count](int arrow) {
        for (int i = 0; i < count; ++i) {
            QKeyEvent arrowEvent(QEvent::KeyPress, arrow, Qt::NoModifier);
            QCoreApplication::sendEvent(m_view, &arrowEvent);
        }
        return true;
    };
    switch (key) {
    case Qt::Key_G:
        if (!number.isEmpty())
            goToNumber(number);
        else if (shift)
            lastPage();
        else
            firstPage();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (number.isEmpty())
            return false;
        goToNumber(number);
        return true;
    // The number is already cleared, so Escape is used only when it cancelled one.
    case Qt::Key_Escape: return !number.isEmpty();
    case Qt::Key_F10: {
        if (!shift)
            return false;
        // Shift+F10 opens the context menu, as the Menu key does.
        const QPoint centre = m_view->viewport()->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, centre, m_view->viewport()->mapToGlobal(centre));
        QCoreApplication::sendEvent(m_view->viewport(), &menu);
        return true;
    }
    // Only lowercase letters move; shifted ones go on to the view.
    case Qt::Key_J: return !shift && forward(Qt::Key_Down);
    case Qt::Key_K: return !shift && forward(Qt::Key_Up);
    case Qt::Key_H: return !shift && forward(Qt::Key_Left);
    case Qt::Key_L: return !shift && forward(Qt::Key_Right);
    default: return false;
    }
}

} // namespace qpdf::view

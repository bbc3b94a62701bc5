/*
 * Connects the reading-layout actions to the page view and the side panel. The side-panel toggle
 * is taken from the shared action set, and book mode, two pages and presentation are created
 * there. Book and two-page actions stay in step both ways: they toggle the view and follow its
 * change signals. At most one presentation runs at a time, tracked through a guarded pointer, and
 * it hands its last page back to the view when it finishes.
 */
#include "readingmodes.h"

#include "view/page/pageview.h"
#include "view/presentation/presentationview.h"
#include "view/panels/sidepanel.h"
#include "viewactions.h"

#include <QAction>

namespace qpdf::view {

ReadingModes::ReadingModes(PageView *view, SidePanel *panel, ViewActions *actions)
    : QObject(view)
    , m_view(view)
    , m_panel(panel)
    , m_actions(actions)
{
    using S = ViewActions;
    // The side-panel action is only taken on if it already exists, and its check state starts from
    // the panel's visibility.
    if (QAction *side = actions->action(ActionId::SidePanel)) {
        side->setCheckable(true);
        side->setChecked(panel->isVisible());
        connect(side, &QAction::toggled, this, &ReadingModes::setSidePanelVisible);
    }

    QAction *book = actions->create(ActionId::BookMode, tr("Book mode"), S::ViewSection,
                                    {QKeySequence(Qt::CTRL | Qt::Key_B)});
    book->setCheckable(true);
    connect(book, &QAction::toggled, view, &PageView::setBookMode);
    // QAction::setChecked emits toggled only when the state changes, so echoing the view's signal
    // back ends at the action.
    connect(view, &PageView::bookModeChanged, book, &QAction::setChecked);
    QAction *pairs = actions->create(ActionId::TwoPageMode, tr("Two pages"), S::ViewSection,
                                     {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)});
    pairs->setCheckable(true);
    connect(pairs, &QAction::toggled, view, &PageView::setTwoPageMode);
    connect(view, &PageView::twoPageModeChanged, pairs, &QAction::setChecked);

    QAction *present = actions->create(ActionId::Presentation, tr("Presentation"), S::ViewSection,
                                       {QKeySequence(Qt::Key_F5)});
    connect(present, &QAction::triggered, this, &ReadingModes::startPresentation);
}

bool ReadingModes::isSidePanelVisible() const { return !m_panel->isHidden(); }

void ReadingModes::setSidePanelVisible(bool visible)
{
    m_panel->setVisible(visible);
    if (QAction *side = m_actions->action(ActionId::SidePanel))
        side->setChecked(visible);
}

void ReadingModes::startPresentation()
{
    if (m_presentation || !m_view->hasDocument() || m_view->pageCount() <= 0)
        return;
    m_presentation = new PresentationView(m_view, std::max(0, m_view->currentPage()));
    // The handler lives on the view, not on this object. It moves only when the reader left on
    // another page, and focus returns to the view either way.
    connect(m_presentation, &PresentationView::finished, m_view, [view = m_view](int page) {
        if (page != view->currentPage())
            view->goToPage(page);
        view->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace qpdf::view

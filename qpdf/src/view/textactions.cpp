/*
 * Connects text search and selection in a PageView to the window's actions and to the clipboard.
 * One text::TextService, made here, is shared by the FindController and the SelectionOverlay, and
 * setDocument points all three at a new document. Copying, and offering the primary selection
 * where the platform has one, uses the selection's text directly when all of it is at hand.
 * Otherwise the service is asked to collect the text, and the work ends in onTextCollected when
 * that request's id comes back.
 */
#include "textactions.h"

#include "../text/textservice.h"
#include "findbar.h"
#include "findcontroller.h"
#include "pageview.h"
#include "selectionoverlay.h"
#include "../tuning.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

namespace qpdf::view {
namespace {

// "Find this text" takes at most the first line of the selection, this long.
constexpr int kMaxFindSelection = 200;

} // namespace

TextActions::TextActions(PageView *view, ViewActions *actions, QWidget *host)
    : QObject(host)
    , m_view(view)
    , m_service(new text::TextService(view->session(), this))
{
    m_find = new FindController(view, m_service, this);
    m_selection = new SelectionOverlay(view, m_service, this);

    using S = ViewActions;
    // An existing Find action is reused; only its shortcuts and handler are added here.
    QAction *find = actions->action(ActionId::Find);
    if (!find)
        find = actions->create(ActionId::Find, tr("Find..."), S::ToolsSection);
    find->setShortcuts({QKeySequence::Find, QKeySequence(Qt::Key_Slash)});
    connect(find, &QAction::triggered, this, [this] { m_find->open(); });
    // With the bar closed, Find next and previous open it. Only F3: the
    // platform's other bindings (Ctrl+G) belong to Go to page here.
    connect(actions->create(ActionId::FindNext, tr("Find next"), S::ToolsSection, {QKeySequence(Qt::Key_F3)}),
            &QAction::triggered, this, [this] { m_find->isOpen() ? m_find->next() : m_find->open(); });
    connect(actions->create(ActionId::FindPrevious, tr("Find previous"), S::ToolsSection,
                            {QKeySequence(Qt::SHIFT | Qt::Key_F3)}),
            &QAction::triggered, this, [this] { m_find->isOpen() ? m_find->previous() : m_find->open(); });

    // Every copy binding of the platform, not only the first.
    m_copyAction = actions->create(ActionId::Copy, tr("Copy"), S::EditSection,
                                   QKeySequence::keyBindings(QKeySequence::Copy));
    // onSelectionChanged enables it only while there is a selection.
    m_copyAction->setEnabled(false);
    connect(m_copyAction, &QAction::triggered, this, &TextActions::copy);
    connect(actions->create(ActionId::SelectAll, tr("Select all"), S::EditSection,
                            QKeySequence::keyBindings(QKeySequence::SelectAll)),
            &QAction::triggered, this, &TextActions::selectAll);
    m_findSelectionAction = actions->create(ActionId::FindSelection, tr("Find this text"), S::EditSection);
    m_findSelectionAction->setEnabled(false);
    connect(m_findSelectionAction, &QAction::triggered, this, &TextActions::findSelection);

    // Kept on the host rather than among the view's actions, so Escape closes the bar only while
    // focus is in the host or its children.
    m_closeFindAction = new QAction(tr("Close find bar"), this);
    m_closeFindAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_closeFindAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Enabled only while the bar is open, which leaves Escape free otherwise.
    m_closeFindAction->setEnabled(false);
    host->addAction(m_closeFindAction);
    connect(m_closeFindAction, &QAction::triggered, m_find, &FindController::close);
    connect(m_find, &FindController::openChanged, m_closeFindAction, &QAction::setEnabled);

    connect(m_selection, &SelectionOverlay::selectionChanged, this, &TextActions::onSelectionChanged);
    connect(m_selection, &SelectionOverlay::selectionFinished, this, &TextActions::offerPrimarySelection);
    connect(m_service, &text::TextService::textCollected, this, &TextActions::onTextCollected);
}

TextActions::~TextActions() = default;

void TextActions::setDocument(session::DocumentId document, int pageCount)
{
    // The service learns the new document first; the old selection and search results belong to
    // the previous document.
    m_service->setDocument(document, pageCount);
    m_selection->clear();
    m_find->reset();
}

void TextActions::copy()
{
    if (!m_selection->hasSelection())
        return;
    bool complete;
    const QString text = m_selection->textAtHand(&complete);
    if (complete) {
        m_copyRequest = 0;
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    } else {
        // The text is not all at hand: the service collects it between the selection's ends, and
        // onTextCollected copies it when this id comes back. A later copy replaces the id, so only
        // the latest request reaches the clipboard.
        m_copyRequest = m_service->collectText(m_selection->selectionStart(), m_selection->selectionEnd());
    }
}

void TextActions::selectAll() { m_selection->selectAll(); }

void TextActions::findSelection()
{
    bool complete;
    QString text = m_selection->textAtHand(&complete);
    // Uses whatever text is at hand, complete or not, and keeps its first line that is not empty,
    // cut to 200 characters: "\nfoo\nbar" gives "foo".
    text = text.section(QLatin1Char('\n'), 0, 0, QString::SectionSkipEmpty).left(kMaxFindSelection);
    m_find->open(text);
}

void TextActions::onSelectionChanged()
{
    const bool has = m_selection->hasSelection();
    m_copyAction->setEnabled(has);
    m_findSelectionAction->setEnabled(has);
    emit selectionChanged();
}

void TextActions::offerPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Only on platforms whose clipboard has a selection, and only when there is something
    // selected.
    if (!clipboard->supportsSelection() || !m_selection->hasSelection())
        return;
    bool complete;
    const QString text = m_selection->textAtHand(&complete);
    if (complete) {
        m_primaryRequest = 0;
        clipboard->setText(text, QClipboard::Selection);
    } else {
        // Has its own id, apart from a copy's, so that both can be pending at once.
        m_primaryRequest = m_service->collectText(m_selection->selectionStart(), m_selection->selectionEnd());
    }
}

void TextActions::onTextCollected(quint64 request, const QString &text)
{
    // Both ids are checked, not one or the other, because each is cleared on its own.
    if (request == m_copyRequest) {
        m_copyRequest = 0;
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    }
    if (request == m_primaryRequest) {
        m_primaryRequest = 0;
        QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
    }
}

} // namespace qpdf::view

/*
 * Builds find, copy, select-all and find-selection actions around one text service, which the find
 * controller and the selection overlay share, and moves selected text to the clipboards. Every
 * copy goes through deliver(). Short text already read is set at once. Otherwise it becomes a
 * collect request on the service, whose id is kept in m_collectRequest, with one flag for each
 * clipboard that wants the result. onTextCollected drops answers for any other id, fills the
 * wanted clipboards and clears the flags. setDocument resets the selection, find and any pending
 * request.
 */
#include "textactions.h"

#include "view/controllers/textservice.h"
#include "view/bars/findbar.h"
#include "view/overlays/copyprogress.h"
#include "findcontroller.h"
#include "view/page/pageview.h"
#include "view/overlays/selectionoverlay.h"
#include "tuning.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

namespace qpdf::view {
namespace {

} // namespace

TextActions::TextActions(PageView *view, ViewActions *actions, QWidget *host)
    : QObject(host)
    , m_view(view)
    , m_service(new text::TextService(view->session(), this))
    , m_progress(new CopyProgress(view))
{
    // The service exists before these two are made, because both take it.
    m_find = new FindController(view, m_service, this);
    m_selection = new SelectionOverlay(view, m_service, this);

    using S = ViewActions;
    QAction *find = actions->action(ActionId::Find);
    // Find is reused if it already exists, and its shortcuts are set either way, adding Slash.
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
    // Made after the other tools (Print): they go with Find all the same.
    actions->placeAfter(ActionId::FindNext, ActionId::Find);
    actions->placeAfter(ActionId::FindPrevious, ActionId::FindNext);

    m_copyAction = actions->create(ActionId::Copy, tr("Copy"), S::EditSection,
                                   QKeySequence::keyBindings(QKeySequence::Copy));
    // Copy and Find this text start disabled and then follow onSelectionChanged.
    m_copyAction->setEnabled(false);
    connect(m_copyAction, &QAction::triggered, this, &TextActions::copy);
    connect(actions->create(ActionId::SelectAll, tr("Select all"), S::EditSection,
                            QKeySequence::keyBindings(QKeySequence::SelectAll)),
            &QAction::triggered, this, &TextActions::selectAll);
    m_findSelectionAction = actions->create(ActionId::FindSelection, tr("Find this text"), S::EditSection);
    m_findSelectionAction->setEnabled(false);
    connect(m_findSelectionAction, &QAction::triggered, this, &TextActions::findSelection);

    // Esc is a plain action on host with WidgetWithChildrenShortcut, so it fires only while focus
    // is inside host, and only while the find bar is open.
    m_closeFindAction = new QAction(tr("Close find bar"), this);
    m_closeFindAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_closeFindAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_closeFindAction->setEnabled(false);
    host->addAction(m_closeFindAction);
    connect(m_closeFindAction, &QAction::triggered, m_find, &FindController::close);
    connect(m_find, &FindController::openChanged, m_closeFindAction, &QAction::setEnabled);

    connect(m_selection, &SelectionOverlay::selectionChanged, this, &TextActions::onSelectionChanged);
    connect(m_selection, &SelectionOverlay::selectionFinished, this, &TextActions::offerPrimarySelection);
    connect(m_service, &text::TextService::textCollected, this, &TextActions::onTextCollected);
    // Progress for any request but the one awaited is ignored.
    connect(m_service, &text::TextService::collectProgress, this, [this](quint64 request, int done, int total) {
        if (request == m_collectRequest)
            m_progress->setProgress(done, total);
    });
}

TextActions::~TextActions() = default;

void TextActions::setPageCount(int pageCount) { m_service->setPageCount(pageCount); }

void TextActions::setDocument(session::DocumentId document, int pageCount)
{
    m_service->setDocument(document, pageCount);
    m_selection->clear();
    m_find->reset();
    // Zeroing the id makes a late textCollected for the old document fail the check in
    // onTextCollected.
    m_collectRequest = 0;
    m_wantClipboard = m_wantSelection = false;
    m_progress->finish();
}

void TextActions::copy() { deliver(QClipboard::Clipboard); }

void TextActions::selectAll()
{
    m_selection->selectAll();
    // Select all also offers the text to the primary selection, as a finished mouse selection
    // does.
    offerPrimarySelection();
}

void TextActions::deliver(QClipboard::Mode mode)
{
    if (!m_selection->hasSelection())
        return;
    // wanted refers to this mode's flag, so the steps below serve Clipboard and Selection alike.
    bool &wanted = mode == QClipboard::Clipboard ? m_wantClipboard : m_wantSelection;
    // A press while the pass for this very selection runs waits for it.
    if (m_collectRequest && m_service->collecting() == m_collectRequest
        && m_service->isCollecting(m_selection->selectionStart(), m_selection->selectionEnd())) {
        wanted = true;
        return;
    }
    // Short text at hand goes at once; anything longer is made off this
    // thread, however much of it is at hand.
    if (m_selection->isAtHand(tuning::kCopyAtOnceChars)) {
        bool complete;
        const QString text = m_selection->textAtHand(&complete);
        // The text is incomplete while some page in the selection is still unread; the short path
        // then falls through to a collect request.
        if (complete) {
            wanted = false;
            QGuiApplication::clipboard()->setText(text, mode);
            return;
        }
    }
    // The primary selection never costs a copy the reader asked for.
    if (mode == QClipboard::Selection && m_collectRequest && m_wantClipboard)
        return;
    // collectText answers the running id when the same stretch is already being gathered, so the
    // flags set by earlier presses survive. A new id clears both flags, which were for the old
    // stretch: with request 5 wanting the clipboard, a changed selection gives request 6 and only
    // this press's flag is set.
    const quint64 request = m_service->collectText(m_selection->selectionStart(), m_selection->selectionEnd());
    if (request != m_collectRequest) {
        m_collectRequest = request;
        m_wantClipboard = m_wantSelection = false;
    }
    wanted = true;
    // The strip starts from the pages already gathered, which is more than zero when this press
    // joined a running pass.
    m_progress->setProgress(m_service->collectedPages(), m_service->collectPageTotal());
}

void TextActions::findSelection()
{
    bool complete;
    QString text = m_selection->textAtHand(&complete);
    // Only the first non-empty line, cut to kMaxFindSelection characters, becomes the query:
    // "\nfoo bar\nbaz" gives "foo bar". The text may be partial when pages are unread.
    text = text.section(QLatin1Char('\n'), 0, 0, QString::SectionSkipEmpty).left(tuning::kMaxFindSelection);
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
    // Without a primary selection on the platform, nothing is collected for it.
    if (QGuiApplication::clipboard()->supportsSelection())
        deliver(QClipboard::Selection);
}

void TextActions::onTextCollected(quint64 request, const QString &text)
{
    if (request != m_collectRequest)
        return;
    // Cleared before the clipboards are set, so a later deliver starts a fresh request rather than
    // waiting on this finished one.
    m_collectRequest = 0;
    m_progress->finish();
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (m_wantClipboard)
        clipboard->setText(text, QClipboard::Clipboard);
    if (m_wantSelection)
        clipboard->setText(text, QClipboard::Selection);
    m_wantClipboard = m_wantSelection = false;
}

} // namespace qpdf::view

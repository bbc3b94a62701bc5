/*
 * Connects a PageView to the toolkit's accessibility layer. A factory builds a DocumentAccessible
 * for the view, and DocumentAccess keeps a hash of PageAccessible objects keyed by page index for
 * one document id. Signals from the session (text ready), the link layer (links read), the link
 * focus, the view (moved, page, zoom) and the selection are turned into accessibility events on
 * those objects. Most entry points call syncDocument first, so objects of a previous document are
 * dropped before any lookup. Pages leaving the child range (those in view plus one on each side)
 * are destroyed and announced as gone.
 */
#include "documentaccess.h"

#include "accessibles.h"
#include "linkfocus.h"
#include "view/overlays/linklayer.h"
#include "view/page/pageview.h"
#include "view/overlays/selectionoverlay.h"
#include "../../session/session.h"

#include <QAccessible>
#include <QScrollBar>

#include <cmath>
#include <utility>

namespace qpdf::view::accessibility {
namespace {

// The class name is ignored. Any object that is not a PageView gets null, so the toolkit goes on
// to its other factories or its defaults.
QAccessibleInterface *makeInterface(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<PageView *>(object))
        return new DocumentAccessible(view);
    return nullptr;
}

} // namespace

void installAccessibilityFactory()
{
    // Every DocumentAccess calls this, and the static flag keeps the factory from being installed
    // more than once.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(makeInterface);
}

DocumentAccess::DocumentAccess(PageView *view, LinkLayer *links, SelectionOverlay *selection, LinkFocus *focus)
    : QObject(view)
    , m_view(view)
    , m_links(links)
    , m_selection(selection)
    , m_focus(focus)
{
    // `of` finds this object by this name among the view's direct children, so the name and the
    // view as parent must stay as they are.
    setObjectName(QStringLiteral("documentAccess"));
    installAccessibilityFactory();
    // Text arrives for any document the session holds; onTextReady drops what is not the view's
    // document.
    connect(view->session(), &session::Session::textReady, this,
            [this](session::DocumentId document, int page) { onTextReady(document, page); });
    connect(links, &LinkLayer::linksRead, this, &DocumentAccess::onLinksRead);
    connect(focus, &LinkFocus::focusChanged, this, &DocumentAccess::onLinkFocused);
    connect(view, &PageView::currentPageChanged, this, &DocumentAccess::announce);
    connect(view, &PageView::zoomChanged, this, &DocumentAccess::announce);
    connect(view, &PageView::moved, this, &DocumentAccess::onViewMoved);
    // Each page object reports its first selection range, or 0..0 when it has none, so tools also
    // hear when a selection is cleared. m_selection is a QPointer and is null while the widget is
    // being taken down.
    connect(selection, &SelectionOverlay::selectionChanged, this, [this] {
        if (!QAccessible::isActive() || !m_selection)
            return;
        for (PageAccessible *page : qAsConst(m_pages)) {
            QAccessibleTextSelectionEvent event(page, 0, 0);
            int start = 0, end = 0;
            if (page->selectionCount())
                page->selection(0, &start, &end);
            event.setSelection(start, end);
            QAccessible::updateAccessibility(&event);
        }
    });
}

DocumentAccess::~DocumentAccess() { dropPages(); }

DocumentAccess *DocumentAccess::of(const QObject *view)
{
    // Only direct children are searched, which matches the constructor making the view the parent.
    return view ? view->findChild<DocumentAccess *>(QStringLiteral("documentAccess"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

SelectionOverlay *DocumentAccess::selection() const { return m_selection.data(); }

bool DocumentAccess::isCurrent() const { return m_document == m_view->documentId(); }

void DocumentAccess::syncDocument()
{
    // When the document changes, all page objects are dropped and the shown range is reset to
    // empty (0..-1). The next onViewMoved then treats every child page as new.
    if (m_document == m_view->documentId())
        return;
    dropPages();
    m_document = m_view->documentId();
    m_firstShown = 0;
    m_lastShown = -1;
}

// The objects of the pages go with their document; tools holding one are
// told it is gone.
void DocumentAccess::dropPages()
{
    // The hash is emptied before any interface is deleted, so it never holds a pointer that is
    // already gone. deleteAccessibleInterface also tells tools holding the id.
    const auto pages = std::exchange(m_pages, {});
    for (PageAccessible *page : pages)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(page));
}

void DocumentAccess::setDocumentName(const QString &name)
{
    syncDocument();
    if (name == m_name)
        return;
    m_name = name;
    // NameChanged is only built while a tool listens; announce still refreshes the description
    // either way.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(m_view, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    announce();
}

QString DocumentAccess::summary() const
{
    if (!m_view->hasDocument())
        return QString();
    const int page = m_view->currentPage();
    const QString label = m_view->pageLabel(page);
    // The zoom factor becomes a whole percentage: 1.25 gives "125".
    const QString zoom = QString::number(std::lround(m_view->zoom() * 100));
    // Index 2 labelled "iii" in 12 pages gives "Page iii (3 of 12), zoom 125 %". A page whose
    // label is just "3" gives "Page 3 of 12, zoom 125 %".
    if (label != QString::number(page + 1))
        return tr("Page %1 (%2 of %3), zoom %4 %").arg(label).arg(page + 1).arg(m_view->pageCountText()).arg(zoom);
    return tr("Page %1 of %2, zoom %3 %").arg(page + 1).arg(m_view->pageCountText()).arg(zoom);
}

// The current page, the page count and the zoom are the view's description:
// a tool hears of each change to them.
void DocumentAccess::announce()
{
    const QString text = summary();
    // Setting the description only on a real change means tools are not told about text that
    // stayed the same.
    if (m_view->accessibleDescription() != text)
        m_view->setAccessibleDescription(text);
}

void DocumentAccess::childPages(int *first, int *last) const
{
    *first = 0;
    *last = -1;
    if (!m_view->hasDocument())
        return;
    const QRectF visible = m_view->visibleDocumentRect();
    // The visible pages are widened by one on each side and clamped. In 10 pages, visible 4..6
    // gives 3..7 and visible 0..1 gives 0..2. An empty range from pagesIn is returned unchanged.
    m_view->pageLayout().pagesIn(visible.top(), visible.bottom(), first, last);
    if (*last < *first)
        return;
    *first = std::max(0, *first - 1);
    *last = std::min(m_view->pageCount() - 1, *last + 1);
}

PageAccessible *DocumentAccess::page(int page)
{
    syncDocument();
    // An out-of-range page gets null. Otherwise the object is made once, registered so it has a
    // unique id, and kept in m_pages until dropPages or onViewMoved deletes it.
    if (!m_view->hasDocument() || page < 0 || page >= m_view->pageCount())
        return nullptr;
    auto it = m_pages.constFind(page);
    if (it != m_pages.constEnd())
        return *it;
    auto *object = new PageAccessible(this, page);
    QAccessible::registerAccessibleInterface(object);
    m_pages.insert(page, object);
    return object;
}

std::shared_ptr<const engine::TextPage> DocumentAccess::text(int page) const
{
    if (!m_view->hasDocument())
        return nullptr;
    return m_view->session()->text(m_view->documentId(), page);
}

void DocumentAccess::wantLinks(int page) const { m_links->request(page); }

void DocumentAccess::onTextReady(session::DocumentId document, int page)
{
    // Only pages that already have an object are updated. refreshText returns the old text, so the
    // update event carries both the old and the new text.
    if (document != m_view->documentId())
        return;
    syncDocument();
    PageAccessible *object = m_pages.value(page);
    if (!object)
        return;
    const QString before = object->refreshText();
    QAccessibleTextUpdateEvent event(object, 0, before, object->text(0, object->characterCount()));
    QAccessible::updateAccessibility(&event);
}

void DocumentAccess::onLinksRead(int page)
{
    syncDocument();
    PageAccessible *object = m_pages.value(page);
    if (!object)
        return;
    // refreshLinks returns only the link objects it newly made, and each is announced as created.
    const QVector<LinkAccessible *> made = object->refreshLinks();
    for (LinkAccessible *link : made) {
        QAccessibleEvent event(link, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&event);
    }
}

void DocumentAccess::onLinkFocused(int page, int index)
{
    // Page -1 means the focus was cleared, so there is nothing to announce. Calling page() creates
    // the page object if a tool has not asked for it yet.
    if (page < 0 || !QAccessible::isActive())
        return;
    PageAccessible *object = this->page(page);
    if (!object)
        return;
    // The links are refreshed before the lookup, so `index` resolves against the links as they are
    // now.
    object->refreshLinks();
    if (LinkAccessible *link = object->link(index)) {
        QAccessibleEvent event(link, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

// Pages that come near the view become children; those that leave it stop
// being ones, and their objects go with what they hold.
void DocumentAccess::onViewMoved()
{
    syncDocument();
    int first, last;
    childPages(&first, &last);
    // A scroll that keeps the same child range sends nothing.
    if (first == m_firstShown && last == m_lastShown)
        return;
    const int oldFirst = m_firstShown, oldLast = m_lastShown;
    m_firstShown = first;
    m_lastShown = last;
    // Pages outside the new range are erased while iterating. Each is announced as destroyed
    // before its interface is deleted, so tools never get an event for a deleted object.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (it.key() >= first && it.key() <= last) {
            ++it;
            continue;
        }
        PageAccessible *gone = it.value();
        it = m_pages.erase(it);
        QAccessibleEvent event(gone, QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&event);
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(gone));
    }
    // Stale objects are removed even with no tool listening; new children are only created and
    // announced while one is.
    if (!QAccessible::isActive())
        return;
    // Only pages outside the old range are new. Old 3..7 and new 5..9 create 8 and 9; after a
    // reset the old range is 0..-1, so every page counts as new.
    for (int p = first; p <= last; ++p)
        if (p < oldFirst || p > oldLast) {
            QAccessibleEvent event(page(p), QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&event);
        }
}

} // namespace qpdf::view::accessibility

/*
 * Exposes the page view to assistive tools as a tree of accessible objects. DocumentAccessible
 * wraps the view widget and lists its ordinary widget children first, then the page objects that
 * DocumentAccess supplies for a range of pages. Each PageAccessible serves its page's text through
 * a PageString, which joins the TextPage lines with line breaks and maps offsets in both
 * directions. Links become LinkAccessible children, built the first time a tool asks about them
 * and registered with QAccessible. Selection, caret and link focus are read from and written to
 * the SelectionOverlay and LinkFocus reached through DocumentAccess.
 */
#include "accessibles.h"

#include "documentaccess.h"
#include "linkfocus.h"
#include "view/overlays/linklayer.h"
#include "view/page/pageview.h"
#include "view/overlays/selectionoverlay.h"
#include "../../text/pagetext.h"

#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace qpdf::view::accessibility {

// --- the document ---------------------------------------------------------

DocumentAccessible::DocumentAccessible(PageView *view)
    : QAccessibleWidget(view, QAccessible::Document)
{
}

// Callers treat a null result as "no pages", so the document then shows only its widget children.
DocumentAccess *DocumentAccessible::access() const { return DocumentAccess::of(widget()); }

QString DocumentAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name) {
        // A name set explicitly on the widget wins; the document name is used only while the view
        // holds a document, and otherwise the view's message or "No document".
        const QString set = widget()->accessibleName();
        if (!set.isEmpty())
            return set;
        DocumentAccess *a = access();
        if (a && !a->documentName().isEmpty() && static_cast<PageView *>(widget())->hasDocument())
            return a->documentName();
        const QString message = static_cast<PageView *>(widget())->message();
        return message.isEmpty() ? PageView::tr("No document") : message;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State DocumentAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    // The document cannot be edited through assistive tools, so it is reported as read-only on top
    // of the widget's own state.
    s.readOnly = true;
    return s;
}

int DocumentAccessible::childCount() const
{
    // The defaults first=0, last=-1 count as zero pages when there is no access object; std::max
    // also guards a range that comes back with last < first. For example, 2 widgets and pages 3..5
    // give 5 children.
    int first = 0, last = -1;
    if (DocumentAccess *a = access())
        a->childPages(&first, &last);
    return widgetChildren() + std::max(0, last - first + 1);
}

QAccessibleInterface *DocumentAccessible::child(int index) const
{
    // Widget children take the low indices and pages follow them. With 2 widgets and first=3,
    // index 2 is page 3 and index 4 is page 5; an index past the last page gives null.
    const int widgets = widgetChildren();
    if (index < widgets)
        return QAccessibleWidget::child(index);
    DocumentAccess *a = access();
    if (!a)
        return nullptr;
    int first, last;
    a->childPages(&first, &last);
    const int page = first + index - widgets;
    return page <= last ? a->page(page) : nullptr;
}

int DocumentAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    // Only widget children carry a QObject; pages and links have a null object(). The dynamic_cast
    // then rejects links, which are children of a page and not of the document.
    if (child->object())
        return QAccessibleWidget::indexOfChild(child);
    DocumentAccess *a = access();
    const auto *page = dynamic_cast<const PageAccessible *>(child);
    if (!a || !page)
        return -1;
    int first, last;
    a->childPages(&first, &last);
    // A page outside the currently exposed range has no index here, even though the object may
    // still exist.
    if (page->page() < first || page->page() > last)
        return -1;
    return widgetChildren() + page->page() - first;
}

// The controls over the pages come first; the viewport under them only
// where no page is.
QAccessibleInterface *DocumentAccessible::childAt(int x, int y) const
{
    auto *view = static_cast<PageView *>(widget());
    const QPoint point(x, y);
    // The viewport is skipped here because the pages lie over it; it is considered only after the
    // controls above it.
    for (int i = 0; i < widgetChildren(); ++i) {
        QAccessibleInterface *c = QAccessibleWidget::child(i);
        if (!c || c->object() == view->viewport())
            continue;
        if (c->rect().contains(point))
            return c;
    }
    QAccessibleInterface *port = QAccessible::queryAccessibleInterface(view->viewport());
    // The viewport is returned at this point only when one of its own children lies under the
    // point.
    if (port && port->childAt(x, y))
        return port;
    // Page children are searched next, and the bare viewport is returned only where no page covers
    // the point.
    for (int i = widgetChildren(); i < childCount(); ++i) {
        QAccessibleInterface *c = child(i);
        if (c && c->rect().contains(point))
            return c;
    }
    return port && port->rect().contains(point) ? port : nullptr;
}

// --- the text of a page ---------------------------------------------------

void PageString::build(const engine::TextPage &page)
{
    // Example: lines "ab" (start 0, length 2) and "cd" (start 3, length 2) give text "ab\ncd" and
    // lineOffsets [0, 3]. Characters of the page text that lie between lines are left out, and no
    // break follows the last line.
    text.clear();
    lineOffsets.clear();
    for (int i = 0; i < page.lines.size(); ++i) {
        const engine::TextLine &line = page.lines.at(i);
        lineOffsets.append(text.size());
        text += page.text.mid(line.start, line.length);
        if (i + 1 < page.lines.size())
            text += QLatin1Char('\n');
    }
}

int PageString::toPage(const engine::TextPage &page, int offset) const
{
    if (lineOffsets.isEmpty())
        return 0;
    offset = std::clamp(offset, 0, int(text.size()));
    const int line = int(std::upper_bound(lineOffsets.begin(), lineOffsets.end(), offset) - lineOffsets.begin()) - 1;
    const engine::TextLine &l = page.lines.at(std::max(0, line));
    return l.start + std::min(offset - lineOffsets.at(std::max(0, line)), l.length);
}

int PageString::fromPage(const engine::TextPage &page, int index) const
{
    if (lineOffsets.isEmpty())
        return 0;
    // This finds the last line whose start is at or before the index, then clamps into that line.
    // Page index 2, which falls between the lines, maps to offset 2, the line break after "ab".
    const auto it = std::upper_bound(page.lines.begin(), page.lines.end(), index,
                                     [](int i, const engine::TextLine &l) { return i < l.start; });
    const int line = std::max(0, int(it - page.lines.begin()) - 1);
    const engine::TextLine &l = page.lines.at(line);
    return lineOffsets.at(line) + std::clamp(index - l.start, 0, l.length);
}

// --- a page ---------------------------------------------------------------

PageAccessible::PageAccessible(DocumentAccess *access, int page)
    : m_access(access)
    , m_page(page)
{
    // The text is loaded at construction so that the text queries answer at once when a layer is
    // already available.
    refreshText();
}

PageAccessible::~PageAccessible()
{
    // Link objects were registered with QAccessible in refreshLinks, so they are released through
    // their ids and do not outlive their page.
    for (LinkAccessible *link : qAsConst(m_linkObjects))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(link));
}

bool PageAccessible::isValid() const
{
    // The page needs a live access object (held by QPointer), a current document, and an index
    // below the view's page count.
    return m_access && m_access->isCurrent() && m_page < m_access->view()->pageCount();
}

QString PageAccessible::refreshText()
{
    // The old text is returned so callers can compare it with the new one. If no text layer is
    // available, the layer already held is kept.
    const QString before = m_string.text;
    if (!isValid())
        return before;
    if (auto layer = m_access->text(m_page)) {
        m_layer = layer;
        m_string.build(*layer);
    }
    return before;
}

QVector<LinkAccessible *> PageAccessible::refreshLinks()
{
    // Links are built only once, so a call after that returns an empty vector, as does a call with
    // no links yet. In that case the links are requested, and a later call builds the objects.
    if (!isValid() || !m_linkObjects.isEmpty())
        return {};
    if (!m_access->links()->hasLinks(m_page)) {
        m_access->wantLinks(m_page);
        return {};
    }
    m_links = m_access->links()->links(m_page);
    for (int i = 0; i < m_links.size(); ++i) {
        auto *link = new LinkAccessible(this, i, m_links.at(i));
        QAccessible::registerAccessibleInterface(link);
        m_linkObjects.append(link);
    }
    return m_linkObjects;
}

QWindow *PageAccessible::window() const
{
    if (!m_access)
        return nullptr;
    return m_access->view()->window()->windowHandle();
}

QAccessibleInterface *PageAccessible::parent() const
{
    return m_access ? QAccessible::queryAccessibleInterface(m_access->view()) : nullptr;
}

int PageAccessible::childCount() const
{
    // Qt's child queries are const, but they are where the link objects first get built, hence the
    // const_cast.
    const_cast<PageAccessible *>(this)->refreshLinks();
    return m_linkObjects.size();
}

QAccessibleInterface *PageAccessible::child(int index) const
{
    const_cast<PageAccessible *>(this)->refreshLinks();
    // value() gives null for an index out of range.
    return m_linkObjects.value(index);
}

int PageAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    for (int i = 0; i < m_linkObjects.size(); ++i)
        if (m_linkObjects.at(i) == child)
            return i;
    return -1;
}

QAccessibleInterface *PageAccessible::childAt(int x, int y) const
{
    // The search runs backwards, so when links overlap the one listed last wins.
    for (int i = childCount() - 1; i >= 0; --i)
        if (m_linkObjects.at(i)->rect().contains(x, y))
            return m_linkObjects.at(i);
    return nullptr;
}

QString PageAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return QString();
    switch (t) {
    // The name uses the view's page label, while the description uses the 1-based position and the
    // view's count text.
    case QAccessible::Name: return PageView::tr("Page %1").arg(m_access->view()->pageLabel(m_page));
    case QAccessible::Description:
        return PageView::tr("Page %1 of %2").arg(m_page + 1).arg(m_access->view()->pageCountText());
    default: return QString();
    }
}

QRect PageAccessible::toScreen(const QRectF &pageRect) const
{
    if (!isValid())
        return QRect();
    PageView *view = m_access->view();
    const QRectF r = view->pageToViewport(m_page, pageRect);
    // Expanding to at least 1x1 keeps zero-sized boxes, such as a break box narrower than a pixel,
    // from becoming empty screen rectangles.
    return QRect(view->viewport()->mapToGlobal(r.topLeft().toPoint()), r.size().toSize().expandedTo(QSize(1, 1)));
}

QRect PageAccessible::rect() const
{
    if (!isValid())
        return QRect();
    PageView *view = m_access->view();
    // The layout rect is in content coordinates; subtracting the scroll offset brings it to the
    // viewport, and mapToGlobal then gives screen coordinates.
    const QRectF r = view->pageLayout().pageRect(m_page).translated(-QPointF(view->scrollOffset()));
    return QRect(view->viewport()->mapToGlobal(r.topLeft().toPoint()), r.size().toSize());
}

QAccessible::State PageAccessible::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    PageView *view = m_access->view();
    const QRect port(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    // A page counts as offscreen when its screen rect does not meet the viewport's screen rect.
    s.offscreen = !rect().intersects(port);
    s.invisible = !view->isVisible();
    return s;
}

void *PageAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return nullptr;
}

QString PageAccessible::text(int startOffset, int endOffset) const
{
    // The text is refreshed before reading. Clamping end to at least start turns a reversed range
    // into an empty string.
    const_cast<PageAccessible *>(this)->refreshText();
    startOffset = std::clamp(startOffset, 0, int(m_string.text.size()));
    endOffset = std::clamp(endOffset, startOffset, int(m_string.text.size()));
    return m_string.text.mid(startOffset, endOffset - startOffset);
}

QRect PageAccessible::characterRect(int offset) const
{
    // This works from the layer already held, without refreshing it.
    if (!m_layer || offset < 0 || offset >= m_string.text.size())
        return QRect();
    // Because lineOffsets starts at 0 and the offset is non-negative here, this index is never
    // below zero.
    const int line = int(std::upper_bound(m_string.lineOffsets.begin(), m_string.lineOffsets.end(), offset)
                         - m_string.lineOffsets.begin())
                   - 1;
    const engine::TextLine &l = m_layer->lines.at(line);
    const int inLine = offset - m_string.lineOffsets.at(line);
    QRectF box;
    // inLine equals the line's length only on the line break that follows the line.
    if (inLine < l.length)
        box = m_layer->boxes.at(l.start + inLine).rect();
    else // the line break: a thin box at the line's end
        box = QRectF(l.rect.right(), l.rect.top(), 0.5, l.rect.height());
    // Character boxes are relative to the screen's top-left as tools expect.
    return toScreen(box);
}

int PageAccessible::offsetAtPoint(const QPoint &point) const
{
    if (!m_layer || !isValid())
        return -1;
    PageView *view = m_access->view();
    // hitTest takes viewport coordinates, while tools pass screen points.
    const PageHit hit = view->hitTest(view->viewport()->mapFromGlobal(point));
    if (hit.page != m_page || !text::isOverText(*m_layer, hit.point))
        return -1;
    // The character whose box holds the point, else the nearest caret.
    for (int i = 0; i < m_layer->boxes.size(); ++i)
        if (m_layer->boxes.at(i).rect().contains(hit.point))
            return m_string.fromPage(*m_layer, i);
    return m_string.fromPage(*m_layer, text::caretAt(*m_layer, hit.point));
}

void PageAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    refreshText();
    if (!m_layer || !isValid())
        return;
    // The end is kept at least one past the start, so an empty range such as a caret still reveals
    // one character.
    const int start = m_string.toPage(*m_layer, startIndex);
    const int end = std::max(start + 1, m_string.toPage(*m_layer, endIndex));
    QRectF area;
    for (const QRectF &r : text::rangeRects(*m_layer, start, end))
        area = area.united(m_access->view()->pageToViewport(m_page, r));
    revealInView(m_access->view(), area);
}

// No text attributes are reported: the range is empty and sits at the offset clamped into the
// text.
QString PageAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = std::clamp(offset, 0, characterCount());
    *endOffset = *startOffset;
    return QString();
}

// The widget's selection where it lies on this page.
void PageAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // A page has at most one selection, at index 0.
    if (selectionIndex != 0 || !selectionCount())
        return;
    const SelectionOverlay *s = m_access->selection();
    // Where the selection starts on an earlier page it begins at 0 here, and where it ends on a
    // later page it runs to characterCount(). So for a selection spanning pages 2..4, page 3 gets
    // the whole range.
    const text::TextPosition from = s->selectionStart(), to = s->selectionEnd();
    *startOffset = from.page == m_page ? m_string.fromPage(*m_layer, from.index) : 0;
    *endOffset = to.page == m_page ? m_string.fromPage(*m_layer, to.index) : characterCount();
}

int PageAccessible::selectionCount() const
{
    if (!isValid() || !m_layer || !m_access->selection())
        return 0;
    const SelectionOverlay *s = m_access->selection();
    if (!s->hasSelection())
        return 0;
    // The page reports one selection when it lies between the selection's start page and end page,
    // inclusive.
    return s->selectionStart().page <= m_page && m_page <= s->selectionEnd().page ? 1 : 0;
}

void PageAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void PageAccessible::removeSelection(int selectionIndex)
{
    // Clearing removes the whole selection, including any parts of it on other pages.
    if (selectionIndex == 0 && selectionCount())
        m_access->selection()->clear();
}

void PageAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    refreshText();
    if (selectionIndex != 0 || !m_layer || !isValid() || !m_access->selection())
        return;
    // Both ends are placed on this page after converting the string offsets to TextPage positions.
    m_access->selection()->select({m_page, m_string.toPage(*m_layer, startOffset)},
                                  {m_page, m_string.toPage(*m_layer, endOffset)});
}

// The end of a selection on this page, or where a tool last put the caret.
int PageAccessible::cursorPosition() const
{
    // The end of a selection on this page takes precedence over the stored caret.
    if (selectionCount()) {
        int start, end;
        selection(0, &start, &end);
        return end;
    }
    // The stored caret is clamped because the text may have become shorter since it was set.
    return std::clamp(m_caret, 0, characterCount());
}

void PageAccessible::setCursorPosition(int position)
{
    refreshText();
    // The caret is moved into view and then announced to tools with a cursor event.
    m_caret = std::clamp(position, 0, characterCount());
    scrollToSubstring(m_caret, m_caret + 1);
    QAccessibleTextCursorEvent event(this, m_caret);
    QAccessible::updateAccessibility(&event);
}

QString PageAccessible::textIn(const QRectF &pageRect) const
{
    const_cast<PageAccessible *>(this)->refreshText();
    if (!m_layer)
        return QString();
    // The rectangle gets a one-unit margin, and a character counts as inside when its box centre
    // is inside. Runs from different lines are joined with a space, and simplified() collapses
    // whitespace.
    const QRectF area = pageRect.adjusted(-1, -1, 1, 1);
    QString out;
    for (const engine::TextLine &line : m_layer->lines) {
        bool any = false;
        for (int i = line.start; i < line.start + line.length; ++i)
            if (area.contains(m_layer->boxes.at(i).rect().center())) {
                if (!any && !out.isEmpty())
                    out += QLatin1Char(' ');
                any = true;
                out += m_layer->text.at(i);
            }
    }
    return out.simplified();
}

// --- a link ---------------------------------------------------------------

LinkAccessible::LinkAccessible(PageAccessible *page, int index, const engine::Link &link)
    : m_page(page)
    , m_index(index)
    , m_link(link)
{
}

QString LinkAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        const QString words = m_page->textIn(m_link.rect);
        if (!words.isEmpty())
            return words;
        // Over a figure or an empty area: named by where it leads, the
        // address by its host (the rest is its value).
        if (m_link.isInternal())
            return LinkLayer::tr("Link to page %1").arg(m_link.page + 1);
        // An address without a host (for example a mailto address) is named by the whole address.
        const QString host = QUrl(m_link.uri).host();
        return LinkLayer::tr("Link to %1").arg(host.isEmpty() ? m_link.uri : host);
    }
    // Newlines are replaced so that the description reads as one line.
    case QAccessible::Description: return LinkLayer::describe(m_link).replace(QLatin1Char('\n'), QLatin1Char(' '));
    case QAccessible::Value:
        return m_link.isInternal() ? LinkLayer::tr("Page %1").arg(m_link.page + 1) : m_link.uri;
    default: return QString();
    }
}

QAccessible::State LinkAccessible::state() const
{
    QAccessible::State s = m_page->state();
    // The link takes its page's visibility flags but drops the text flags, which belong to the
    // page.
    s.multiLine = s.selectableText = s.readOnly = false;
    s.focusable = true;
    s.linked = true;
    s.traversed = false;
    // The parent chain runs link, page, document; its object() is the view. The chain is followed
    // only while the page is valid.
    DocumentAccess *access = DocumentAccess::of(m_page->isValid() ? parent()->parent()->object() : nullptr);
    if (access) {
        const LinkFocus *focus = access->linkFocus();
        // Focused means LinkFocus points at this page and index while the view itself has keyboard
        // focus.
        s.focused = focus->focusedPage() == m_page->page() && focus->focusedIndex() == m_index
                 && access->view()->hasFocus();
        const QRect port(access->view()->viewport()->mapToGlobal(QPoint(0, 0)), access->view()->viewport()->size());
        s.offscreen = !rect().intersects(port);
    }
    return s;
}

void *LinkAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

QStringList LinkAccessible::actionNames() const { return {pressAction(), setFocusAction()}; }

void LinkAccessible::doAction(const QString &actionName)
{
    if (!isValid())
        return;
    DocumentAccess *access = DocumentAccess::of(parent()->parent()->object());
    if (!access)
        return;
    // This object may go while the link is followed (its page leaves the view).
    const engine::Link link = m_link;
    const bool press = actionName == pressAction();
    // Both actions move link focus to this link; pressing then also follows the link.
    if (actionName == setFocusAction() || press)
        access->linkFocus()->focusLink(m_page->page(), m_index);
    // Followed as a click would: web and mail addresses are asked about first.
    if (press)
        access->links()->activate(link);
}

QStringList LinkAccessible::keyBindingsForAction(const QString &actionName) const
{
    // Only the press action has a key binding, the Return key.
    if (actionName == pressAction())
        return {QStringLiteral("Return")};
    return {};
}

} // namespace qpdf::view::accessibility

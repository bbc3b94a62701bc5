#ifndef QPDF_VIEW_ACCESSIBILITY_ACCESSIBLES_H
#define QPDF_VIEW_ACCESSIBILITY_ACCESSIBLES_H

#include "../../engine/engine.h"
#include "../../engine/text.h"

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QVector>

#include <memory>

namespace qpdf::view {
class PageView;
}

namespace qpdf::view::accessibility {

class DocumentAccess;
class LinkAccessible;

// The page view as assistive tools see it: a document named after its
// file. Its children are the widgets over the pages (find bar, controls,
// scroll bars) and then the pages in view and near it.
class DocumentAccessible : public QAccessibleWidget
{
public:
    explicit DocumentAccessible(PageView *view);

    QAccessible::Role role() const override { return QAccessible::Document; }
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

private:
    DocumentAccess *access() const;
    int widgetChildren() const { return QAccessibleWidget::childCount(); }
};

// A page's running text for assistive tools: its lines in reading order,
// one per line of the string, and the way back to the characters' boxes.
struct PageString
{
    QString text;
    QVector<int> lineOffsets; // where each line of the page starts in `text`

    void build(const engine::TextPage &page);
    // Offset in `text` <-> caret position in TextPage::text. The line break
    // after a line stands for the caret at that line's end.
    int toPage(const engine::TextPage &page, int offset) const;
    int fromPage(const engine::TextPage &page, int index) const;
};

// One page: "Page N", its text through the text interface (characters,
// words, lines, their boxes on screen, the selection) and its links as
// children.
class PageAccessible : public QAccessibleInterface, public QAccessibleTextInterface
{
public:
    PageAccessible(DocumentAccess *access, int page);
    ~PageAccessible() override;

    int page() const { return m_page; }
    // The page's text arrived or the document went: what is held is
    // renewed; answers the text held before.
    QString refreshText();
    // Links of the page arrived; answers the objects made for them.
    QVector<LinkAccessible *> refreshLinks();
    LinkAccessible *link(int index) const { return m_linkObjects.value(index); }

    // QAccessibleInterface
    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Section; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override { return m_string.text.size(); }
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // Screen rectangle of page points on this page.
    QRect toScreen(const QRectF &pageRect) const;
    // The text under a rectangle of the page (a link's words).
    QString textIn(const QRectF &pageRect) const;

private:
    QPointer<DocumentAccess> m_access;
    int m_page;
    std::shared_ptr<const engine::TextPage> m_layer;
    PageString m_string;
    int m_caret = 0;
    QVector<engine::Link> m_links;
    QVector<LinkAccessible *> m_linkObjects;
};

// A link on a page: its words (or where it goes) as its name, the target
// as its description, and an action that follows it as a click does.
class LinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    LinkAccessible(PageAccessible *page, int index, const engine::Link &link);

    bool isValid() const override { return m_page->isValid(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_page->window(); }
    QAccessibleInterface *parent() const override { return m_page; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return m_page->toScreen(m_link.rect); }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    PageAccessible *m_page;
    int m_index;
    engine::Link m_link;
};

} // namespace qpdf::view::accessibility

#endif

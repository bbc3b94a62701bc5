#ifndef QPDF_VIEW_ACCESSIBILITY_DOCUMENTACCESS_H
#define QPDF_VIEW_ACCESSIBILITY_DOCUMENTACCESS_H

#include "../../engine/text.h"
#include "../../session/jobs.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>

namespace qpdf::view {
class LinkFocus;
class LinkLayer;
class PageView;
class SelectionOverlay;
}

namespace qpdf::view::accessibility {

class PageAccessible;

// What screen readers see of the pages, kept in one place: the page view is
// a document named after its file, whose children are the pages in view and
// one on each side of them, each with its text and its links. This object
// hands out the page objects, tells assistive tools what changed (pages
// scrolled into view, text or links read, the current page, the zoom), and
// gives the interfaces what they need of the view.
//
// Nothing here is made until an assistive tool asks: the interfaces are
// built by the toolkit's accessibility factory on demand.
class DocumentAccess : public QObject
{
    Q_OBJECT

public:
    DocumentAccess(PageView *view, LinkLayer *links, SelectionOverlay *selection, LinkFocus *focus);
    ~DocumentAccess() override;

    // The one for `view`, if it has one.
    static DocumentAccess *of(const QObject *view);

    PageView *view() const { return m_view; }
    LinkLayer *links() const { return m_links; }
    // Null once the widget is being taken down.
    SelectionOverlay *selection() const;
    LinkFocus *linkFocus() const { return m_focus; }

    // The document's name as assistive tools give it: its file's name.
    void setDocumentName(const QString &name);
    QString documentName() const { return m_name; }
    // "Page 3 of 12, 125 %": where the view is.
    QString summary() const;

    // The pages offered as children: in view and one on each side; none
    // without a document (last < first).
    void childPages(int *first, int *last) const;
    // The object for `page`, made and registered on first use; null for a
    // page the document does not have. Objects of pages that leave the
    // children go (they hold the page's text).
    PageAccessible *page(int page);
    // The page's text if it has been read; otherwise null, and it is asked
    // for (the page's text changes once it comes).
    std::shared_ptr<const engine::TextPage> text(int page) const;
    // Asks for the page's links if they are not read yet.
    void wantLinks(int page) const;
    bool isCurrent() const;

private:
    void syncDocument();
    void dropPages();
    void announce();
    void onTextReady(session::DocumentId document, int page);
    void onLinksRead(int page);
    void onLinkFocused(int page, int index);
    void onViewMoved();

    PageView *m_view;
    LinkLayer *m_links;
    QPointer<SelectionOverlay> m_selection;
    LinkFocus *m_focus;
    QString m_name;
    session::DocumentId m_document = 0;
    QHash<int, PageAccessible *> m_pages;
    int m_firstShown = 0, m_lastShown = -1; // children last told about
};

// Makes the toolkit build the document's interfaces for page views.
// Idempotent.
void installAccessibilityFactory();

} // namespace qpdf::view::accessibility

#endif

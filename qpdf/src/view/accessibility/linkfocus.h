#ifndef QPDF_VIEW_ACCESSIBILITY_LINKFOCUS_H
#define QPDF_VIEW_ACCESSIBILITY_LINKFOCUS_H

#include "../../engine/engine.h"
#include "../../session/jobs.h"
#include "view/page/pageoverlay.h"

#include <QObject>
#include <QPointer>

namespace qpdf::view {

class LinkLayer;
class PageView;

// Scrolls `view` the least that brings `viewportRect` (viewport
// coordinates) into sight, with a little room around it.
void revealInView(PageView *view, const QRectF &viewportRect);

// The links of the pages from the keyboard: Tab and Shift+Tab move through
// the links of the pages in view, in reading order, with a focus ring on
// the focused one; Enter follows it as a click would (web and mail
// addresses are asked about first); Escape lets go. Past the last link (or
// before the first) Tab goes on to the next control as usual.
class LinkFocus : public QObject, public PageOverlay
{
    Q_OBJECT

public:
    LinkFocus(PageView *view, LinkLayer *links);
    ~LinkFocus() override;

    bool hasFocusedLink() const { return focused() != nullptr; }
    int focusedPage() const { return hasFocusedLink() ? m_page : -1; }
    int focusedIndex() const { return hasFocusedLink() ? m_index : -1; }
    // Focuses the link (index in LinkLayer::links(page)), scrolled into view.
    void focusLink(int page, int index);
    void clear();
    // While a page number is being typed, Enter belongs to it.
    void setNumberPending(bool pending) { m_numberPending = pending; }
    // Moves to the next or previous link in view; false when there is none
    // further that way (focus then leaves the links).
    bool step(bool forward);
    // Whether the pages show that they have the keyboard without a link
    // focused: come to by Tab, past the last link, or after Escape; a
    // click takes it away.
    bool showsPagesFocus() const;

    void paintPage(QPainter &painter, int page) override;
    bool mousePress(QMouseEvent *event, const PageHit &hit) override;

signals:
    // The focused link changed; page -1 when none is.
    void focusChanged(int page, int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        int page;
        int index;
    };
    const engine::Link *focused() const;
    QVector<Entry> linksInView(bool *pending) const;
    void scrollIntoView();
    void onLinksRead(int page);
    void setPagesRinged(bool ringed);

    PageView *m_view;
    // Gone first when the view is destroyed, which may still move the focus.
    QPointer<QWidget> m_viewport;
    LinkLayer *m_links;
    session::DocumentId m_document = 0;
    int m_page = -1;
    int m_index = -1;
    int m_waitingStep = 0; // +1/-1: a Tab came before the links of the view
    bool m_numberPending = false;
    bool m_pagesRinged = false;
};

} // namespace qpdf::view

#endif

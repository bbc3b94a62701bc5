#ifndef QPDF_VIEW_COMMENTSPANEL_H
#define QPDF_VIEW_COMMENTSPANEL_H

#include "session/jobs.h"

#include <QPointer>
#include <QTreeWidget>

class QTabWidget;

namespace qpdf::view {

class CommentLayer;
class PageView;

// The document's comments in the side panel, page by page: author, date and
// first line of each. A click goes to the annotation and marks it for a
// moment. Pages are read one after the other in the background while the
// side panel is shown, and the list stops at tuning::kMaxCommentsListed. Its
// tab is there once a comment has been found.
class CommentsPanel : public QTreeWidget
{
    Q_OBJECT

public:
    // A tab of `panel`.
    CommentsPanel(PageView *view, CommentLayer *layer, QTabWidget *panel);

    // Starts over with the view's document.
    void restart();
    // Every page has been read, or the list is full.
    bool isComplete() const { return m_complete; }
    int commentCount() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readNext();
    void onRead(int page);
    void activate(QTreeWidgetItem *item);

    PageView *m_view;
    CommentLayer *m_layer;
    QPointer<QTabWidget> m_panel;
    session::DocumentId m_document = 0;
    int m_next = 0;      // the page read next
    int m_count = 0;     // comments listed
    bool m_complete = false;
};

} // namespace qpdf::view

#endif

#ifndef QPDF_VIEW_COMMENTLAYER_H
#define QPDF_VIEW_COMMENTLAYER_H

#include "engine/engine.h"
#include "session/jobs.h"
#include "view/page/pageoverlay.h"

#include <QFrame>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVector>

class QLabel;

namespace qpdf::view {

class PageView;

// A comment and the replies to it, oldest first.
struct CommentThread
{
    engine::Comment comment;
    QVector<engine::Comment> replies;
};

// Groups a page's comments into threads: a reply goes under the comment its
// chain of replies leads back to. The chain is the file's to make: it is
// followed tuning::kMaxReplyDepth steps at most, and a loop is cut where it
// closes, its first comment in page order taking the others as replies.
// Every comment lands in exactly one thread.
QVector<CommentThread> threadComments(const QVector<engine::Comment> &comments);
// The thread as the popup and screen readers give it, plain text: author,
// date (in `locale`'s short format) and text of each comment.
QString describeThread(const CommentThread &thread, const QLocale &locale);
// "Ann Author, 3/4/24 10:15", or what of it is known.
QString commentHeading(const engine::Comment &comment, const QLocale &locale);

// The popup of a comment thread: plain text only, a child of the widget
// (no window of its own), never focused.
class CommentPopup : public QFrame
{
    Q_OBJECT

public:
    explicit CommentPopup(QWidget *host);
    void setThread(const CommentThread &thread);
    QString text() const;

private:
    QLabel *m_label;
};

// The comments of the annotations on the pages: read in the background,
// behind everything that is shown, once the view has rested; resting the
// pointer on a commented annotation, or clicking it, shows its thread.
// Nothing is changed or saved.
class CommentLayer : public QObject, public PageOverlay
{
    Q_OBJECT

public:
    CommentLayer(PageView *view, QWidget *host);
    ~CommentLayer() override;

    bool hasComments(int page) const { return m_threads.contains(page); }
    QVector<CommentThread> threads(int page) const { return m_threads.value(page); }
    // Reads the page's comments unless they are read or being read.
    void request(int page);
    // Shows the thread (index into threads(page)) beside its annotation.
    void showThread(int page, int index);
    void closePopup();
    bool isPopupShown() const { return m_popup && m_popup->isVisible(); }
    CommentPopup *popup() const { return m_popup; }
    // Marks the annotation for a moment, as a jump to it from the list does.
    void mark(int page, int index);
    bool isMarked(int page, int index) const { return m_markPage == page && m_markIndex == index; }

    void paintPage(QPainter &painter, int page) override;
    bool mousePress(QMouseEvent *event, const PageHit &hit) override;
    bool mouseMove(QMouseEvent *event, const PageHit &hit) override;

signals:
    void commentsRead(int page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncDocument();
    void readVisible();
    int threadAt(const PageHit &hit) const;
    void onRead(session::DocumentId document, int page, const QVector<engine::Comment> &comments);

    PageView *m_view;
    // Compared with, never called: the view's events still come while it
    // is being destroyed, when it is no longer a scroll area to ask.
    const QObject *m_viewport;
    QPointer<QWidget> m_host;
    QPointer<CommentPopup> m_popup;
    session::DocumentId m_documentId = 0;
    QHash<int, QVector<CommentThread>> m_threads;
    QSet<int> m_pending;
    QTimer m_readTimer;
    QTimer m_rest;
    QTimer m_markTimer;
    int m_hoverPage = -1, m_hoverIndex = -1;
    int m_shownPage = -1, m_shownIndex = -1;
    int m_markPage = -1, m_markIndex = -1;
};

} // namespace qpdf::view

#endif

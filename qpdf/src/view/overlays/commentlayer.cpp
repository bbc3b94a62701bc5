/*
 * Reads each page's annotation comments through the session, groups them into threads, and shows a
 * thread in a plain-text popup placed beside its annotation. Painting a page that has not been
 * read restarts a delay timer, and when the delay runs out every visible page is requested. The
 * session's replies land in m_threads per page. Hovering with no button held starts a rest timer,
 * and a left click shows the thread at once; keys, leaving the viewport, scrolling and zooming
 * close the popup. syncDocument drops all state whenever the view's document id changes.
 */
#include "commentlayer.h"

#include "session/session.h"
#include "tuning.h"
#include "view/page/pageview.h"

#include <QAccessible>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace qpdf::view {

using engine::Comment;

// byId maps each positive id to the first comment carrying it; later duplicates and ids of zero or
// below can never be replied to.
QVector<CommentThread> threadComments(const QVector<Comment> &comments)
{
    const int n = comments.size();
    QHash<int, int> byId;
    for (int i = 0; i < n; ++i)
        if (comments[i].id > 0 && !byId.contains(comments[i].id))
            byId.insert(comments[i].id, i);
    // A missing or unknown replyTo, or a comment replying to itself, gives -1, which means the
    // comment heads its chain.
    auto parent = [&](int i) {
        const int to = comments[i].replyTo > 0 ? byId.value(comments[i].replyTo, -1) : -1;
        return to == i ? -1 : to;
    };
    QVector<int> root(n);
    QVector<int> chain;
    for (int i = 0; i < n; ++i) {
        chain.clear();
        int at = i;
        root[i] = -1;
        // chain holds the path walked so far, so that a parent already on it reveals a loop.
        for (int step = 0; step < tuning::kMaxReplyDepth; ++step) {
            chain.append(at);
            const int up = parent(at);
            if (up < 0) {
                root[i] = at;
                break;
            }
            // Example: 2 replies to 5, 5 to 3 and 3 to 5. The chain [2, 5, 3] meets 5 again at
            // position 1, so the smaller of 5 and 3, index 3, heads all three comments.
            const int seen = chain.indexOf(up);
            if (seen >= 0) {
                // A loop: its first comment in page order heads it.
                root[i] = *std::min_element(chain.begin() + seen, chain.end());
                break;
            }
            at = up;
        }
        if (root[i] < 0)
            root[i] = i; // deeper than followed: a thread of its own
    }
    // A comment whose head is not a head itself (chains cut at different
    // depths) heads its own thread, so that none is lost.
    for (int i = 0; i < n; ++i)
        if (root[root[i]] != root[i])
            root[i] = i;
    // Threads come out in page order of their heads; threadOf maps each head's index to its slot.
    QVector<CommentThread> threads;
    QHash<int, int> threadOf;
    for (int i = 0; i < n; ++i)
        if (root[i] == i) {
            threadOf.insert(i, threads.size());
            threads.append({comments[i], {}});
        }
    for (int i = 0; i < n; ++i) {
        if (root[i] == i)
            continue;
        QVector<Comment> &replies = threads[threadOf.value(root[i])].replies;
        // Once a thread holds tuning::kMaxThreadReplies replies, further replies are not added.
        if (replies.size() < tuning::kMaxThreadReplies)
            replies.append(comments[i]);
    }
    // Replies in the order they were written; undated ones as the page lists them.
    for (CommentThread &t : threads)
        std::stable_sort(t.replies.begin(), t.replies.end(), [](const Comment &a, const Comment &b) {
            // A pair with either comment undated compares as equal, and stable_sort keeps such a
            // pair in page order.
            return a.date != Comment::kNoDate && b.date != Comment::kNoDate && a.date < b.date;
        });
    return threads;
}

// Yields an empty string when both author and date are missing. The date is milliseconds since the
// epoch, shown in local time.
QString commentHeading(const Comment &comment, const QLocale &locale)
{
    QStringList parts;
    if (!comment.author.isEmpty())
        parts << comment.author;
    if (comment.date != Comment::kNoDate)
        parts << locale.toString(QDateTime::fromMSecsSinceEpoch(comment.date).toLocalTime(), QLocale::ShortFormat);
    return parts.join(QStringLiteral(", "));
}

QString describeThread(const CommentThread &thread, const QLocale &locale)
{
    auto one = [&](const Comment &c) {
        const QString heading = commentHeading(c, locale);
        // With no heading the text stands alone, without a leading empty line.
        return heading.isEmpty() ? c.text : heading + QLatin1Char('\n') + c.text;
    };
    QString out = one(thread.comment);
    for (const Comment &reply : thread.replies)
        out += QStringLiteral("\n\n") + QCoreApplication::translate("qpdf::view::CommentLayer", "Reply: ")
             + one(reply);
    return out;
}

CommentPopup::CommentPopup(QWidget *host)
    : QFrame(host)
    , m_label(new QLabel(this))
{
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    // NoFocus keeps the view's keyboard focus, so key presses still reach
    // CommentLayer::eventFilter while the popup is open.
    setFocusPolicy(Qt::NoFocus);
    m_label->setTextFormat(Qt::PlainText); // never markup, whatever the file says
    m_label->setWordWrap(true);
    m_label->setForegroundRole(QPalette::ToolTipText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(m_label);
    hide();
}

void CommentPopup::setThread(const CommentThread &thread)
{
    const QString text = describeThread(thread, locale());
    m_label->setText(text);
    // The accessible name carries only the heading; the full thread goes in the description.
    setAccessibleName(tr("Comment: %1").arg(commentHeading(thread.comment, locale())));
    setAccessibleDescription(text);
}

QString CommentPopup::text() const { return m_label->text(); }

CommentLayer::CommentLayer(PageView *view, QWidget *host)
    : QObject(view)
    , m_view(view)
    , m_viewport(view->viewport())
    , m_host(host)
{
    // m_readTimer delays reading until painting has stopped, m_rest waits for the pointer to
    // settle, and m_markTimer ends a mark.
    m_readTimer.setSingleShot(true);
    m_readTimer.setInterval(tuning::kCommentReadDelayMs);
    connect(&m_readTimer, &QTimer::timeout, this, &CommentLayer::readVisible);
    m_rest.setSingleShot(true);
    m_rest.setInterval(tuning::kLinkPreviewRestMs);
    // The hover fields are reset to -1 on leave or on moving off a thread, so a late timeout shows
    // nothing.
    connect(&m_rest, &QTimer::timeout, this, [this] {
        if (m_hoverPage >= 0)
            showThread(m_hoverPage, m_hoverIndex);
    });
    m_markTimer.setSingleShot(true);
    m_markTimer.setInterval(tuning::kCommentMarkMs);
    connect(&m_markTimer, &QTimer::timeout, this, [this] {
        m_markPage = m_markIndex = -1;
        m_view->viewport()->update();
    });
    connect(view->session(), &session::Session::commentsRead, this, &CommentLayer::onRead);
    // The popup's position is computed once from viewport coordinates, so any scroll or zoom
    // closes it rather than leaving it misplaced.
    connect(view, &PageView::moved, this, &CommentLayer::closePopup);
    connect(view, &PageView::zoomChanged, this, &CommentLayer::closePopup);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

CommentLayer::~CommentLayer() = default;

// Public entry points call this first, so threads, pending requests and hover state from an
// earlier document never mix with the current one.
void CommentLayer::syncDocument()
{
    if (m_view->documentId() == m_documentId)
        return;
    m_documentId = m_view->documentId();
    m_threads.clear();
    m_pending.clear();
    m_hoverPage = m_shownPage = m_markPage = -1;
    closePopup();
}

void CommentLayer::request(int page)
{
    syncDocument();
    if (m_threads.contains(page) || m_pending.contains(page) || !m_view->hasDocument())
        return;
    m_pending.insert(page);
    // m_pending marks the request in flight; onRead removes the mark.
    m_view->session()->requestComments(m_documentId, page);
}

void CommentLayer::onRead(session::DocumentId document, int page, const QVector<Comment> &comments)
{
    // Replies for another document, or for pages no longer pending because syncDocument cleared
    // them, are dropped.
    if (document != m_documentId || !m_pending.remove(page))
        return;
    m_threads.insert(page, threadComments(comments));
    emit commentsRead(page);
}

void CommentLayer::readVisible()
{
    const PageRange pages = m_view->geometry().visiblePages();
    for (int page = pages.first; page <= pages.last; ++page)
        request(page);
}

int CommentLayer::threadAt(const PageHit &hit) const
{
    // A document change not yet seen by syncDocument counts as no thread, so stale rectangles are
    // never hit.
    if (!hit.isValid() || m_view->documentId() != m_documentId)
        return -1;
    auto it = m_threads.constFind(hit.page);
    if (it == m_threads.constEnd())
        return -1;
    // Later annotations lie above earlier ones.
    for (int i = it->size() - 1; i >= 0; --i)
        if (it->at(i).comment.rect.contains(hit.point))
            return i;
    return -1;
}

void CommentLayer::showThread(int page, int index)
{
    syncDocument();
    const QVector<CommentThread> threads = m_threads.value(page);
    if (index < 0 || index >= threads.size() || !m_host)
        return;
    if (!m_popup)
        m_popup = new CommentPopup(m_host);
    m_popup->setThread(threads[index]);
    const QRect area = m_host->rect();
    // Example: a host 200 pixels wide gives a width of 184 when kCommentPopupWidth is larger;
    // max(1, …) keeps the width positive for very narrow hosts.
    const int width = std::min(tuning::kCommentPopupWidth, std::max(1, area.width() - 16));
    m_popup->setFixedWidth(width);
    m_popup->adjustSize();
    const QRectF over = m_view->pageToViewport(page, threads[index].comment.rect);
    QPoint at = m_view->viewport()->mapTo(m_host, QPoint(int(over.left()), int(over.bottom()) + 4));
    // When the popup would run past the host's bottom, it flips to 4 pixels above the annotation.
    if (at.y() + m_popup->height() > area.bottom())
        at.setY(m_view->viewport()->mapTo(m_host, over.topLeft().toPoint()).y() - 4 - m_popup->height());
    // The std::max keeps the clamp's upper bound no lower than its lower bound when the popup is
    // wider or taller than the host. Example: right edge 199 and width 184 allow x up to 16.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - m_popup->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - m_popup->height())));
    m_popup->move(at);
    m_popup->raise();
    m_popup->show();
    m_shownPage = page;
    m_shownIndex = index;
    // Announces the popup to screen readers, since it never takes focus.
    QAccessibleEvent event(m_popup.data(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

void CommentLayer::closePopup()
{
    // Stopping m_rest keeps a pending hover timeout from reopening what was just closed.
    m_rest.stop();
    m_shownPage = m_shownIndex = -1;
    if (m_popup)
        m_popup->hide();
}

void CommentLayer::mark(int page, int index)
{
    m_markPage = page;
    m_markIndex = index;
    m_markTimer.start();
    m_view->viewport()->update();
}

void CommentLayer::paintPage(QPainter &painter, int page)
{
    syncDocument();
    // Each paint of an unread page restarts the single-shot timer, so reading starts only after
    // painting has been quiet for the whole delay.
    if (!m_threads.contains(page) && !m_pending.contains(page))
        m_readTimer.start();
    if (page != m_markPage)
        return;
    const QVector<CommentThread> &threads = m_threads[page];
    if (m_markIndex < 0 || m_markIndex >= threads.size())
        return;
    const QRectF r = m_view->pageToViewport(page, threads[m_markIndex].comment.rect).adjusted(-4, -4, 4, 4);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A white ring 5 pixels wide under a highlight ring 3 pixels wide keeps the mark visible on
    // both light and dark pages.
    painter.setPen(QPen(Qt::white, 5));
    painter.drawRoundedRect(r, 3, 3);
    painter.setPen(QPen(m_view->palette().color(QPalette::Highlight), 3));
    painter.drawRoundedRect(r, 3, 3);
    painter.restore();
}

bool CommentLayer::mousePress(QMouseEvent *event, const PageHit &hit)
{
    // Only a left click on a thread shows it; any other press closes the popup. Returning false
    // passes the press on.
    const int index = event->button() == Qt::LeftButton ? threadAt(hit) : -1;
    if (index >= 0)
        showThread(hit.page, index);
    else
        closePopup();
    return false;
}

bool CommentLayer::mouseMove(QMouseEvent *event, const PageHit &hit)
{
    // Moving with any button held counts as not hovering. Nothing changes until the hovered thread
    // does.
    const int index = event->buttons() == Qt::NoButton ? threadAt(hit) : -1;
    const int page = index >= 0 ? hit.page : -1;
    if (page == m_hoverPage && index == m_hoverIndex)
        return false;
    m_hoverPage = page;
    m_hoverIndex = index;
    // A popup already showing this thread stays open; one for another thread closes.
    if (m_shownPage != page || m_shownIndex != index)
        closePopup();
    if (index >= 0 && !isPopupShown())
        m_rest.start();
    return false;
}

bool CommentLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport) {
        if (event->type() == QEvent::Leave) {
            m_hoverPage = m_hoverIndex = -1;
            closePopup();
        }
        return false;
    }
    if (watched != m_view)
        return false;
    // Accepting the override makes Escape arrive as a key press here instead of firing a shortcut.
    if (event->type() == QEvent::ShortcutOverride && isPopupShown()
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && isPopupShown()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Modifiers alone leave the popup open; any other key closes it, and only Escape is
        // consumed.
        if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta)
            return false;
        closePopup();
        return key == Qt::Key_Escape;
    }
    return false;
}

} // namespace qpdf::view

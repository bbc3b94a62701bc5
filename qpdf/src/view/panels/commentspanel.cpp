/*
 * Lists the document's comments under a heading for each page, reading them from the comment layer
 * only while the side panel's tab widget is visible. restart() clears everything and drops the
 * tab. A Show event on the panel starts or resumes reading. readNext() walks the pages in order: a
 * page whose comments are already loaded is listed at once, and any other page is requested from
 * the layer, whose commentsRead signal comes back through onRead(). m_document ties each step to
 * one document, so that results from an earlier document are ignored.
 */
#include "commentspanel.h"

#include "tuning.h"
#include "view/overlays/commentlayer.h"
#include "view/page/pageview.h"

#include <QEvent>
#include <QTabWidget>
#include <QTimer>

namespace qpdf::view {

namespace {
// Only comment rows carry these roles; page headings have neither, which is how activate() tells
// them apart.
constexpr int kPageRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;
} // namespace

CommentsPanel::CommentsPanel(PageView *view, CommentLayer *layer, QTabWidget *panel)
    : QTreeWidget(panel)
    , m_view(view)
    , m_layer(layer)
    , m_panel(panel)
{
    // Stays hidden while it is only a child of the panel and not yet one of its tabs.
    hide();
    panel->installEventFilter(this);
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    setAccessibleName(tr("Comments"));
    connect(layer, &CommentLayer::commentsRead, this, &CommentsPanel::onRead);
    connect(this, &QTreeWidget::itemClicked, this, &CommentsPanel::activate);
    connect(this, &QTreeWidget::itemActivated, this, &CommentsPanel::activate);
}

void CommentsPanel::restart()
{
    clear();
    // The tab comes back only once the new document turns out to have a comment.
    if (m_panel && m_panel->indexOf(this) >= 0)
        m_panel->removeTab(m_panel->indexOf(this));
    m_document = m_view->documentId();
    m_next = 0;
    m_count = 0;
    // With no document there is nothing to read, so the list counts as complete at once.
    m_complete = !m_view->hasDocument();
    if (m_panel && m_panel->isVisible())
        readNext();
}

// Read while the side panel is shown, once it has made its own tabs.
bool CommentsPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, [this] {
            // If the document changed while the panel was hidden, the old list is stale and
            // reading starts over.
            if (m_document != m_view->documentId())
                restart();
            else
                readNext();
        });
    // The event is only watched, never consumed.
    return QTreeWidget::eventFilter(watched, event);
}

// One page at a time, so that reading a long document never fills the queue.
void CommentsPanel::readNext()
{
    while (!m_complete && m_document == m_view->documentId() && m_panel && m_panel->isVisible()) {
        if (m_next >= m_view->pageCount() || m_count >= tuning::kMaxCommentsListed) {
            m_complete = true;
            return;
        }
        // Only one page is requested at a time; reading stops here until the layer reports that
        // page through onRead().
        if (!m_layer->hasComments(m_next)) {
            m_layer->request(m_next);
            return;
        }
        onRead(m_next);
    }
}

void CommentsPanel::onRead(int page)
{
    // Signals for other pages, such as those read for painting, or for an earlier document, are
    // ignored.
    if (m_document != m_view->documentId() || page != m_next || m_complete)
        return;
    const QVector<CommentThread> threads = m_layer->threads(page);
    if (!threads.isEmpty()) {
        auto *pageItem = new QTreeWidgetItem(this, {tr("Page %1").arg(m_view->pageLabel(page))});
        // The cap is checked for each thread: with a cap of 100, 98 listed and 5 threads on the
        // page, only 2 are added, and readNext() then marks the list complete.
        for (int i = 0; i < threads.size() && m_count < tuning::kMaxCommentsListed; ++i, ++m_count) {
            const engine::Comment &c = threads[i].comment;
            // Takes the first non-empty line, so "\n\nHello\nWorld" gives "Hello".
            const QString firstLine = c.text.section(QLatin1Char('\n'), 0, 0, QString::SectionSkipEmpty);
            const QString heading = commentHeading(c, locale());
            auto *item = new QTreeWidgetItem(pageItem, {heading.isEmpty() ? firstLine : heading + QStringLiteral(": ") + firstLine});
            item->setData(0, kPageRole, page);
            item->setData(0, kIndexRole, i);
            item->setToolTip(0, describeThread(threads[i], locale()));
        }
        pageItem->setExpanded(true);
        // The tab is added the first time a page with comments turns up.
        if (m_panel && m_panel->indexOf(this) < 0)
            m_panel->addTab(this, tr("Comments"));
    }
    // The page counts as read even when it has no comments.
    ++m_next;
    readNext();
}

void CommentsPanel::activate(QTreeWidgetItem *item)
{
    if (!item || !item->data(0, kPageRole).isValid() || m_document != m_view->documentId())
        return;
    const int page = item->data(0, kPageRole).toInt();
    const int index = item->data(0, kIndexRole).toInt();
    // The threads are fetched again and the index is checked, because the layer's list may differ
    // from the one used when the row was built.
    const QVector<CommentThread> threads = m_layer->threads(page);
    if (index < 0 || index >= threads.size())
        return;
    const QRectF r = threads[index].comment.rect;
    m_view->jumpTo(page, r.topLeft());
    m_layer->mark(page, index);
}

} // namespace qpdf::view

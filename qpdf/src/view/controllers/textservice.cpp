/*
 * Serves page text from the session to find and selection, and gathers plain text for copies away
 * from the owner's thread. Searches and match reads are passed to the session, and their results
 * go on only for the current search id. A copy pass takes the pages already at hand at once and
 * asks the session to read the others in one span. Each page's layer becomes plain text on the
 * thread pool. take() stores each page and, once all are in, joins them on the pool too, then
 * finish() emits textCollected. Worker threads reach the service only through the shared Mailbox,
 * which the destructor empties under its mutex.
 */
#include "textservice.h"

#include "session/session.h"

#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <limits>
#include <mutex>

namespace qpdf::text {

struct TextService::Mailbox
{
    // Workers hold the mailbox by shared_ptr, so it outlives the service, and the mutex keeps a
    // post from interleaving with the destructor clearing service.
    std::mutex mutex;
    TextService *service = nullptr;

    // Runs `work` on the service's thread, if the service is still there.
    template<typename F>
    void post(F &&work)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (service)
            QMetaObject::invokeMethod(service, std::forward<F>(work), Qt::QueuedConnection);
    }
};

TextService::TextService(session::Session *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->service = this;
    // Registered so the match types can travel through queued signals.
    qRegisterMetaType<TextMatch>();
    qRegisterMetaType<QVector<TextMatch>>();
    connect(session, &session::Session::textReady, this, &TextService::onTextReady);
    connect(session, &session::Session::textFailed, this, &TextService::onTextFailed);
    connect(session, &session::Session::searchPageDone, this,
            [this](quint64 search, int order, int page, int total, const QVector<TextMatch> &matches) {
                // Pages from a cancelled or replaced search are dropped by id.
                if (search == m_search)
                    emit searchPageDone(search, order, page, total, matches);
            });
    connect(session, &session::Session::matchesRead, this, &TextService::matchesRead);
    connect(session, &session::Session::searchFinished, this, [this](quint64 search) {
        if (search != m_search)
            return;
        // Cleared before emitting, so a later cancelSearch does nothing for a search that has
        // ended.
        m_search = 0;
        emit searchFinished(search);
    });
}

TextService::~TextService()
{
    std::lock_guard<std::mutex> guard(m_mailbox->mutex);
    m_mailbox->service = nullptr;
}

void TextService::setDocument(session::DocumentId document, int pageCount)
{
    cancelSearch();
    cancelMatchReads();
    // The session is told to stop reading only while a pass runs.
    if (m_collect.id)
        m_session->stopReadingText();
    m_collect = Collect();
    m_document = document;
    m_pageCount = pageCount;
}

TextService::Layer TextService::layer(int page)
{
    // Null for no document or for a page outside [0, pageCount).
    if (!m_document || page < 0 || page >= m_pageCount)
        return nullptr;
    return m_session->text(m_document, page);
}

TextService::Layer TextService::layerAtHand(int page)
{
    if (!m_document || page < 0 || page >= m_pageCount)
        return nullptr;
    return m_session->textAtHand(m_document, page);
}

quint64 TextService::startSearch(const SearchQuery &query, int fromPage)
{
    cancelSearch();
    m_search = m_session->search(m_document, query, fromPage, m_document ? m_pageCount : 0);
    return m_search;
}

void TextService::cancelSearch()
{
    if (!m_search)
        return;
    // Zeroed first, so results still arriving fail the id checks in the constructor's handlers.
    m_search = 0;
    m_session->cancelSearch();
}

quint64 TextService::readMatches(const SearchQuery &query, int page, int first)
{
    return m_session->readMatches(m_document, query, page, first);
}

void TextService::cancelMatchReads() { m_session->cancelMatchReads(); }

quint64 TextService::collectText(TextPosition from, TextPosition to)
{
    // Normalized so that a selection made backwards maps to the same pass.
    if (to < from)
        std::swap(from, to);
    // Pressing Copy again while a long copy is gathered waits for it rather
    // than starting over.
    if (m_collect.id && m_collect.from == from && m_collect.to == to)
        return m_collect.id;
    if (m_collect.id)
        m_session->stopReadingText();
    m_collect = Collect();
    m_collect.id = m_nextCollect++;
    m_collect.from = from;
    m_collect.to = to;
    const quint64 id = m_collect.id;
    // With no document or no valid start, the id is still handed out and an empty text answers it.
    // The answer is queued, so the caller stores the id before textCollected arrives.
    if (!m_document || !from.isValid()) {
        m_collect = Collect();
        QMetaObject::invokeMethod(this, [this, id] { emit textCollected(id, QString()); }, Qt::QueuedConnection);
        return id;
    }
    from.page = std::clamp(from.page, 0, m_pageCount - 1);
    to.page = std::clamp(to.page, 0, m_pageCount - 1);
    // Pages already at hand are taken now; the others are read in order.
    // Looking is enough: asking for each page here would read it twice.
    int first = -1, last = -1;
    // Example: for pages 3 to 7 with 4 and 6 at hand, pages 4 and 6 start now and the session
    // reads 3 to 7 once. When 4 and 6 come back from that read, startPage skips them because they
    // are already in started.
    for (int page = from.page; page <= to.page; ++page) {
        if (const Layer layer = m_session->textAtHand(m_document, page)) {
            startPage(page, layer);
        } else {
            if (first < 0)
                first = page;
            last = page;
        }
    }
    if (first >= 0)
        m_session->readText(m_document, first, last);
    return id;
}

bool TextService::isCollecting(TextPosition from, TextPosition to) const
{
    if (to < from)
        std::swap(from, to);
    return m_collect.id && m_collect.from == from && m_collect.to == to;
}

void TextService::startPage(int page, const Layer &layer)
{
    if (m_collect.started.contains(page))
        return;
    m_collect.started.insert(page);
    // Offsets apply only on the end pages. From (2, 40) to (4, 10), page 2 runs from 40 to its
    // end, page 3 is whole, and page 4 runs up to 10.
    const int start = page == m_collect.from.page ? m_collect.from.index : 0;
    const int end = page == m_collect.to.page ? m_collect.to.index : int(layer->text.size());
    const quint64 id = m_collect.id;
    // The page's text is shared and never changes: the thread only reads it.
    QThreadPool::globalInstance()->start([mailbox = m_mailbox, layer, start, end, id, page] {
        QString text = plainText(*layer, start, end);
        // The result returns through the mailbox and runs nowhere if the service is gone.
        mailbox->post([mailbox, id, page, text = std::move(text)] {
            if (TextService *service = mailbox->service)
                service->take(id, page, text);
        });
    });
}

void TextService::onTextReady(session::DocumentId document, int page, const Layer &layer)
{
    if (document != m_document)
        return;
    // pageReady goes out for every page of this document, whether or not a copy wants it.
    emit pageReady(page);
    if (m_collect.id && page >= m_collect.from.page && page <= m_collect.to.page)
        startPage(page, layer);
}

void TextService::onTextFailed(session::DocumentId document, int page)
{
    if (document != m_document)
        return;
    // A page whose text cannot be read adds nothing to a copy.
    if (m_collect.id && page >= m_collect.from.page && page <= m_collect.to.page
        && !m_collect.started.contains(page)) {
        // Marked started so that a later textReady for this page cannot add it again.
        m_collect.started.insert(page);
        take(m_collect.id, page, QString());
    }
}

void TextService::take(quint64 collect, int page, const QString &text)
{
    // Text from an old pass, or text arriving while the join runs, is dropped.
    if (collect != m_collect.id || m_collect.joining)
        return;
    if (!m_collect.pages.contains(page)) {
        m_collect.pages.insert(page, text);
        emit collectProgress(m_collect.id, m_collect.pages.size(), collectPageTotal());
    }
    // Example: pages 3 to 7 make a total of 5, so the join starts when the fifth distinct page
    // arrives.
    if (m_collect.pages.size() < collectPageTotal())
        return;
    // Joined off this thread too: a copy of the whole of a long document
    // is tens of megabytes.
    m_collect.joining = true;
    // The pages hash is captured by value, so later changes to m_collect do not reach the task.
    QThreadPool::globalInstance()->start([mailbox = m_mailbox, pages = m_collect.pages,
                                          first = m_collect.from.page, last = m_collect.to.page, collect] {
        QString out;
        qsizetype size = 0;
        // Each part plus one for a possible newline sizes the reserve, capped to int range.
        for (const QString &part : pages)
            size += part.size() + 1;
        out.reserve(int(std::min<qsizetype>(size, std::numeric_limits<int>::max())));
        for (int p = first; p <= last; ++p) {
            const QString part = pages.value(p);
            // A newline goes between pages only when the text so far is not empty and does not
            // already end with one: "a" then "b" gives "a\nb", and "a\n" then "b" gives the same.
            if (p > first && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char('\n');
            out += part;
        }
        mailbox->post([mailbox, collect, out = std::move(out)] {
            if (TextService *service = mailbox->service)
                service->finish(collect, out);
        });
    });
}

void TextService::finish(quint64 collect, const QString &text)
{
    // A pass that was replaced or reset while joining is dropped here.
    if (collect != m_collect.id)
        return;
    // Reset before emitting, so a receiver can start a new pass at once.
    m_collect = Collect();
    emit textCollected(collect, text);
}

} // namespace qpdf::text

// Session: the jobs it makes and the results it takes in: the workers' mailbox,
// the jobs a result starts, the streams of text and search jobs fed a few at
// a time, the cache of page texts, and the signal each result becomes.
// Opening, unlocking and closing documents are in opening.cpp.

#include "session.h"

#include "backend.h"
#include "scheduler.h"

#include "../platform/platform.h"
#include "../tuning.h"

#include <QImage>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace qpdf::session {

// Where workers post their results; emptied when the session goes, so that
// a job finishing later reaches nobody.
struct Session::Mailbox
{
    std::mutex mutex;
    // Cleared by the destructor; the deliver callback reads it under mutex, so a result finishing
    // after that reaches nobody.
    Session *session = nullptr;
};

Session::Session(QObject *parent, int workers, Isolation isolation)
    : QObject(parent)
    , m_mailbox(std::make_shared<Mailbox>())
{
    // The helper backend is used only when isolation asks for it and the program is found;
    // otherwise the engine runs locally, and a note for diagnostics() records that a helper was
    // wanted but not found.
    const QString helper = isolation == Isolation::HelperProcesses ? findHelperProgram() : QString();
    if (!helper.isEmpty()) {
        m_backend = makeHelperBackend(helper, Scheduler::workersFor(workers));
    } else {
        m_backend = makeLocalBackend();
        if (isolation == Isolation::HelperProcesses)
            m_notes << QStringLiteral("the engine helper program was not found: the engine runs in this process");
    }
    // These types travel through queued invocations and signals between the workers and the
    // owner's thread.
    qRegisterMetaType<DocumentId>("qpdf::session::DocumentId");
    qRegisterMetaType<OpenInfo>();
    qRegisterMetaType<render::TileKey>();
    qRegisterMetaType<engine::RenderStatus>();
    qRegisterMetaType<UnlockError>();
    qRegisterMetaType<QVector<engine::Comment>>();
    qRegisterMetaType<std::shared_ptr<const engine::TextPage>>();
    qRegisterMetaType<engine::DocumentProperties>();
    // Set before the scheduler starts, so that the very first results already find the session.
    m_mailbox->session = this;
    std::shared_ptr<Mailbox> mailbox = m_mailbox;
    std::shared_ptr<Backend> backend = m_backend;
    // The deliver callback runs on a worker and holds the mailbox lock throughout, so the
    // destructor cannot clear the session while followUp() or a post is under way. Open and unlock
    // results are stored in m_answers and wake m_answered's waiters before onAnswer() is queued;
    // every other result is moved into a queued onResult().
    m_scheduler = std::make_unique<Scheduler>(
        [backend] { return backend->makeWorker(); },
        [mailbox](Result &&result) {
            std::lock_guard<std::mutex> guard(mailbox->mutex);
            Session *session = mailbox->session;
            if (!session)
                return;
            session->followUp(result);
            if (result.kind == JobKind::Open || result.kind == JobKind::Unlock) {
                const quint64 job = result.job;
                {
                    std::lock_guard<std::mutex> answers(session->m_mutex);
                    session->m_answers[job] = std::move(result);
                }
                session->m_answered.notify_all();
                QMetaObject::invokeMethod(session, [session, job] { session->onAnswer(job); }, Qt::QueuedConnection);
                return;
            }
            QMetaObject::invokeMethod(
                session, [session, result = std::move(result)]() mutable { session->onResult(std::move(result)); },
                Qt::QueuedConnection);
        },
        workers);
    // The hooks are set before start(): a page that timed out is stopped in the backend, and when
    // the scheduler is idle the backend releases memory.
    m_scheduler->setTimeLimit(tuning::kRenderTimeLimitSeconds);
    m_scheduler->setPagesFollowWorkers(m_backend->recordsPerWorker());
    m_scheduler->setPageTimedOutHook([backend](DocumentId document, int page) { backend->stopPage(document, page); });
    m_scheduler->setIdleHook([backend] { backend->releaseMemory(); });
    m_backend->setWake(m_scheduler->waker());
    m_scheduler->start();
}

Session::~Session()
{
    {
        // Cleared before the scheduler is reset, so a result delivered while the workers are
        // stopping is dropped instead of reaching a half-destroyed session.
        std::lock_guard<std::mutex> guard(m_mailbox->mutex);
        m_mailbox->session = nullptr;
    }
    // Stops the workers, without waiting for any that the engine holds.
    m_scheduler.reset();
    // With the engine in this process, what is left of it (documents,
    // recordings) is dropped on a thread of its own, not the caller's. The
    // thread must hold the only references: a copy left here could be the
    // last one, if the thread ends first, and drop the engine's objects on
    // this thread after all.
    if (m_backend->executor())
        platform::startThread(tuning::kEngineStackBytes, [backend = std::move(m_backend)] {});
}

// Fills in only the id, kind, document and page; callers set the rest. The page defaults to -1 for
// jobs about a whole document.
Job Session::job(JobKind kind, DocumentId document, int page)
{
    Job j;
    j.id = nextId();
    j.kind = kind;
    j.document = document;
    j.page = page;
    return j;
}

// Runs on the worker that finished `result`, before it is posted.
void Session::followUp(const Result &result)
{
    const bool ok = result.status == engine::RenderStatus::Ok;
    switch (result.kind) {
    case JobKind::Open:
    case JobKind::Unlock:
        // The first page shown is recorded, and the sizes read, while the
        // widget is still taking the answer in and its window is being shown.
        if (ok && result.open.error == engine::OpenError::None && !result.open.needsPassword) {
            // std::max turns a negative first page into page 0.
            Job record = job(JobKind::Record, result.document, std::max(result.page, 0));
            record.urgent = true;
            // The automatic size pass starts at page 0. The kReadAhead tag lets the Sizes case
            // below continue only this pass, never runs asked for by requestSizes().
            Job sizes = job(JobKind::Sizes, result.document, 0);
            sizes.count = tuning::kSizesRun;
            sizes.client = kReadAhead;
            m_scheduler->submit(record);
            m_scheduler->submit(sizes);
        }
        break;
    case JobKind::Sizes:
        // The pass over the whole document goes on run after run; once it
        // has read the page tree to its end, the page labels follow. A run
        // cut short because reading the tree stopped for time goes on from
        // where it ended.
        if (ok && result.client == kReadAhead) {
            // A run that returns a full kSizesRun of sizes may have more after it. If kSizesRun
            // were 100, a run from page 200 that returned 100 sizes queues the next run at 300.
            // One that returned 40, with nothing pending, reached the end of the tree, so Labels
            // is asked instead.
            const bool whole = result.sizes.size() >= tuning::kSizesRun;
            Job next = job(JobKind::Sizes, result.document, result.page + int(result.sizes.size()));
            next.count = tuning::kSizesRun;
            next.client = kReadAhead;
            if (!whole && !result.open.pagesPending)
                next = job(JobKind::Labels, result.document);
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                // The chain stops once the document is closed. m_open is checked under m_mutex
                // because the GUI thread changes it.
                if (!m_open.count(result.document))
                    return;
            }
            m_scheduler->submit(next);
        }
        break;
    case JobKind::Outline:
    case JobKind::Labels:
        // Asked before the page tree was read to its end, which they are
        // numbered by: asked again, which reads on.
        if (result.open.pagesPending) {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (!m_open.count(result.document))
                    return;
            }
            // The same kind is asked again with a new id; each answer that is still pending asks
            // once more, until the tree is read to its end.
            m_scheduler->submit(job(result.kind, result.document));
        }
        break;
    case JobKind::Search: {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Under m_mutex, because streams are fed here on workers and replaced on the owner's
        // thread.
        if (advancesLocked(SearchStream, result))
            feedLocked(SearchStream);
        break;
    }
    case JobKind::Text: {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Only read-ahead text moves the stream on; pages asked for through text() are not part of
        // any run.
        if (result.client == kReadAhead && advancesLocked(TextStream, result))
            feedLocked(TextStream);
        break;
    }
    default: break;
    }
}

// With m_mutex held.
bool Session::advancesLocked(StreamId id, const Result &result)
{
    // A job that was stopped (its run replaced or ended) hands its place to
    // nothing; the run that replaced it has its own window already.
    return m_streams[id].inFlight.erase(result.job) && result.status != engine::RenderStatus::Cancelled;
}

// With m_mutex held.
void Session::feedLocked(StreamId id)
{
    // Makes only the next job of the run, with a fresh id and order = sent.
    Stream &stream = m_streams[id];
    if (!stream.isActive())
        return;
    Job j = stream.pattern;
    j.id = nextId();
    j.order = stream.sent++;
    j.page = stream.from + j.order;
    // Wrap example: from 8 and wrap 10 give pages 8, 9, 0, 1, … 7 for orders 0 to 9.
    if (stream.wrap > 0 && j.page >= stream.wrap)
        j.page -= stream.wrap;
    // Only answers whose ids were recorded here advance the run (see advancesLocked()).
    stream.inFlight.insert(j.id);
    m_scheduler->submit(j);
}

// Runs on the owner's thread as the queued call. A tile result is handed to the scheduler before
// the open-document check, so the scheduler hears of every image, even one for a document already
// closed.
void Session::onResult(Result &&result)
{
    // An image has reached its receiver, whether or not it is still wanted.
    if (result.kind == JobKind::Tile)
        m_scheduler->received(result);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_open.count(result.document))
            return;
    }
    // m_recordings counts how often each page was recorded. m_recordingBytes keeps each worker's
    // latest figure, and recordingBytes() reports the largest.
    if (result.recorded)
        ++m_recordings[{result.document, result.page}];
    if (result.worker >= 0)
        m_recordingBytes[result.worker] = result.recordingBytes;
    const bool ok = result.status == engine::RenderStatus::Ok;
    switch (result.kind) {
    case JobKind::Open:
    case JobKind::Unlock:
    case JobKind::Record: break;
    case JobKind::Sizes:
        takePageCount(result.document, result.open);
        if (ok)
            emit pageSizesRead(result.document, result.page, result.sizes);
        break;
    case JobKind::Tile:
        // A cancelled tile is dropped silently; any other failure, or an Ok result with no image,
        // becomes tileFailed().
        if (ok && result.image)
            emit tileReady(result.client, result.key, *result.image);
        else if (result.status != engine::RenderStatus::Cancelled)
            emit tileFailed(result.client, result.key, result.status);
        break;
    case JobKind::Text:
        // Any text answer, whatever its status, frees the page's place among the asked pages.
        if (result.document == m_textDocument && m_textAsked.remove(result.page))
            m_textAskOrder.removeOne(result.page);
        if (result.status == engine::RenderStatus::Cancelled)
            break;
        // Text that is not there, or is of another page, is text that could
        // not be read (the helper that said otherwise was replaced already).
        if (!ok || !result.text || result.text->page != result.page) {
            if (result.document == m_textDocument)
                m_textFailed.insert(result.page);
            emit textFailed(result.document, result.page);
            break;
        }
        if (result.document == m_textDocument) {
            TextEntry &entry = m_text[result.page];
            if (entry.page)
                m_textBytes -= entry.page->byteSize();
            entry.page = result.text;
            entry.lastUse = ++m_textClock;
            m_textBytes += result.text->byteSize();
            // Least recently used first; what just came stays.
            while (m_textBytes > tuning::kTextCacheBudget && m_text.size() > 1) {
                auto victim = m_text.end();
                for (auto it = m_text.begin(); it != m_text.end(); ++it)
                    if (it.key() != result.page && (victim == m_text.end() || it->lastUse < victim->lastUse))
                        victim = it;
                m_textBytes -= victim->page->byteSize();
                m_text.erase(victim);
            }
        }
        emit textReady(result.document, result.page, result.text);
        break;
    case JobKind::Search:
        // A readMatches() result is matched first by its own id; its search field is that id,
        // which differs from m_search.
        if (m_matchReads.remove(result.search)) {
            emit matchesRead(result.search, result.page, result.firstMatch, ok ? result.matchTotal : -1,
                             result.matches);
            break;
        }
        // Pages of a search that has been replaced or cancelled are dropped.
        if (result.search != m_search)
            break;
        // A page that could not be read has no matches.
        emit searchPageDone(result.search, result.order, result.page, ok ? result.matchTotal : 0,
                            ok ? result.matches : QVector<text::TextMatch>());
        // The search ends when the answered pages reach the page count given to search();
        // unreadable pages count too, with zero matches.
        if (++m_searchDone == m_searchPages) {
            m_search = 0;
            emit searchFinished(result.search);
        }
        break;
    case JobKind::Links:
        // Removing the pair lets requestLinks() ask for the page again, even after a cancelled
        // answer.
        m_linksAsked.remove({result.document, result.page});
        if (result.status != engine::RenderStatus::Cancelled)
            emit linksRead(result.document, result.page, result.links);
        break;
    case JobKind::Comments:
        m_commentsAsked.remove({result.document, result.page});
        if (result.status != engine::RenderStatus::Cancelled)
            emit commentsRead(result.document, result.page, result.comments);
        break;
    case JobKind::Outline:
        if (result.status != engine::RenderStatus::Cancelled && !result.open.pagesPending)
            emit outlineRead(result.document, result.outline);
        break;
    case JobKind::Labels:
        // Labels are stored only once the page tree is read to its end, so pageLabels() never
        // gives a partial list.
        if (result.status == engine::RenderStatus::Ok && !result.open.pagesPending) {
            m_pageLabels.insert(result.document, result.labels);
            emit pageLabelsRead(result.document, result.labels);
        }
        break;
    case JobKind::PrintBand:
        // Only ids still in m_printBands are answered, so cancelPrintBands() also silences results
        // already queued.
        if (m_printBands.remove(result.job))
            emit printBandDone(result.job, result.status, result.image ? *result.image : QImage());
        break;
    case JobKind::WritePdf:
        if (m_pdfRequests.remove(result.job))
            emit pdfWritten(result.job, result.status, result.bytes);
        break;
    case JobKind::Properties:
        if (result.status == engine::RenderStatus::Ok && result.properties)
            emit propertiesRead(result.document, *result.properties);
        break;
    }
}

void Session::requestTiles(int client, const QVector<render::TileKey> &wanted, int urgent)
{
    // With urgent < 0, a view request of 12 keys makes all 12 urgent, and another client's makes
    // none.
    if (urgent < 0)
        urgent = client == ViewClient ? wanted.size() : 0;
    QVector<Job> jobs;
    jobs.reserve(wanted.size());
    for (const render::TileKey &key : wanted) {
        Job j = job(JobKind::Tile, key.document, key.page);
        j.key = key;
        j.client = client;
        jobs.append(j);
    }
    m_scheduler->requestTiles(client, jobs, urgent);
}

void Session::setFocusPage(DocumentId document, int page) { m_backend->setFocusPage(document, page); }

void Session::retryPage(DocumentId document, int page)
{
    m_scheduler->retryPage(document, page);
    // Clears the remembered failure, so the next text() call asks for the page again.
    if (document == m_textDocument)
        m_textFailed.remove(page);
}

QStringList Session::diagnostics() const { return m_notes + m_backend->diagnostics(); }
QList<qint64> Session::helperProcessIds() const { return m_backend->processIds(); }

int Session::recordingCount(DocumentId document, int page) const { return m_recordings.value({document, page}); }

std::size_t Session::recordingBytes() const
{
    quint64 most = 0;
    for (quint64 bytes : m_recordingBytes)
        most = std::max(most, bytes);
    return std::size_t(most);
}

Executor *Session::executor() const { return m_backend->executor(); }

void Session::discard(std::vector<QImage> &&images) { m_scheduler->discard(std::move(images)); }

std::function<void(std::vector<QImage> &&)> Session::imageDisposer()
{
    // The function holds the mailbox, not the session, so it may outlive the session; once the
    // session is gone, it leaves the images with the caller.
    return [mailbox = m_mailbox](std::vector<QImage> &&images) {
        // The session lives on the same thread as every cache it serves.
        if (Session *session = mailbox->session)
            session->discard(std::move(images));
    };
}

void Session::useTextDocument(DocumentId document)
{
    // Asking the same document again changes nothing. A new document drops the whole text cache
    // and all asked and failed pages of the previous one.
    if (document == m_textDocument)
        return;
    m_text.clear();
    m_textBytes = 0;
    m_textAsked.clear();
    m_textAskOrder.clear();
    m_textFailed.clear();
    m_textDocument = document;
}

std::shared_ptr<const engine::TextPage> Session::text(DocumentId document, int page)
{
    useTextDocument(document);
    auto it = m_text.find(page);
    if (it != m_text.end()) {
        it->lastUse = ++m_textClock;
        return it->page;
    }
    // Returns null without asking when the document is 0, the page is already asked for, or its
    // text failed before; retryPage() clears the failure.
    if (!document || m_textAsked.contains(page) || m_textFailed.contains(page))
        return nullptr;
    // Painting and the pointer ask for text all the time: only the latest
    // few asked for are worth reading.
    if (m_textAsked.size() >= tuning::kMaxTextAsked) {
        const int oldest = m_textAskOrder.takeFirst();
        m_textAsked.remove(oldest);
        m_scheduler->cancel([document, oldest](const Job &j) {
            return j.kind == JobKind::Text && j.client != kReadAhead && j.document == document && j.page == oldest;
        });
    }
    m_textAsked.insert(page);
    m_textAskOrder.append(page);
    m_scheduler->submit(job(JobKind::Text, document, page));
    return nullptr;
}

std::shared_ptr<const engine::TextPage> Session::textAtHand(DocumentId document, int page)
{
    if (document != m_textDocument)
        return nullptr;
    auto it = m_text.find(page);
    if (it == m_text.end())
        return nullptr;
    it->lastUse = ++m_textClock;
    return it->page;
}

void Session::readText(DocumentId document, int first, int last)
{
    useTextDocument(document);
    Stream stream;
    stream.pattern = job(JobKind::Text, document);
    stream.pattern.client = kReadAhead;
    stream.from = first;
    // For example, first 3 and last 7 make 5 jobs. last < first makes 0, so the stream is inactive
    // and feedLocked() makes nothing.
    stream.total = std::max(0, last - first + 1);
    // Called before the new stream is installed and fed: it cancels the old read-ahead jobs, so
    // the new ones, not yet submitted, cannot match that cancel.
    stopReadingText();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_streams[TextStream] = std::move(stream);
    // Primes kStreamWindow jobs; from then on each answer that advances the run feeds one more.
    for (int i = 0; i < tuning::kStreamWindow; ++i)
        feedLocked(TextStream);
}

void Session::stopReadingText()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_streams[TextStream] = Stream();
    }
    m_scheduler->cancel([](const Job &j) { return j.kind == JobKind::Text && j.client == kReadAhead; });
}

quint64 Session::search(DocumentId document, const text::SearchQuery &query, int fromPage, int pageCount)
{
    cancelSearch();
    const quint64 id = nextId();
    m_search = id;
    m_searchDone = 0;
    m_searchPages = pageCount;
    // searchFinished is still sent for an empty query or no pages. It is queued, so the caller
    // holds the id before the signal arrives.
    if (pageCount <= 0 || query.isEmpty()) {
        m_search = 0;
        QMetaObject::invokeMethod(this, [this, id] { emit searchFinished(id); }, Qt::QueuedConnection);
        return id;
    }
    // For example, fromPage 12 with 10 pages becomes 9, and fromPage -3 becomes 0.
    fromPage = std::clamp(fromPage, 0, pageCount - 1);
    Stream stream;
    stream.pattern = job(JobKind::Search, document);
    stream.pattern.query = query;
    stream.pattern.search = id;
    stream.pattern.client = kReadAhead;
    stream.from = fromPage;
    stream.wrap = pageCount;
    stream.total = pageCount;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_streams[SearchStream] = std::move(stream);
    for (int i = 0; i < tuning::kStreamWindow; ++i)
        feedLocked(SearchStream);
    return id;
}

void Session::cancelSearch()
{
    if (!m_search)
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_streams[SearchStream] = Stream();
    }
    // The id is kept before m_search is cleared, so the cancel predicate still matches this
    // search's jobs.
    const quint64 id = m_search;
    m_search = 0;
    m_scheduler->cancel([id](const Job &j) { return j.kind == JobKind::Search && j.search == id; });
}

quint64 Session::readMatches(DocumentId document, const text::SearchQuery &query, int page, int first)
{
    Job j = job(JobKind::Search, document, page);
    j.query = query;
    // The job's search is its own id, so onResult() finds it in m_matchReads. count carries the
    // index of the first match, and a negative index becomes 0.
    j.search = j.id;
    j.count = std::max(0, first);
    m_matchReads.insert(j.id);
    m_scheduler->submit(j);
    return j.id;
}

void Session::cancelMatchReads()
{
    if (m_matchReads.isEmpty())
        return;
    // Taken out at once, so results of these reads that are already queued no longer match
    // m_matchReads and are dropped.
    const QSet<quint64> reads = std::exchange(m_matchReads, {});
    m_scheduler->cancel([reads](const Job &j) { return j.kind == JobKind::Search && reads.contains(j.search); });
}

void Session::requestSizes(DocumentId document, int first, int count)
{
    // If kSizesRun were 100, first 0 and count 250 would submit runs at 0, 100 and 200, with
    // counts 100, 100 and 50. These carry no kReadAhead tag, so they never extend the automatic
    // pass.
    for (int page = first; page < first + count; page += tuning::kSizesRun) {
        Job j = job(JobKind::Sizes, document, page);
        j.count = std::min(tuning::kSizesRun, first + count - page);
        m_scheduler->submit(j);
    }
}

void Session::requestLinks(DocumentId document, int page)
{
    // A second ask for the same page is ignored until its answer arrives in onResult().
    if (m_linksAsked.contains({document, page}))
        return;
    m_linksAsked.insert({document, page});
    m_scheduler->submit(job(JobKind::Links, document, page));
}

void Session::requestComments(DocumentId document, int page)
{
    // The set also backs isReadingComments(), which is true while any page of the document awaits
    // its comments.
    if (m_commentsAsked.contains({document, page}))
        return;
    m_commentsAsked.insert({document, page});
    m_scheduler->submit(job(JobKind::Comments, document, page));
}

bool Session::isReadingComments(DocumentId document) const
{
    for (const auto &asked : m_commentsAsked)
        if (asked.first == document)
            return true;
    return false;
}

void Session::requestOutline(DocumentId document) { m_scheduler->submit(job(JobKind::Outline, document)); }
void Session::requestProperties(DocumentId document) { m_scheduler->submit(job(JobKind::Properties, document)); }
bool Session::pageLabels(DocumentId document, std::vector<engine::PageLabelRange> *labels) const
{
    auto it = m_pageLabels.constFind(document);
    if (it == m_pageLabels.constEnd())
        return false;
    *labels = *it;
    return true;
}

quint64 Session::requestPrintBand(const render::TileKey &band)
{
    Job j = job(JobKind::PrintBand, band.document, band.page);
    j.key = band;
    m_printBands.insert(j.id);
    m_scheduler->submit(j);
    return j.id;
}

quint64 Session::requestPdf(DocumentId document, const QVector<int> &pages)
{
    Job j = job(JobKind::WritePdf, document);
    j.pages = pages;
    m_pdfRequests.insert(j.id);
    m_scheduler->submit(j);
    return j.id;
}

void Session::cancelPdf()
{
    // Cleared before cancelling, so results of PDF jobs already on their way are not emitted.
    m_pdfRequests.clear();
    m_scheduler->cancel([](const Job &j) { return j.kind == JobKind::WritePdf; });
}

void Session::cancelPrintBands()
{
    m_printBands.clear();
    m_scheduler->cancel([](const Job &j) { return j.kind == JobKind::PrintBand; });
}

} // namespace qpdf::session

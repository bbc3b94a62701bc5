/*
 * Runs session jobs on documents held in this process and caches, per page, the engine's recording
 * (display list) and the text read from it, all under one mutex. run() dispatches by job kind:
 * open() and unlock() manage the document map, while image, text, search and recording jobs go
 * through recording(), which records a page once and lets other threads asking for the same page
 * wait on m_recorded for that result. Text keeps its own cache on top of recordings, trimmed least
 * recently used first, while recordings are trimmed by distance from the focus page set by
 * setFocusPage(). Entries trimmed or dropped are moved out under the lock and freed after it is
 * released. closeDocument() stops recordings under way, and a job still running finds the document
 * gone and answers Cancelled.
 */
#include "executor.h"

#include "../engine/pdfout.h"
#include "../render/darkmode.h"
#include "../tuning.h"

#include <algorithm>
#include <vector>

namespace qpdf::session {

using engine::RenderStatus;

namespace {

// What is known of the document's pages now.
void pageState(const engine::Document &doc, OpenInfo *info)
{
    // pagesCut is only reported once counting has finished, and pagesPending only while it has
    // not, so at most one of the two is true.
    info->pageCount = doc.pageCount();
    info->pagesCounted = doc.pagesCounted();
    info->pagesCut = info->pagesCounted && doc.pagesCut();
    info->pagesPending = !info->pagesCounted && doc.pagesPaused();
}

} // namespace

// Both budgets start from tuning defaults and can be changed later; lowering one trims its cache
// at once.
Executor::Executor()
    : m_recordingBudget(tuning::kDisplayListBudget)
    , m_textBudget(tuning::kTextCacheBudget)
{
}

Executor::~Executor() = default;

// Hands out a shared owner, so a job keeps using the document even if closeDocument() removes it
// from the map meanwhile.
std::shared_ptr<engine::Document> Executor::document(DocumentId id) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_documents.find(id);
    return it == m_documents.end() ? nullptr : it->second;
}

Result Executor::run(const Job &job, engine::Cookie *cookie, const Canvas *canvas)
{
    Result out = answerTo(job);
    // These return before the document lookup below: Open may have no document yet, and Unlock
    // does its own lookup. Only the job id is copied onto their own Result.
    if (job.kind == JobKind::Open || job.kind == JobKind::Unlock) {
        Result r = job.kind == JobKind::Open ? open(job) : unlock(job);
        r.job = job.id;
        return r;
    }

    const std::shared_ptr<engine::Document> doc = document(job.document);
    // A missing document means it was closed or never opened; that is reported as Cancelled, not
    // Failed, just like a cookie already stopped.
    if (!doc || (cookie && cookie->isCancelled())) {
        out.status = RenderStatus::Cancelled;
        return out;
    }
    switch (job.kind) {
    case JobKind::Open:
    // Handled above; listed so the switch names every kind.
    case JobKind::Unlock: break;
    case JobKind::Record:
        recording(doc, job.document, job.page, cookie, &out.status, &out.recorded);
        break;
    case JobKind::Sizes:
        out.sizes = doc->pageSizes(job.page, job.count);
        pageState(*doc, &out.open);
        // No pages yet, but more to read: not a failure.
        out.status = out.sizes.isEmpty() && !out.open.pagesPending ? RenderStatus::Failed : RenderStatus::Ok;
        break;
    case JobKind::Tile:
    case JobKind::PrintBand: image(job, doc, cookie, canvas, &out); break;
    case JobKind::Text: out.text = text(doc, job.document, job.page, cookie, &out.status, &out.recorded); break;
    case JobKind::Search:
        if (const auto page = text(doc, job.document, job.page, cookie, &out.status, &out.recorded))
            out.matches = text::findAll(*page, job.query, job.count, tuning::kMaxMatchesPerPage, &out.matchTotal);
        break;
    case JobKind::Links:
        out.links = doc->links(job.page);
        break;
    case JobKind::Outline:
        out.outline = doc->outline();
        pageState(*doc, &out.open);
        break;
    case JobKind::Labels:
        out.labels = doc->pageLabels();
        pageState(*doc, &out.open);
        break;
    case JobKind::WritePdf: writePdf(job, doc, cookie, &out); break;
    case JobKind::Properties:
        out.properties = std::make_shared<const engine::DocumentProperties>(doc->properties());
        break;
    case JobKind::Comments: out.comments = doc->comments(job.page); break;
    }
    // A job that finished Ok after its cookie was cancelled still answers Cancelled; other
    // failures keep their own status.
    if (cookie && cookie->isCancelled() && out.status == RenderStatus::Ok)
        out.status = RenderStatus::Cancelled;
    out.recordingBytes = recordingBytes();
    return out;
}

Result Executor::open(const Job &job)
{
    Result out;
    out.kind = JobKind::Open;
    out.document = job.document;
    out.page = job.page; // the first page to be shown
    engine::OpenError error = engine::OpenError::None;
    // Opened ahead already (a helper started early opens the document the
    // program named before the widget asks): the same file, answered from it.
    std::shared_ptr<engine::Document> doc = document(job.document);
    // job.count is read here in thousandths and handed to the engine: 2500 gives 2.5.
    const double walked = job.count / 1000.0;
    // A document already held under this id is used as it is; otherwise the job's file handle is
    // preferred, and the path is the last resort.
    if (!doc && job.file) {
        platform::UniqueHandle file = job.file->duplicate();
        // The duplicate's ownership passes to the engine; the job's own handle stays open and can
        // serve a later open.
        doc = file.isValid() ? engine::Document::openHandle(file.release(), &error, walked) : nullptr;
        // A failure the engine did not explain, including a duplicate that was not valid, is
        // reported as PermissionDenied.
        if (!doc && error == engine::OpenError::None)
            error = engine::OpenError::PermissionDenied;
    } else if (!doc) {
        doc = engine::Document::open(job.path, &error, walked);
    }
    out.open.error = error;
    if (!doc) {
        out.status = RenderStatus::Failed;
        return out;
    }
    // A new version of a document the reader has unlocked is tried with the
    // same password before anyone is asked for one.
    if (doc->needsPassword() && !job.password.isEmpty())
        doc->authenticate(job.password, &error);
    out.open.needsPassword = doc->needsPassword();
    pageState(*doc, &out.open);
    out.open.repaired = doc->wasRepaired();
    // A document still locked reports no first page size; unlock() supplies it later.
    if (!out.open.needsPassword)
        out.open.firstPageSize = doc->pageSizes(0, 1).value(0);
    // The document is stored even while it needs a password, so that a later Unlock job can find
    // it by id.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_documents[job.document] = std::move(doc);
    return out;
}

Result Executor::unlock(const Job &job)
{
    Result out;
    out.kind = JobKind::Unlock;
    out.document = job.document;
    const std::shared_ptr<engine::Document> doc = document(job.document);
    if (!doc) {
        out.status = RenderStatus::Cancelled;
        return out;
    }
    engine::OpenError error = engine::OpenError::None;
    if (!doc->authenticate(job.password, &error)) {
        // The password was right when the engine says why counting failed.
        out.unlock = error == engine::OpenError::None ? UnlockError::WrongPassword : UnlockError::Damaged;
        out.open.error = error;
        out.open.needsPassword = true;
        out.status = RenderStatus::Failed;
        return out;
    }
    pageState(*doc, &out.open);
    out.open.repaired = doc->wasRepaired();
    // needsPassword is left at its default here, since the document is now unlocked.
    out.open.firstPageSize = doc->pageSizes(0, 1).value(0);
    return out;
}

// Copies rather than draws: the pages keep their vectors, fonts and text. A
// page that cannot be copied fails the whole document (and says which).
void Executor::writePdf(const Job &job, const std::shared_ptr<engine::Document> &doc, engine::Cookie *cookie,
                        Result *out)
{
    engine::PdfOutput pdf;
    // Pages are added in the order the job lists them, and cancellation is checked before each
    // one.
    for (int page : job.pages) {
        if (cookie && cookie->isCancelled()) {
            out->status = RenderStatus::Cancelled;
            return;
        }
        out->status = pdf.addPage(*doc, page);
        if (out->status != RenderStatus::Ok) {
            // The first page that could not be added is named in the result, and no output bytes
            // are produced.
            out->page = page;
            return;
        }
    }
    // finish() is given a size limit, and its status becomes the job's.
    out->status = pdf.finish(tuning::kPrintPdfMaxBytes, &out->bytes);
}

void Executor::image(const Job &job, const std::shared_ptr<engine::Document> &doc, engine::Cookie *cookie,
                     const Canvas *canvas, Result *out)
{
    // recording() sets out->status; a null list returns with that status, which is Cancelled or
    // the engine's failure.
    std::shared_ptr<engine::DisplayList> list =
        recording(doc, job.document, job.page, cookie, &out->status, &out->recorded);
    if (!list)
        return;
    const render::TileKey &key = job.key;
    // Checked after recording, so the page's recording is still cached even when there is no
    // canvas to draw into.
    if (!canvas) {
        out->status = RenderStatus::Failed;
        return;
    }
    const QRect &rect = key.rect;
    const auto draw = [&](const QRect &part) {
        // The canvas holds the whole key rectangle starting at rect.top(), so a part begins that
        // many rows in: with rect.top() 100 and a part at 250, pixels start 150 strides in.
        unsigned char *pixels = canvas->pixels + qsizetype(part.top() - rect.top()) * canvas->stride;
        return engine::render(*list, key.scaleValue(), key.rotation, part, cookie, pixels, canvas->stride);
    };
    // An image that has the machine to itself and is worth sharing: its
    // lower half is drawn beside.
    RenderStatus lower = RenderStatus::Ok;
    // Halving rounds down, so the lower part takes any odd row: a height of 301 splits into 150
    // and 151 rows.
    const QRect upperPart(rect.left(), rect.top(), rect.width(), rect.height() / 2);
    const QRect lowerPart(rect.left(), upperPart.bottom() + 1, rect.width(), rect.height() - upperPart.height());
    // Every condition must hold, and start() itself may refuse; in any other case the whole
    // rectangle is drawn on this thread.
    if (job.spread && m_secondHand && rect.height() >= 2
        && qint64(rect.width()) * rect.height() >= tuning::kSplitImageMinPixels
        && m_secondHand->start([&] { lower = draw(lowerPart); })) {
        out->status = draw(upperPart);
        // The lambda captures locals by reference, so the second thread must be finished before
        // `lower` is read or this frame ends.
        m_secondHand->wait();
        // A failure of the upper half takes precedence; the lower half's status counts only when
        // the upper one is Ok.
        if (out->status == RenderStatus::Ok)
            out->status = lower;
    } else {
        out->status = draw(rect);
    }
    // Lightness is inverted only after the whole image drew successfully, and over the whole
    // rectangle.
    if (out->status == RenderStatus::Ok && key.dark)
        render::invertLightness(canvas->pixels, key.rect.width(), key.rect.height(), canvas->stride);
}

std::shared_ptr<engine::DisplayList> Executor::recording(const std::shared_ptr<engine::Document> &doc,
                                                         DocumentId id, int page, engine::Cookie *cookie,
                                                         RenderStatus *status, bool *recorded)
{
    const PageRef ref{id, page};
    std::shared_ptr<engine::Cookie> stop;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Rechecked after every wake-up: a document closed while this thread waited makes it
            // answer Cancelled.
            if ((cookie && cookie->isCancelled()) || !m_documents.count(id)) {
                *status = RenderStatus::Cancelled;
                return nullptr;
            }
            auto it = m_recordings.find(ref);
            if (it != m_recordings.end()) {
                *status = RenderStatus::Ok;
                return it->second.list;
            }
            // Neither cached nor being recorded by anyone, so this thread records it.
            if (!m_recordingNow.count(ref))
                break;
            // Another job records this page: its recording serves both.
            m_recorded.wait(lock);
        }
        // Not stopped with the job that asked: others often wait for the same
        // page, and a recording is worth keeping. Closing the document, or
        // the page taking too long, stops it.
        stop = std::make_shared<engine::Cookie>();
        // Registered before the lock is released, so other threads asking for this page wait
        // rather than record it a second time.
        m_recordingNow[ref] = stop;
        // Counts every recording started, including ones that later fail.
        ++m_recordCounts[ref];
    }
    if (recorded)
        *recorded = true;
    std::shared_ptr<engine::DisplayList> list =
        doc->displayList(page, m_recordingStopsWithJob && cookie ? cookie : stop.get(), status);
    // Freeing recordings takes a while: never under the lock.
    std::vector<std::shared_ptr<engine::DisplayList>> evicted;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Erased whether or not recording succeeded; after a failure, a thread that was waiting
        // loops, finds nothing cached and records the page itself.
        m_recordingNow.erase(ref);
        // Not cached when the document was closed meanwhile; otherwise it counts toward the
        // budget, and trimming spares this page.
        if (list && m_documents.count(id)) {
            m_recordings[ref] = {list};
            m_recordingBytes += list->byteSize();
            trimRecordingsLocked(ref, &evicted);
        }
    }
    // Notified after the lock is released; `evicted` is freed when the function returns, outside
    // the lock.
    m_recorded.notify_all();
    if (!list && cookie && cookie->isCancelled())
        *status = RenderStatus::Cancelled;
    return list;
}

std::shared_ptr<const engine::TextPage> Executor::text(const std::shared_ptr<engine::Document> &doc, DocumentId id,
                                                       int page, engine::Cookie *cookie, RenderStatus *status,
                                                       bool *recorded)
{
    const PageRef ref{id, page};
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_text.find(ref);
        if (it != m_text.end()) {
            // A hit refreshes the entry's use time for least-recently-used trimming.
            it->second.lastUse = ++m_textClock;
            *status = RenderStatus::Ok;
            return it->second.page;
        }
    }
    std::shared_ptr<engine::DisplayList> list = recording(doc, id, page, cookie, status, recorded);
    if (!list)
        return nullptr;
    auto read = std::make_shared<engine::TextPage>();
    *status = engine::extractText(*list, cookie, read.get());
    // Drops only this reference; the recording stays in its own cache.
    list.reset();
    // Text past what any page holds is not handed on (tuning.h).
    if (*status == RenderStatus::Ok && read->text.size() > tuning::kMaxPageTextUnits)
        *status = RenderStatus::Failed;
    // Text that could not be read is not kept: it is read again when asked
    // again (after memory was short, say).
    if (*status != RenderStatus::Ok)
        return nullptr;
    std::vector<std::shared_ptr<const engine::TextPage>> evicted;
    // `evicted` is declared before the guard, so it is destroyed after the guard releases the
    // mutex and the freeing happens unlocked.
    std::lock_guard<std::mutex> guard(m_mutex);
    // Text read for a document closed meanwhile is still returned to the caller but not cached.
    if (m_documents.count(id)) {
        Text &entry = m_text[ref];
        // Another thread may have read the same page at the same time; its bytes are subtracted
        // before its entry is replaced.
        if (entry.page)
            m_textBytes -= entry.page->byteSize();
        entry.page = read;
        entry.lastUse = ++m_textClock;
        m_textBytes += read->byteSize();
        trimTextLocked(ref, &evicted);
    }
    return read;
}

void Executor::trimRecordingsLocked(PageRef keep, std::vector<std::shared_ptr<engine::DisplayList>> *evicted)
{
    // At least one recording always stays, even when it alone is over the budget.
    while (m_recordingBytes > m_recordingBudget && m_recordings.size() > 1) {
        // Recordings of documents no longer shown go first, then the one
        // farthest from where the reader is.
        auto victim = m_recordings.end();
        long long worst = -1;
        for (auto it = m_recordings.begin(); it != m_recordings.end(); ++it) {
            if (it->first == keep)
                continue;
            auto focus = m_focus.find(it->first.first);
            // A document with no focus page gets a distance of 2^40, larger than any page
            // distance, so its recordings go first; with equal distances the strict comparison
            // keeps the first one found in key order.
            const long long distance = focus == m_focus.end() ? (1ll << 40)
                                                              : std::abs(it->first.second - focus->second);
            if (distance > worst) {
                worst = distance;
                victim = it;
            }
        }
        // Only `keep` remains, so nothing can be trimmed.
        if (victim == m_recordings.end())
            break;
        m_recordingBytes -= victim->second.list->byteSize();
        evicted->push_back(std::move(victim->second.list));
        m_recordings.erase(victim);
    }
}

// Least recently used first; `keep` stays, so what was just read is there
// for whoever asked.
void Executor::trimTextLocked(PageRef keep, std::vector<std::shared_ptr<const engine::TextPage>> *evicted)
{
    while (m_textBytes > m_textBudget && m_text.size() > 1) {
        auto victim = m_text.end();
        for (auto it = m_text.begin(); it != m_text.end(); ++it)
            if (it->first != keep && (victim == m_text.end() || it->second.lastUse < victim->second.lastUse))
                victim = it;
        if (victim == m_text.end())
            return;
        m_textBytes -= victim->second.page->byteSize();
        evicted->push_back(std::move(victim->second.page));
        m_text.erase(victim);
    }
}

void Executor::closeDocument(DocumentId id)
{
    std::shared_ptr<engine::Document> doc;
    std::vector<std::shared_ptr<engine::DisplayList>> lists;
    std::vector<std::shared_ptr<const engine::TextPage>> texts;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_documents.find(id);
        if (it == m_documents.end())
            return;
        doc = std::move(it->second);
        m_documents.erase(it);
        m_focus.erase(id);
        // Keys sort by document and then by page, so lower_bound({id, -1}) starts at this
        // document's first entry. Recordings under way are cancelled, and when they finish they
        // are not cached because the document is gone.
        for (auto r = m_recordingNow.lower_bound({id, -1}); r != m_recordingNow.end() && r->first.first == id; ++r)
            r->second->cancel();
        for (auto r = m_recordings.lower_bound({id, -1}); r != m_recordings.end() && r->first.first == id;) {
            m_recordingBytes -= r->second.list->byteSize();
            lists.push_back(std::move(r->second.list));
            r = m_recordings.erase(r);
        }
        for (auto t = m_text.lower_bound({id, -1}); t != m_text.end() && t->first.first == id;) {
            m_textBytes -= t->second.page->byteSize();
            texts.push_back(std::move(t->second.page));
            t = m_text.erase(t);
        }
        // The recording counts of the document are dropped as well.
        for (auto c = m_recordCounts.lower_bound({id, -1}); c != m_recordCounts.end() && c->first.first == id;)
            c = m_recordCounts.erase(c);
    }
    // Wakes threads waiting on one of its pages, so they see the document is gone and answer
    // Cancelled.
    m_recorded.notify_all();
    // The document itself goes here, outside the lock, unless a job still
    // holds it.
}

void Executor::stopPage(DocumentId document, int page)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_recordingNow.find({document, page});
    if (it != m_recordingNow.end())
        it->second->cancel();
}

void Executor::setFocusPage(DocumentId document, int page)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Ignored for documents not held, so a page set after closing leaves no entry behind.
    if (m_documents.count(document))
        m_focus[document] = page;
}

void Executor::setRecordingBudget(std::size_t bytes)
{
    // Declared before the guard so evicted recordings are freed after the mutex is released; the
    // same holds in setTextBudget().
    std::vector<std::shared_ptr<engine::DisplayList>> evicted;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_recordingBudget = bytes;
    trimRecordingsLocked({0, -1}, &evicted);
}

std::size_t Executor::recordingBytes() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_recordingBytes;
}

void Executor::setTextBudget(std::size_t bytes)
{
    std::vector<std::shared_ptr<const engine::TextPage>> evicted;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_textBudget = bytes;
    trimTextLocked({0, -1}, &evicted);
}

int Executor::recordingCount(DocumentId document, int page) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_recordCounts.find({document, page});
    return it == m_recordCounts.end() ? 0 : it->second;
}

} // namespace qpdf::session

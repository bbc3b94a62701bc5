// Opening documents and recording pages. Engine calls that can throw are
// wrapped in small functions holding only plain C data: fz_try unwinds with
// longjmp, which must never skip a C++ destructor.

#include "context_p.h"
#include "engine.h"
#include "names_p.h"
#include "owned_p.h"
#include "pageindex_p.h"
#include "pagetree_p.h"
#include "resources_p.h"

#include <mupdf/pdf.h>


#include <cmath>
#include <cstddef>
#include <cstring>

namespace qpdf::engine {
namespace {

enum class EngineFailure { None, Memory, Other };

EngineFailure classify(fz_context *ctx)
{
    return fz_caught(ctx) == FZ_ERROR_MEMORY ? EngineFailure::Memory : EngineFailure::Other;
}

pdf_document *openPdfMemory(fz_context *ctx, const unsigned char *data, size_t size, EngineFailure *failure)
{
    pdf_document *doc = nullptr;
    fz_stream *stream = nullptr;
    *failure = EngineFailure::None;
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        stream = fz_open_memory(ctx, data, size);
        doc = pdf_open_document_with_stream(ctx, stream);
    }
    fz_always(ctx) fz_drop_stream(ctx, stream);
    fz_catch(ctx)
    {
        *failure = classify(ctx);
        doc = nullptr;
    }
    return doc;
}

// -1 when the engine fails to tell.
int passwordNeeded(fz_context *ctx, pdf_document *doc)
{
    int needs = -1;
    fz_var(needs);
    fz_try(ctx) needs = pdf_needs_password(ctx, doc) ? 1 : 0;
    fz_catch(ctx) needs = -1;
    return needs;
}

bool authenticatePassword(fz_context *ctx, pdf_document *doc, const char *password)
{
    int result = 0;
    fz_var(result);
    fz_try(ctx) result = pdf_authenticate_password(ctx, doc, password);
    fz_catch(ctx) result = 0;
    return result != 0;
}

fz_display_list *recordPage(fz_context *ctx, pdf_document *doc, int index, fz_cookie *cookie, fz_rect *bounds,
                            int *error)
{
    fz_page *page = nullptr;
    fz_display_list *list = nullptr;
    fz_device *dev = nullptr;
    *error = FZ_ERROR_NONE;
    fz_var(page);
    fz_var(list);
    fz_var(dev);
    fz_try(ctx)
    {
        page = loadPage(ctx, doc, index);
        *bounds = pageBounds(ctx, page);
        list = fz_new_display_list(ctx, *bounds);
        dev = fz_new_list_device(ctx, list);
        fz_run_page(ctx, page, dev, fz_identity, cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        *error = fz_caught(ctx);
        fz_drop_display_list(ctx, list);
        list = nullptr;
    }
    return list;
}

// The engine keeps every object it has parsed, and reading one object out
// of a compressed object stream parses the whole stream: a pass over all page
// objects of a long document leaves tens of megabytes behind (45 MB for a
// 1321-page manual), and so does reading on through it. What nothing else
// holds is dropped once such a pass is over, and when the engine's memory
// has grown this much since the last drop, at most once every so many
// recorded pages: the next pages need most of the same objects, and parsing
// them again after every page made recording ten times slower; dropping
// after every 24 MB and 16 pages still made reading the whole document's
// text twice as slow; 32 MB and 64 pages did not slow recording the whole
// manual. Helpers drawing side by side share the slack.
constexpr std::size_t kParsedObjectsSlack = 32u << 20;
constexpr int kRecordingsBetweenDrops = 64;
// A walk over this many page objects leaves enough parsed to drop.
constexpr int kPagesWorthDropping = 64;
// Pages found when a document opens: all of a short document's, so that its
// page count is known at once, and no more than the first screen needs (the
// rest come with the sizes, read once it is drawn). Finding 64 took half the
// opening of the PGF manual, whose page objects lie in many object streams.
constexpr int kPagesAtOpen = 8;
// How far the page tree is read beyond the page asked for, at most.
constexpr int kPagesReadAhead = 256;

pdf_obj *loadObject(fz_context *ctx, pdf_document *doc, int number)
{
    pdf_obj *obj = nullptr;
    fz_var(obj);
    fz_try(ctx) obj = pdf_load_object(ctx, doc, number);
    fz_catch(ctx) obj = nullptr;
    return obj;
}

QSizeF sizeOf(fz_rect r)
{
    const double w = double(r.x1) - r.x0, h = double(r.y1) - r.y0;
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return QSizeF();
    return QSizeF(w, h);
}

bool startsLikePdf(const QByteArray &head) { return head.contains("%PDF-"); }

} // namespace

// The cookie's bytes (values.cpp) are the engine's own cookie.
static_assert(sizeof(fz_cookie) <= Cookie::kSharedBytes && alignof(fz_cookie) <= 8 && offsetof(fz_cookie, abort) == 0,
              "a shared cookie is stopped by an int at its start");

Document::~Document()
{
    if (!m_doc)
        return;
    if (fz_context *ctx = threadContext()) {
        for (pdf_obj *obj : m_keptObjects)
            pdf_drop_obj(ctx, obj);
        for (pdf_obj *obj : m_editedPages)
            pdf_drop_obj(ctx, obj);
        if (m_index)
            m_index->remove(ctx, m_doc);
        if (m_pages)
            m_pages->release(ctx);
        pdf_drop_document(ctx, m_doc);
    }
}

std::shared_ptr<Document> Document::openMemory(const QByteArray &data, OpenError *error, double walkedSeconds)
{
    fz_context *ctx = threadContext();
    if (!ctx) {
        *error = OpenError::OutOfMemory;
        return nullptr;
    }
    EngineFailure failure;
    // The engine reads from the caller's bytes for the document's whole life.
    auto *copy = new QByteArray(data);
    pdf_document *doc = openPdfMemory(ctx, reinterpret_cast<const unsigned char *>(copy->constData()),
                                      size_t(copy->size()), &failure);
    if (!doc) {
        delete copy;
        *error = failure == EngineFailure::Memory ? OpenError::OutOfMemory
                 : startsLikePdf(data.left(1024)) ? OpenError::Damaged
                                                  : OpenError::NotPdf;
        return nullptr;
    }
    std::shared_ptr<Document> result = finishOpen(doc, error, walkedSeconds);
    if (result)
        result->m_keepAlive.reset(copy);
    else
        delete copy;
    return result;
}

std::shared_ptr<Document> Document::finishOpen(pdf_document *doc, OpenError *error, double walkedSeconds)
{
    fz_context *ctx = threadContext();
    std::shared_ptr<Document> result(new Document);
    result->m_doc = doc;
    result->m_walkedBefore = std::isfinite(walkedSeconds) ? std::max(0.0, walkedSeconds) : 0.0;
    const int needs = passwordNeeded(ctx, doc);
    if (needs < 0) {
        *error = OpenError::Damaged;
        return nullptr; // drops the engine's document
    }
    if (needs > 0) {
        // Nothing is read before the password is known: the page tree of an
        // encrypted file is only trusted once it can be decrypted.
        result->m_locked = true;
        *error = OpenError::None;
        return result;
    }
    if (!result->countPagesLocked(error))
        return nullptr;
    return result;
}

// Called before the document is shared, or with m_lock held.
bool Document::countPagesLocked(OpenError *error)
{
    fz_context *ctx = threadContext();
    pdf_document *doc = m_doc;
    if (m_pages) // an earlier try ran out of memory
        m_pages->release(ctx);
    if (m_index)
        m_index->remove(ctx, doc);
    // What the tree was read for elsewhere is spent: a helper ended while
    // reading it, and replaced, does not give the document its time again.
    const double total = std::chrono::duration<double>(kPageTreeTotalLimit).count();
    m_pages = std::make_unique<PageWalker>(kStructureWalkLimit,
                                           std::chrono::duration<double>(std::max(0.0, total - m_walkedBefore)));
    m_index = std::make_unique<PageIndex>();
    m_pageChecks.clear();
    const bool found = findPagesLocked(ctx, kPagesAtOpen);
    if (m_pages->objects().empty()) {
        // A file the engine had to repair and that lists no page is damaged,
        // and so is a tree that gives no page for a whole step's time.
        *error = !found && !m_pages->done() && !m_pages->paused() ? OpenError::OutOfMemory
                 : m_repaired             ? OpenError::Damaged
                                          : OpenError::NoPages;
        return false;
    }
    if (pdf_obj *edited = sanitizeDestinations(ctx, doc, WalkBudget(kStructureWalkLimit)))
        m_keptObjects.push_back(edited);
    *error = OpenError::None;
    return true;
}

bool Document::findPagesLocked(fz_context *ctx, int pages) const
{
    PageWalker &walker = *m_pages;
    const int before = int(walker.objects().size());
    if (pages <= before)
        return true;
    if (walker.done())
        return false;
    // Reading on by as many pages as found so far, up to a limit: a pass in
    // small runs reads the tree a few times, and one page asked for far
    // ahead is not kept waiting for long.
    const int ahead = std::min(before, kPagesReadAhead);
    const int target = pages > kMaxPages - ahead ? kMaxPages : std::max(pages, before + ahead);
    pdf_document *doc = m_doc;
    walker.walkTo(ctx, doc, target);
    const int found = int(walker.objects().size());
    m_repaired = pdf_was_repaired(ctx, doc) != 0;
    if (found > before) {
        m_index->update(doc, walker.objects());
        m_pageChecks.resize(std::size_t(found), 0);
    }
    m_pageCount.store(walker.done() ? found : std::max(found, walker.claimed()), std::memory_order_release);
    m_pagesCounted.store(walker.done(), std::memory_order_release);
    m_pagesCut.store(walker.done() && !walker.complete(), std::memory_order_release);
    m_pagesPaused.store(walker.paused(), std::memory_order_release);
    // The walk parsed every page object; what nothing holds goes again. The
    // memory stays with the allocator for what is parsed next: giving it
    // back stalls every thread for a moment, and this may be the GUI thread.
    if (walker.done() && found > kPagesWorthDropping)
        dropParsedObjectsLocked(ctx, false);
    return found >= pages;
}

bool Document::findAllPagesLocked(fz_context *ctx) const
{
    findPagesLocked(ctx, kMaxPages);
    return m_pages->done();
}

bool Document::needsPassword() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_locked;
}

bool Document::authenticate(const QString &password, OpenError *error)
{
    *error = OpenError::None;
    fz_context *ctx = threadContext();
    if (!ctx) {
        *error = OpenError::OutOfMemory;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_locked)
        return true;
    const QByteArray utf8 = password.toUtf8();
    if (!authenticatePassword(ctx, m_doc, utf8.constData()))
        return false;
    // A document without pages stays locked: there is nothing to show.
    if (!countPagesLocked(error))
        return false;
    m_locked = false;
    return true;
}

bool Document::wasRepaired() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_repaired;
}

void Document::dropParsedObjectsLocked(fz_context *ctx, bool giveBack) const
{
    pdf_clear_xref(ctx, m_doc);
    // The objects of a whole size pass were parsed on one worker and are
    // parsed again on whichever comes next; memory freed in one thread's
    // arena is not reused by another's, so it goes back to the system.
    // Not after the smaller drops while reading on: giving memory back locks
    // every arena in turn, the GUI thread's too, for long enough to stall it.
    if (giveBack)
        releaseFreeMemory();
    m_recordingsSinceDrop = 0;
    m_heapAfterDrop = engineHeapBytes();
}

bool Document::pageLoadableLocked(fz_context *ctx, int page) const
{
    if (page < 0 || !findPagesLocked(ctx, page + 1))
        return false;
    if (m_pageChecks[std::size_t(page)] == 0) {
        pdf_obj *obj = loadObject(ctx, m_doc, m_pages->objects()[std::size_t(page)]);
        if (pdf_obj *edited = obj ? limitAnnotations(ctx, m_doc, obj) : nullptr)
            m_editedPages.push_back(edited);
        const bool sane = obj && resourcesNestSanely(ctx, m_doc, obj, WalkBudget(kStructureWalkLimit));
        m_pageChecks[std::size_t(page)] = sane ? 1 : -1;
        pdf_drop_obj(ctx, obj);
    }
    return m_pageChecks[std::size_t(page)] > 0;
}

QVector<QSizeF> Document::pageSizes(int first, int count) const
{
    fz_context *ctx = threadContext();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!ctx || m_locked || first < 0 || count <= 0 || first >= kMaxPages)
        return QVector<QSizeF>();
    findPagesLocked(ctx, first + std::min(count, kMaxPages - first));
    const std::vector<QSizeF> &sizes = m_pages->sizes();
    if (std::size_t(first) >= sizes.size())
        return QVector<QSizeF>();
    const std::size_t last = std::min(sizes.size(), std::size_t(first) + std::size_t(count));
    return QVector<QSizeF>(sizes.begin() + first, sizes.begin() + std::ptrdiff_t(last));
}

std::shared_ptr<DisplayList> Document::displayList(int page, Cookie *cookie, RenderStatus *status) const
{
    fz_context *ctx = threadContext();
    if (!ctx) {
        *status = RenderStatus::OutOfMemory;
        return nullptr;
    }
    // Pages past the ones found so far are looked for under the lock.
    if (page < 0 || page >= kMaxPages) {
        *status = RenderStatus::Failed;
        return nullptr;
    }
    fz_cookie *engineCookie = cookie ? static_cast<fz_cookie *>(cookie->engineCookie()) : nullptr;
    fz_rect bounds;
    int error;
    Owned<fz_display_list, fz_drop_display_list> list(ctx);
    long long kept;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_locked) {
            *status = RenderStatus::Failed;
            return nullptr;
        }
        const long long before = threadHeapBalance();
        if (pageLoadableLocked(ctx, page))
            list.reset(recordPage(ctx, m_doc, page, engineCookie, &bounds, &error));
        else
            error = FZ_ERROR_GENERIC;
        kept = threadHeapBalance() - before;
        if (++m_recordingsSinceDrop >= kRecordingsBetweenDrops
            && engineHeapBytes() > m_heapAfterDrop + kParsedObjectsSlack / std::size_t(memoryShares()))
            dropParsedObjectsLocked(ctx, false);
    }
    if (!list) {
        *status = error == FZ_ERROR_MEMORY                  ? RenderStatus::OutOfMemory
                  : error == FZ_ERROR_ABORT || (cookie && cookie->isCancelled()) ? RenderStatus::Cancelled
                                                                                 : RenderStatus::Failed;
        return nullptr;
    }
    if (cookie && cookie->isCancelled()) {
        *status = RenderStatus::Cancelled;
        return nullptr;
    }
    std::shared_ptr<DisplayList> result(new DisplayList);
    result->m_document = shared_from_this();
    result->m_list = list.release();
    result->m_page = page;
    result->m_size = sizeOf(bounds);
    result->m_originX = bounds.x0;
    result->m_originY = bounds.y0;
    result->m_bytes = kept > 4096 ? std::size_t(kept) : 4096;
    *status = RenderStatus::Ok;
    return result;
}

DisplayList::~DisplayList()
{
    if (fz_context *ctx = threadContext())
        fz_drop_display_list(ctx, m_list);
}

} // namespace qpdf::engine

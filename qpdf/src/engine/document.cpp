// Opening documents and recording pages. Engine calls that can throw are
// wrapped in small functions holding only plain C data: fz_try unwinds with
// longjmp, which must never skip a C++ destructor.

#include "context_p.h"
#include "engine.h"
#include "filestream_p.h"
#include "../platform/platform.h"

#include <mupdf/pdf.h>


#include <cmath>
#include <cstring>

namespace qpdf::engine {
namespace {

pdf_document *asPdf(void *doc) { return static_cast<pdf_document *>(doc); }

enum class EngineFailure { None, Memory, Other };

EngineFailure classify(fz_context *ctx)
{
    return fz_caught(ctx) == FZ_ERROR_MEMORY ? EngineFailure::Memory : EngineFailure::Other;
}

pdf_document *openPdfFile(fz_context *ctx, std::FILE *file, EngineFailure *failure)
{
    pdf_document *doc = nullptr;
    fz_stream *stream = nullptr;
    *failure = EngineFailure::None;
    if (!file) {
        *failure = EngineFailure::Other;
        return nullptr;
    }
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        stream = openFileStream(ctx, file);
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

int countPages(fz_context *ctx, pdf_document *doc, EngineFailure *failure)
{
    int count = 0;
    *failure = EngineFailure::None;
    fz_var(count);
    fz_try(ctx) count = pdf_count_pages(ctx, doc);
    fz_catch(ctx)
    {
        *failure = classify(ctx);
        count = 0;
    }
    return count;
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

// An index of all page objects, so that looking up page n no longer walks
// the page tree. Left out when the tree is broken: lookups still work.
bool loadPageTree(fz_context *ctx, pdf_document *doc)
{
    bool ok = true;
    fz_try(ctx) pdf_load_page_tree(ctx, doc);
    fz_catch(ctx) ok = false;
    return ok;
}

// Page bounds straight from the page object: no content is parsed.
// While the page index is loaded, this engine version hands out page objects
// with a reference of their own (through pdf_load_object), to be dropped here;
// without the index they are borrowed.
bool pageBounds(fz_context *ctx, pdf_document *doc, int page, fz_rect *bounds)
{
    bool ok = true;
    pdf_obj *obj = nullptr;
    const bool owned = doc->fwd_page_map != nullptr;
    fz_var(obj);
    fz_try(ctx)
    {
        obj = pdf_lookup_page_obj(ctx, doc, page);
        fz_rect mediabox;
        fz_matrix ctm;
        pdf_page_obj_transform(ctx, obj, &mediabox, &ctm);
        *bounds = fz_transform_rect(mediabox, ctm);
    }
    fz_always(ctx)
    {
        if (owned)
            pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx) ok = false;
    return ok;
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
        page = fz_load_page(ctx, &doc->super, index);
        *bounds = fz_bound_page(ctx, page);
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
// text twice as slow.
constexpr std::size_t kParsedObjectsSlack = 48u << 20;
constexpr int kRecordingsBetweenDrops = 64;

QSizeF sizeOf(fz_rect r)
{
    const double w = double(r.x1) - r.x0, h = double(r.y1) - r.y0;
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return QSizeF();
    return QSizeF(w, h);
}

bool startsLikePdf(const QByteArray &head) { return head.contains("%PDF-"); }

} // namespace

QString describe(OpenError error)
{
    switch (error) {
    case OpenError::None: return QString();
    case OpenError::NotFound: return QStringLiteral("not found");
    case OpenError::PermissionDenied: return QStringLiteral("permission denied");
    case OpenError::NotAFile: return QStringLiteral("not a file");
    case OpenError::SymlinkLoop: return QStringLiteral("too many levels of symbolic links");
    case OpenError::NotPdf: return QStringLiteral("not a PDF");
    case OpenError::Damaged: return QStringLiteral("damaged");
    case OpenError::NoPages: return QStringLiteral("no pages");
    case OpenError::OutOfMemory: return QStringLiteral("out of memory");
    }
    return QString();
}

struct Cookie::Impl
{
    fz_cookie cookie;
};

Cookie::Cookie()
    : d(new Impl)
{
    std::memset(&d->cookie, 0, sizeof d->cookie);
}

Cookie::~Cookie() = default;

void Cookie::cancel() { __atomic_store_n(&d->cookie.abort, 1, __ATOMIC_RELAXED); }
bool Cookie::isCancelled() const { return __atomic_load_n(&d->cookie.abort, __ATOMIC_RELAXED) != 0; }
void *Cookie::engineCookie() { return &d->cookie; }

Document::~Document()
{
    if (!m_doc)
        return;
    if (fz_context *ctx = threadContext()) {
        pdf_drop_document(ctx, asPdf(m_doc));
    }
}

std::shared_ptr<Document> Document::open(const QString &path, OpenError *error)
{
    const QByteArray native = platform::nativePath(path);
    switch (platform::fileState(native)) {
    case platform::FileState::Regular: break;
    case platform::FileState::Missing: *error = OpenError::NotFound; return nullptr;
    case platform::FileState::Loop: *error = OpenError::SymlinkLoop; return nullptr;
    case platform::FileState::NoAccess: *error = OpenError::PermissionDenied; return nullptr;
    case platform::FileState::NotRegular: *error = OpenError::NotAFile; return nullptr;
    }
    QByteArray head;
    if (!platform::readStart(native, 1024, &head)) {
        *error = OpenError::PermissionDenied;
        return nullptr;
    }

    fz_context *ctx = threadContext();
    if (!ctx) {
        *error = OpenError::OutOfMemory;
        return nullptr;
    }
    EngineFailure failure;
    pdf_document *doc = openPdfFile(ctx, platform::openFile(native), &failure);
    if (!doc) {
        *error = failure == EngineFailure::Memory ? OpenError::OutOfMemory
                 : startsLikePdf(head)             ? OpenError::Damaged
                                                   : OpenError::NotPdf;
        return nullptr;
    }
    std::shared_ptr<Document> result = finishOpen(doc, error);
    if (!result && *error == OpenError::Damaged && !startsLikePdf(head))
        *error = OpenError::NotPdf;
    return result;
}

std::shared_ptr<Document> Document::openMemory(const QByteArray &data, OpenError *error)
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
    std::shared_ptr<Document> result = finishOpen(doc, error);
    if (result)
        result->m_keepAlive.reset(copy);
    else
        delete copy;
    return result;
}

std::shared_ptr<Document> Document::finishOpen(void *pdfDocument, OpenError *error)
{
    fz_context *ctx = threadContext();
    pdf_document *doc = asPdf(pdfDocument);
    std::shared_ptr<Document> result(new Document);
    result->m_doc = doc;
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
    pdf_document *doc = asPdf(m_doc);
    EngineFailure failure;
    const int count = countPages(ctx, doc, &failure);
    m_repaired = pdf_was_repaired(ctx, doc) != 0;
    if (count <= 0) {
        *error = failure == EngineFailure::Memory ? OpenError::OutOfMemory
                 : failure == EngineFailure::Other ? OpenError::Damaged
                                                   : OpenError::NoPages;
        return false;
    }
    m_pageCount.store(count, std::memory_order_release);
    *error = OpenError::None;
    return true;
}

bool Document::needsPassword() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_locked;
}

bool Document::authenticate(const QString &password)
{
    fz_context *ctx = threadContext();
    if (!ctx)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_locked)
        return true;
    const QByteArray utf8 = password.toUtf8();
    if (!authenticatePassword(ctx, asPdf(m_doc), utf8.constData()))
        return false;
    OpenError error;
    // A document without pages stays locked: there is nothing to show.
    if (!countPagesLocked(&error))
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
    pdf_clear_xref(ctx, asPdf(m_doc));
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

QVector<QSizeF> Document::pageSizes(int first, int count) const
{
    QVector<QSizeF> sizes;
    fz_context *ctx = threadContext();
    if (!ctx || first < 0 || count <= 0 || first >= m_pageCount)
        return sizes;
    count = std::min(count, m_pageCount - first);
    sizes.reserve(count);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_locked)
        return sizes;
    // The index costs a pass over every page object: worth it for reading
    // many sizes, not for the one page shown before the window appears.
    // It is dropped again before the lock is released: page loading in this
    // engine version leaks a reference to every page it finds through it.
    bool indexed = false;
    if (!m_pageTreeBroken && count > 1) {
        indexed = loadPageTree(ctx, asPdf(m_doc));
        m_pageTreeBroken = !indexed;
    }
    for (int i = first; i < first + count; ++i) {
        fz_rect bounds;
        sizes.append(pageBounds(ctx, asPdf(m_doc), i, &bounds) ? sizeOf(bounds) : QSizeF());
    }
    if (indexed)
        pdf_drop_page_tree(ctx, asPdf(m_doc));
    // Sizes are read in chunks, in order: the objects go after the last one.
    if (indexed && first + count >= m_pageCount)
        dropParsedObjectsLocked(ctx, true);
    return sizes;
}

std::shared_ptr<DisplayList> Document::displayList(int page, Cookie *cookie, RenderStatus *status) const
{
    fz_context *ctx = threadContext();
    if (!ctx) {
        *status = RenderStatus::OutOfMemory;
        return nullptr;
    }
    if (page < 0 || page >= m_pageCount) {
        *status = RenderStatus::Failed;
        return nullptr;
    }
    fz_cookie *engineCookie = cookie ? static_cast<fz_cookie *>(cookie->engineCookie()) : nullptr;
    fz_rect bounds;
    int error;
    fz_display_list *list;
    long long kept;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_locked) {
            *status = RenderStatus::Failed;
            return nullptr;
        }
        const long long before = threadHeapBalance();
        list = recordPage(ctx, asPdf(m_doc), page, engineCookie, &bounds, &error);
        kept = threadHeapBalance() - before;
        if (++m_recordingsSinceDrop >= kRecordingsBetweenDrops
            && engineHeapBytes() > m_heapAfterDrop + kParsedObjectsSlack)
            dropParsedObjectsLocked(ctx, false);
    }
    if (!list) {
        *status = error == FZ_ERROR_MEMORY                  ? RenderStatus::OutOfMemory
                  : error == FZ_ERROR_ABORT || (cookie && cookie->isCancelled()) ? RenderStatus::Cancelled
                                                                                 : RenderStatus::Failed;
        return nullptr;
    }
    if (cookie && cookie->isCancelled()) {
        fz_drop_display_list(ctx, list);
        *status = RenderStatus::Cancelled;
        return nullptr;
    }
    std::shared_ptr<DisplayList> result(new DisplayList);
    result->m_document = shared_from_this();
    result->m_list = list;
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
        fz_drop_display_list(ctx, static_cast<fz_display_list *>(m_list));
}

} // namespace qpdf::engine

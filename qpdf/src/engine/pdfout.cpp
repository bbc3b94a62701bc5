// Copying pages with the engine's object grafting: every engine call in a
// fz_try block of its own, nothing of Qt's inside one.

#include "pdfout.h"

#include "context_p.h"
#include "owned_p.h"
#include "pageindex_p.h"

#include <climits>
#include <mutex>

namespace qpdf::engine {
namespace {

// What a page is drawn from, looked up through its parents where the
// format lets a page inherit it.
pdf_obj *const *pageKeys()
{
    static pdf_obj *const keys[] = {PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(BleedBox), PDF_NAME(TrimBox),
                                    PDF_NAME(ArtBox),   PDF_NAME(Rotate),  PDF_NAME(UserUnit), PDF_NAME(Resources),
                                    PDF_NAME(Contents), PDF_NAME(Group),   nullptr};
    return keys;
}

// Annotations that print: those with an appearance, not hidden, with the
// print flag; copied as their look alone.
constexpr int kHidden = 2, kPrint = 4;

// Builds a fresh Annots array on the copied page. Each kept annotation becomes a new dictionary
// holding only Type, Subtype, Rect, F, AP and AS. Rect and AP are grafted through the shared map.
// The array is created only when the first annotation passes the filter, so a page with no
// printable annotation gets no Annots key.
void copyAnnotations(fz_context *ctx, pdf_document *dst, pdf_graft_map *map, pdf_obj *src, pdf_obj *page)
{
    pdf_obj *annots = pdf_dict_get(ctx, src, PDF_NAME(Annots));
    const int n = pdf_array_len(ctx, annots);
    pdf_obj *copied = nullptr;
    fz_var(copied);
    fz_try(ctx)
    {
        for (int i = 0; i < n; ++i) {
            pdf_obj *annot = pdf_array_get(ctx, annots, i);
            pdf_obj *ap = pdf_dict_get(ctx, annot, PDF_NAME(AP));
            pdf_obj *rect = pdf_dict_get(ctx, annot, PDF_NAME(Rect));
            pdf_obj *subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
            const int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
            // The annotation is skipped unless AP is a dictionary, Rect is an array, Subtype is a
            // name and it is not a Popup. The print bit must be set and the hidden bit clear: F=4
            // is kept, while F=6 (hidden) and F=0 (not printed) are skipped.
            if (!pdf_is_dict(ctx, ap) || !pdf_is_array(ctx, rect) || !pdf_is_name(ctx, subtype) || (flags & kHidden)
                || !(flags & kPrint) || pdf_name_eq(ctx, subtype, PDF_NAME(Popup)))
                continue;
            if (!copied)
                copied = pdf_new_array(ctx, dst, n);
            // The new dictionary is an indirect object of dst; pushing it with the drop variant
            // hands this reference to the array.
            pdf_obj *out = pdf_add_new_dict(ctx, dst, 6);
            pdf_array_push_drop(ctx, copied, out);
            pdf_dict_put(ctx, out, PDF_NAME(Type), PDF_NAME(Annot));
            pdf_dict_put(ctx, out, PDF_NAME(Subtype), subtype);
            // Grafting through the one map copies an object reached from several annotations or
            // pages only once into dst.
            pdf_dict_put_drop(ctx, out, PDF_NAME(Rect), pdf_graft_mapped_object(ctx, map, rect));
            pdf_dict_put_int(ctx, out, PDF_NAME(F), flags);
            pdf_dict_put_drop(ctx, out, PDF_NAME(AP), pdf_graft_mapped_object(ctx, map, ap));
            pdf_obj *as = pdf_dict_get(ctx, annot, PDF_NAME(AS));
            if (pdf_is_name(ctx, as))
                pdf_dict_put(ctx, out, PDF_NAME(AS), as);
        }
        if (copied)
            pdf_dict_put(ctx, page, PDF_NAME(Annots), copied);
    }
    // Drops this function's reference on both paths; after the put at 61, the page dictionary
    // holds the array. The catch rethrows so copyPage's cleanup runs too.
    fz_always(ctx) pdf_drop_obj(ctx, copied);
    fz_catch(ctx) fz_rethrow(ctx);
}

// Loads the source page and builds a new page dictionary in dst from pageKeys() and the printable
// annotations. It adds that dictionary as an indirect object and appends it at the end of dst's
// page tree (index -1).
void copyPage(fz_context *ctx, pdf_document *src, int index, pdf_document *dst, pdf_graft_map *map)
{
    fz_page *loaded = nullptr;
    pdf_obj *page = nullptr, *ref = nullptr;
    fz_var(loaded);
    fz_var(page);
    fz_var(ref);
    fz_try(ctx)
    {
        loaded = loadPage(ctx, src, index);
        // The page was loaded from a pdf_document, so its fz_page is a pdf_page whose obj is the
        // page dictionary.
        pdf_obj *obj = reinterpret_cast<pdf_page *>(loaded)->obj;
        page = pdf_new_dict(ctx, dst, 12);
        pdf_dict_put(ctx, page, PDF_NAME(Type), PDF_NAME(Page));
        // Values found by inheritance are written onto the new page itself, because its parent in
        // dst carries none of them.
        for (pdf_obj *const *key = pageKeys(); *key; ++key)
            if (pdf_obj *value = pdf_dict_get_inheritable(ctx, obj, *key))
                pdf_dict_put_drop(ctx, page, *key, pdf_graft_mapped_object(ctx, map, value));
        copyAnnotations(ctx, dst, map, obj, page);
        ref = pdf_add_object(ctx, dst, page);
        pdf_insert_page(ctx, dst, -1, ref);
    }
    fz_always(ctx)
    {
        // Runs on success and failure alike; after insertion, dst holds the page.
        pdf_drop_obj(ctx, ref);
        pdf_drop_obj(ctx, page);
        fz_drop_page(ctx, loaded);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

RenderStatus statusOf(int error) { return error == FZ_ERROR_MEMORY ? RenderStatus::OutOfMemory : RenderStatus::Failed; }

} // namespace

PdfOutput::PdfOutput() = default;

// Without a context for this thread, the document and map are not dropped.
PdfOutput::~PdfOutput()
{
    fz_context *ctx = threadContext();
    if (!ctx)
        return;
    pdf_drop_graft_map(ctx, m_map);
    pdf_drop_document(ctx, m_doc);
}

RenderStatus PdfOutput::addPage(const Document &document, int page)
{
    fz_context *ctx = threadContext();
    if (!ctx)
        return RenderStatus::OutOfMemory;
    // The output is bound to the first document given; another document or a negative page fails.
    if ((m_source && m_source != &document) || page < 0)
        return RenderStatus::Failed;
    std::lock_guard<std::mutex> guard(document.m_lock);
    if (document.m_locked || !document.pageLoadableLocked(ctx, page))
        return RenderStatus::Failed;
    int error = FZ_ERROR_NONE;
    fz_var(error);
    // The locals are declared with fz_var so that objects created inside the try survive a throw.
    // They are written back even on error, so the destructor frees them.
    pdf_document *dst = m_doc;
    pdf_graft_map *map = m_map;
    fz_var(dst);
    fz_var(map);
    fz_try(ctx)
    {
        if (!dst)
            dst = pdf_create_document(ctx);
        if (!map)
            map = pdf_new_graft_map(ctx, dst);
        copyPage(ctx, document.m_doc, page, dst, map);
    }
    fz_catch(ctx) error = fz_caught(ctx);
    m_doc = dst;
    m_map = map;
    m_source = &document;
    if (error != FZ_ERROR_NONE)
        return statusOf(error);
    // Only successful copies count; finish() refuses when none was made.
    ++m_pages;
    return RenderStatus::Ok;
}

RenderStatus PdfOutput::finish(std::size_t maxBytes, QByteArray *out)
{
    fz_context *ctx = threadContext();
    if (!ctx)
        return RenderStatus::OutOfMemory;
    if (!m_doc || m_pages == 0)
        return RenderStatus::Failed;
    fz_buffer *buffer = nullptr;
    fz_output *output = nullptr;
    int error = FZ_ERROR_NONE;
    fz_var(error);
    fz_var(buffer);
    fz_var(output);
    fz_try(ctx)
    {
        pdf_write_options options = pdf_default_write_options;
        options.do_compress = 1;
        options.do_compress_fonts = 1;
        options.do_garbage = 1; // what the copies left unused goes
        // The initial capacity is 64 KiB (65536 bytes); the buffer grows as the writer needs.
        buffer = fz_new_buffer(ctx, 64 << 10);
        output = fz_new_output_with_buffer(ctx, buffer);
        pdf_write_document(ctx, m_doc, output, &options);
        fz_close_output(ctx, output);
    }
    fz_always(ctx) fz_drop_output(ctx, output);
    fz_catch(ctx) error = fz_caught(ctx);
    // The buffer is owned from here, so it is dropped on every return below.
    const Owned<fz_buffer, fz_drop_buffer> written(ctx, buffer);
    if (error != FZ_ERROR_NONE)
        return statusOf(error);
    unsigned char *data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx, written.get(), &data);
    // Written output is rejected when empty, above maxBytes, or above INT_MAX (QByteArray takes an
    // int length here). For example, 12 MB written with maxBytes of 10 MB gives Failed and leaves
    // out untouched.
    if (size == 0 || size > maxBytes || size > std::size_t(INT_MAX))
        return RenderStatus::Failed;
    *out = QByteArray(reinterpret_cast<const char *>(data), int(size));
    return RenderStatus::Ok;
}

} // namespace qpdf::engine

// The one place that relies on the engine's internals: everything below
// knows how MuPDF 1.21 keeps its page index, and only that version's. With
// another version the engine keeps counting and finding pages by the tree's
// own claims (safe, but a lying tree then numbers its pages differently).

#include "pageindex_p.h"

#include <algorithm>
#include <cstdlib>

namespace qpdf::engine {

#if FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR == 21
// In 1.21:
// - pdf_lookup_page_obj() answers from doc->fwd_page_map while it is set, and
//   then hands out a reference of its own (through pdf_load_object), which
//   page loading never drops;
// - pdf_lookup_page_number() answers from doc->rev_page_map, sorted by object;
// - pdf_load_page_tree()/pdf_drop_page_tree() only count while
//   doc->page_map_nesting is above zero (the outline loader calls them);
// - pdf_count_pages() answers doc->linear_page_count when it is not zero,
//   which is otherwise only set when reading a file progressively, as we never
//   do; pdf_drop_document() then drops that many doc->linear_page_refs;
// - pdf_drop_document() frees rev_page_map but not fwd_page_map.
namespace {

int byObject(const void *a, const void *b)
{
    const int x = static_cast<const pdf_rev_page_map *>(a)->object;
    const int y = static_cast<const pdf_rev_page_map *>(b)->object;
    return (x > y) - (x < y);
}

} // namespace

bool installPageIndex(fz_context *ctx, pdf_document *doc, const std::vector<int> &objects)
{
    const int n = int(objects.size());
    if (n <= 0 || doc->fwd_page_map || doc->rev_page_map || doc->page_map_nesting != 0
        || doc->linear_page_count != 0 || doc->file_reading_linearly)
        return false;
    int *forward = nullptr;
    pdf_rev_page_map *reverse = nullptr;
    fz_var(forward);
    fz_var(reverse);
    fz_try(ctx)
    {
        forward = fz_malloc_array(ctx, n, int);
        reverse = fz_malloc_array(ctx, n, pdf_rev_page_map);
    }
    fz_catch(ctx)
    {
        fz_free(ctx, forward);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        forward[i] = objects[std::size_t(i)];
        reverse[i].page = i;
        reverse[i].object = objects[std::size_t(i)];
    }
    std::qsort(reverse, std::size_t(n), sizeof *reverse, byObject);
    doc->fwd_page_map = forward;
    doc->rev_page_map = reverse;
    doc->map_page_count = n;
    doc->page_map_nesting = 1;
    doc->linear_page_count = n;
    return true;
}

void removePageIndex(fz_context *ctx, pdf_document *doc, const std::vector<int> &objects)
{
    if (!doc->fwd_page_map)
        return;
    // Link destinations given as page numbers leak a reference on the page
    // object too. Nothing else holds page objects once the document goes.
    fz_try(ctx)
    {
        for (int number : objects) {
            pdf_xref_entry *entry = pdf_get_xref_entry(ctx, doc, number);
            while (entry && entry->obj && pdf_obj_refs(ctx, entry->obj) > 1)
                pdf_drop_obj(ctx, entry->obj);
        }
    }
    fz_catch(ctx) {}
    fz_free(ctx, doc->fwd_page_map);
    fz_free(ctx, doc->rev_page_map);
    doc->fwd_page_map = nullptr;
    doc->rev_page_map = nullptr;
    doc->map_page_count = 0;
    doc->page_map_nesting = 0;
    doc->linear_page_count = 0;
}

fz_page *loadPage(fz_context *ctx, pdf_document *doc, int index)
{
    if (!doc->fwd_page_map || index < 0 || index >= doc->map_page_count)
        return fz_load_page(ctx, &doc->super, index);
    pdf_obj *obj = pdf_load_object(ctx, doc, doc->fwd_page_map[index]);
    const int before = pdf_obj_refs(ctx, obj);
    fz_page *page = nullptr;
    fz_var(page);
    fz_try(ctx) page = fz_load_page(ctx, &doc->super, index);
    fz_always(ctx)
    {
        // A page loaded now holds one reference; the lookup's is the leak.
        // A page that was already open added none.
        const int kept = before + (page ? 1 : 0);
        for (int refs = pdf_obj_refs(ctx, obj); refs > kept; --refs)
            pdf_drop_obj(ctx, obj);
        pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return page;
}

#else

bool installPageIndex(fz_context *, pdf_document *, const std::vector<int> &) { return false; }
void removePageIndex(fz_context *, pdf_document *, const std::vector<int> &) {}
fz_page *loadPage(fz_context *ctx, pdf_document *doc, int index) { return fz_load_page(ctx, &doc->super, index); }

#endif

} // namespace qpdf::engine

// The one place that relies on the engine's internals: everything below
// knows how MuPDF 1.21 keeps its page index, and only that version's. With
// another version the engine keeps counting and finding pages by the tree's
// own claims (safe, but a lying tree then numbers its pages differently).

#include "pageindex_p.h"

#include <algorithm>
#include <new>

namespace qpdf::engine {

#if FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR == 21
// In 1.21:
// - pdf_lookup_page_obj() answers from doc->fwd_page_map while it is set, and
//   then hands out a reference of its own (through pdf_load_object), which
//   page loading never drops;
// - pdf_lookup_page_number() answers from doc->rev_page_map, sorted by object;
//   both maps are doc->map_page_count long;
// - pdf_load_page_tree()/pdf_drop_page_tree() only count while
//   doc->page_map_nesting is above zero (the outline loader calls them), and
//   nothing else touches the maps while the document is not edited, as ours
//   never are;
// - pdf_count_pages() answers doc->linear_page_count when it is not zero,
//   which is otherwise only set when reading a file progressively, as we never
//   do; pdf_drop_document() then drops that many doc->linear_page_refs;
// - pdf_drop_document() frees rev_page_map but not fwd_page_map;
// - a repair sets the cross-reference sections, and the objects parsed
//   before it, aside in doc->saved_xref_sections until the document goes.
// The maps point into our own vectors, and are taken out before the document
// is dropped.
namespace {

bool byObject(const pdf_rev_page_map &a, const pdf_rev_page_map &b) { return a.object < b.object; }

} // namespace

bool PageIndex::update(pdf_document *doc, const std::vector<int> &objects)
{
    const std::size_t n = objects.size();
    if (!m_installed) {
        if (n == 0 || doc->fwd_page_map || doc->rev_page_map || doc->page_map_nesting != 0
            || doc->linear_page_count != 0 || doc->file_reading_linearly)
            return false;
        m_installed = true;
    } else if (n < m_forward.size()) {
        return false; // the walk only ever adds pages
    }
    // The pages found since come in order of page, not of object: sorted
    // among themselves and merged, which stays linear as the walk goes on.
    // Both maps may move as they grow: the engine is pointed at them again
    // at once, and nothing reads them meanwhile (the document is locked).
    const std::size_t before = m_reverse.size();
    try {
        m_forward.reserve(n);
        m_reverse.reserve(n);
    } catch (const std::bad_alloc &) {
        doc->fwd_page_map = m_forward.data();
        doc->rev_page_map = m_reverse.data();
        return true; // the index stays as it was, for the pages it has
    }
    for (std::size_t i = before; i < n; ++i) {
        m_forward.push_back(objects[i]);
        m_reverse.push_back({int(i), objects[i]});
    }
    std::sort(m_reverse.begin() + std::ptrdiff_t(before), m_reverse.end(), byObject);
    std::inplace_merge(m_reverse.begin(), m_reverse.begin() + std::ptrdiff_t(before), m_reverse.end(), byObject);
    doc->fwd_page_map = m_forward.data();
    doc->rev_page_map = m_reverse.data();
    doc->map_page_count = int(n);
    doc->page_map_nesting = 1;
    doc->linear_page_count = int(n);
    return true;
}

namespace {

// Drops what the page lookups leaked on a page object cached in `entry`:
// the entry's own reference is all that may be left.
void dropLeakedReferences(fz_context *ctx, pdf_xref_entry *entry)
{
    while (entry && entry->obj && pdf_obj_refs(ctx, entry->obj) > 1)
        pdf_drop_obj(ctx, entry->obj);
}

// The entry for `object` in the cross-reference sections a repair set aside
// (kept until the document goes, with the objects parsed before it).
pdf_xref_entry *setAsideEntry(pdf_document *doc, int object)
{
    for (int i = 0; i < doc->saved_num_xref_sections; ++i)
        for (pdf_xref_subsec *sub = doc->saved_xref_sections[i].subsec; sub; sub = sub->next)
            if (object >= sub->start && object - sub->start < sub->len && sub->table[object - sub->start].obj)
                return &sub->table[object - sub->start];
    return nullptr;
}

} // namespace

void PageIndex::remove(fz_context *ctx, pdf_document *doc)
{
    if (!m_installed)
        return;
    // Link destinations given as page numbers leak a reference on the page
    // object too. Nothing else holds page objects once the document goes.
    // A repair sets the parsed objects aside with their sections, and what
    // was leaked on them before it has to go as well.
    fz_try(ctx)
    {
        for (std::size_t i = 0; i < m_reverse.size(); ++i) {
            dropLeakedReferences(ctx, pdf_get_xref_entry(ctx, doc, m_reverse[i].object));
            dropLeakedReferences(ctx, setAsideEntry(doc, m_reverse[i].object));
        }
    }
    fz_catch(ctx) {}
    doc->fwd_page_map = nullptr;
    doc->rev_page_map = nullptr;
    doc->map_page_count = 0;
    doc->page_map_nesting = 0;
    doc->linear_page_count = 0;
    m_installed = false;
    m_forward.clear();
    m_reverse.clear();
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

bool PageIndex::update(pdf_document *, const std::vector<int> &) { return false; }
void PageIndex::remove(fz_context *, pdf_document *) {}
fz_page *loadPage(fz_context *ctx, pdf_document *doc, int index) { return fz_load_page(ctx, &doc->super, index); }

#endif

} // namespace qpdf::engine

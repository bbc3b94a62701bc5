#ifndef QPDF_ENGINE_PAGEINDEX_P_H
#define QPDF_ENGINE_PAGEINDEX_P_H

// Private to the engine folder: making the engine find pages where our own
// walk of the page tree found them (pagetree_p.h), so that page n is the
// same page for the view, for loading and for links and the outline.

#include <mupdf/pdf.h>

#include <vector>

namespace qpdf::engine {

class PageIndex
{
public:
    // Makes the engine's page index, and its page count, the pages in
    // `objects` (page object numbers, in order), which the walk keeps and
    // may extend; call again after it did. The index keeps copies of its
    // own, so the walk's list may move as it grows. False when this engine
    // version offers no way to; the engine then counts and finds pages by
    // the tree's own claims.
    bool update(pdf_document *doc, const std::vector<int> &objects);

    // Before the document is dropped: takes the index out again and releases
    // the references the engine keeps by mistake on page objects found through it.
    void remove(fz_context *ctx, pdf_document *doc);

private:
    bool m_installed = false;
    // The engine's forward index: page number to object number.
    std::vector<int> m_forward;
    // The engine's reverse index: by object number, for its lookups of a
    // page's number (link destinations, the outline).
    std::vector<pdf_rev_page_map> m_reverse;
};

// fz_load_page, without the reference on the page object that this engine
// version leaks while the index is installed. Throws as fz_load_page does.
fz_page *loadPage(fz_context *ctx, pdf_document *doc, int index);

// A loaded page's bounds in the engine's page space, the page's rotation
// applied. Recordings and links are placed against their top-left corner,
// which need not be 0,0. Throws as fz_bound_page does.
inline fz_rect pageBounds(fz_context *ctx, fz_page *page) { return fz_bound_page(ctx, page); }

} // namespace qpdf::engine

#endif

// Links of a page and where internal ones lead. As everywhere in the engine,
// calls that can throw live in small helpers holding only plain C data.

#include "context_p.h"
#include "engine.h"
#include "owned_p.h"
#include "pagetree_p.h"
#include "pageindex_p.h"

#include <mupdf/pdf.h>

#include <cmath>

namespace qpdf::engine {
namespace {

struct LoadedLinks
{
    fz_page *page = nullptr;
    fz_link *links = nullptr;
    fz_rect bounds = fz_empty_rect;
};

bool loadLinks(fz_context *ctx, pdf_document *doc, int index, LoadedLinks *out)
{
    fz_page *page = nullptr;
    fz_link *links = nullptr;
    bool ok = true;
    fz_var(page);
    fz_var(links);
    fz_try(ctx)
    {
        page = loadPage(ctx, doc, index);
        out->bounds = pageBounds(ctx, page);
        links = fz_load_links(ctx, page);
    }
    fz_catch(ctx)
    {
        fz_drop_link(ctx, links);
        fz_drop_page(ctx, page);
        page = nullptr;
        links = nullptr;
        ok = false;
    }
    out->page = page;
    out->links = links;
    return ok;
}

// Where an internal link leads: page index and point in that page's own
// coordinates (NaN where the destination leaves an axis open). The engine
// gives the point in its page space, whose origin is the page's top-left.
bool resolveDestination(fz_context *ctx, pdf_document *doc, const char *uri, int *page, float *x, float *y)
{
    bool ok = true;
    fz_try(ctx)
    {
        const fz_link_dest dest = fz_resolve_link_dest(ctx, &doc->super, uri);
        *page = fz_page_number_from_location(ctx, &doc->super, dest.loc);
        *x = NAN;
        *y = NAN;
        switch (dest.type) {
        case FZ_LINK_DEST_XYZ:
        case FZ_LINK_DEST_FIT_R:
            *x = dest.x;
            *y = dest.y;
            break;
        case FZ_LINK_DEST_FIT_H:
        case FZ_LINK_DEST_FIT_BH: *y = dest.y; break;
        case FZ_LINK_DEST_FIT_V:
        case FZ_LINK_DEST_FIT_BV: *x = dest.x; break;
        case FZ_LINK_DEST_FIT:
        case FZ_LINK_DEST_FIT_B: break;
        }
    }
    fz_catch(ctx) ok = false;
    return ok && *page >= 0;
}

bool isExternal(fz_context *ctx, const char *uri)
{
    int external = 0;
    fz_var(external);
    fz_try(ctx) external = fz_is_external_link(ctx, uri);
    fz_catch(ctx) external = 0;
    return external != 0;
}

} // namespace

QVector<Link> Document::links(int page) const
{
    QVector<Link> result;
    fz_context *ctx = threadContext();
    if (!ctx || page < 0 || page >= kMaxPages)
        return result;
    std::lock_guard<std::mutex> guard(m_lock);
    pdf_document *doc = m_doc;
    LoadedLinks loaded;
    // The engine numbers link destinations as it loads the page, by the
    // pages found so far: all are found first.
    if (m_locked || !findAllPagesLocked(ctx) || !pageLoadableLocked(ctx, page) || !loadLinks(ctx, doc, page, &loaded))
        return result;
    const Owned<fz_page, fz_drop_page> loadedPage(ctx, loaded.page);
    const Owned<fz_link, fz_drop_link> pageLinks(ctx, loaded.links);
    const QPointF origin(loaded.bounds.x0, loaded.bounds.y0);
    for (fz_link *link = pageLinks.get(); link; link = link->next) {
        if (!link->uri || !*link->uri)
            continue;
        const fz_rect r = link->rect;
        Link out;
        out.rect = QRectF(QPointF(r.x0, r.y0) - origin, QPointF(r.x1, r.y1) - origin).normalized();
        if (isExternal(ctx, link->uri)) {
            out.uri = QString::fromUtf8(link->uri);
        } else {
            int target = -1;
            float x, y;
            if (!resolveDestination(ctx, doc, link->uri, &target, &x, &y) || target >= m_pageCount)
                continue;
            out.page = target;
            out.point = QPointF(std::isfinite(x) ? x : qQNaN(), std::isfinite(y) ? y : qQNaN());
        }
        result.append(out);
    }
    return result;
}

} // namespace qpdf::engine

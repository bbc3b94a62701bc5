// Reading the outline. The engine's tree is copied into plain Qt values in
// one pass after the engine call, so nothing engine-owned outlives it.

#include "context_p.h"
#include "engine.h"

#include <mupdf/pdf.h>

#include <QHash>

#include <cmath>
#include <limits>

namespace qpdf::engine {
namespace {

// Deeper entries are hung under the last level kept: a crafted outline
// nested thousands deep must not exhaust the stack.
constexpr int kMaxOutlineDepth = 32;
constexpr int kMaxOutlineItems = 100000;

fz_outline *loadOutline(fz_context *ctx, pdf_document *doc)
{
    fz_outline *outline = nullptr;
    fz_var(outline);
    fz_try(ctx) outline = fz_load_outline(ctx, &doc->super);
    fz_catch(ctx) outline = nullptr;
    return outline;
}

// The top-left of the page's bounds in the engine's page space, which
// destinations are given in.
bool pageOrigin(fz_context *ctx, pdf_document *doc, int page, fz_point *origin)
{
    bool ok = true;
    fz_try(ctx)
    {
        pdf_obj *obj = pdf_lookup_page_obj(ctx, doc, page);
        fz_rect mediabox;
        fz_matrix ctm;
        pdf_page_obj_transform(ctx, obj, &mediabox, &ctm);
        const fz_rect bounds = fz_transform_rect(mediabox, ctm);
        origin->x = bounds.x0;
        origin->y = bounds.y0;
    }
    fz_catch(ctx) ok = false;
    return ok;
}

QString cleanTitle(const char *title)
{
    QString s = QString::fromUtf8(title ? title : "");
    for (QChar &c : s)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return s.simplified();
}

class Converter
{
public:
    Converter(fz_context *ctx, pdf_document *doc, int pageCount)
        : m_ctx(ctx), m_doc(doc), m_pageCount(pageCount) {}

    void convert(const fz_outline *node, int depth, Outline *out)
    {
        for (; node && m_count < kMaxOutlineItems; node = node->next) {
            ++m_count;
            OutlineItem item;
            item.title = cleanTitle(node->title);
            item.open = node->is_open != 0;
            const int page = node->page.page;
            if (node->page.chapter == 0 && page >= 0 && page < m_pageCount) {
                item.page = page;
                const fz_point o = origin(page);
                const double nan = std::numeric_limits<double>::quiet_NaN();
                item.point = QPointF(std::isfinite(node->x) ? node->x - o.x : nan,
                                     std::isfinite(node->y) ? node->y - o.y : nan);
            }
            if (depth + 1 < kMaxOutlineDepth) {
                convert(node->down, depth + 1, &item.children);
                out->append(std::move(item));
            } else {
                out->append(std::move(item));
                convert(node->down, depth, out);
            }
        }
    }

private:
    fz_point origin(int page)
    {
        auto it = m_origins.constFind(page);
        if (it != m_origins.constEnd())
            return *it;
        fz_point o = {0, 0};
        if (!pageOrigin(m_ctx, m_doc, page, &o))
            o = {0, 0};
        m_origins.insert(page, o);
        return o;
    }

    fz_context *m_ctx;
    pdf_document *m_doc;
    int m_pageCount;
    int m_count = 0;
    QHash<int, fz_point> m_origins;
};

} // namespace

Outline Document::outline() const
{
    Outline result;
    fz_context *ctx = threadContext();
    if (!ctx)
        return result;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_locked)
        return result;
    pdf_document *doc = static_cast<pdf_document *>(m_doc);
    fz_outline *outline = loadOutline(ctx, doc);
    if (!outline)
        return result;
    Converter(ctx, doc, m_pageCount).convert(outline, 0, &result);
    fz_drop_outline(ctx, outline);
    return result;
}

} // namespace qpdf::engine

// Reading the outline. The engine's own outline loader recurses once per
// level three times over (checking, loading, freeing): an outline nested a
// hundred thousand levels deep overflowed the stack. Here the outline objects
// are walked without recursion, each entry once, and copied into plain Qt
// values; only resolving an entry's destination is left to the engine.

#include "context_p.h"
#include "walkbudget_p.h"
#include "engine.h"

#include "../tuning.h"

#include <mupdf/pdf.h>

#include <QSet>

#include <cmath>
#include <limits>
#include <vector>

namespace qpdf::engine {
namespace {

// Entries deeper than tuning::kMaxOutlineDepth are hung under the last level
// kept, and no more than tuning::kMaxOutlineItems are read.
using tuning::kMaxOutlineDepth;
using tuning::kMaxOutlineItems;

struct Entry
{
    char *title = nullptr;     // the engine's copy, freed by the caller
    pdf_obj *first = nullptr;  // a reference of our own
    pdf_obj *next = nullptr;   // a reference of our own
    int firstNumber = 0;
    int nextNumber = 0;
    bool open = false;
    int page = -1;
    float x = NAN, y = NAN;
};

int numberOf(fz_context *ctx, pdf_obj *obj) { return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0; }

// One entry: its title, where it leads, and its neighbours.
void readEntry(fz_context *ctx, pdf_document *doc, pdf_obj *node, Entry *out)
{
    char *uri = nullptr;
    fz_var(uri);
    fz_try(ctx)
    {
        pdf_obj *first = pdf_dict_get(ctx, node, PDF_NAME(First));
        pdf_obj *next = pdf_dict_get(ctx, node, PDF_NAME(Next));
        if (pdf_is_dict(ctx, first)) {
            out->firstNumber = numberOf(ctx, first);
            out->first = pdf_keep_obj(ctx, first);
        }
        if (pdf_is_dict(ctx, next)) {
            out->nextNumber = numberOf(ctx, next);
            out->next = pdf_keep_obj(ctx, next);
        }
        out->open = pdf_dict_get_int(ctx, node, PDF_NAME(Count)) > 0;
        out->title = fz_strdup(ctx, pdf_dict_get_text_string(ctx, node, PDF_NAME(Title)));
        if (pdf_obj *dest = pdf_dict_get(ctx, node, PDF_NAME(Dest)))
            uri = pdf_parse_link_dest(ctx, doc, dest);
        else if (pdf_obj *action = pdf_dict_get(ctx, node, PDF_NAME(A)))
            uri = pdf_parse_link_action(ctx, doc, action, -1);
        if (uri && !fz_is_external_link(ctx, uri)) {
            const fz_link_dest dest = fz_resolve_link_dest(ctx, &doc->super, uri);
            if (dest.loc.chapter == 0) {
                out->page = dest.loc.page;
                out->x = dest.x;
                out->y = dest.y;
            }
        }
    }
    fz_always(ctx) fz_free(ctx, uri);
    fz_catch(ctx) out->page = -1;
}

pdf_obj *firstEntry(fz_context *ctx, pdf_document *doc)
{
    pdf_obj *first = nullptr;
    fz_var(first);
    fz_try(ctx)
    {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        first = pdf_dict_getp(ctx, root, "Outlines/First");
        first = pdf_is_dict(ctx, first) ? pdf_keep_obj(ctx, first) : nullptr;
    }
    fz_catch(ctx) first = nullptr;
    return first;
}

QString cleanTitle(const char *title)
{
    QString s = QString::fromUtf8(title ? title : "");
    for (QChar &c : s)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return s.simplified();
}

struct Flat
{
    OutlineItem item;
    int depth;
};

// Nests the entries read in order; depth is at most kMaxOutlineDepth.
void nest(std::vector<Flat> &flat, std::size_t *at, int depth, Outline *out)
{
    while (*at < flat.size() && flat[*at].depth == depth) {
        OutlineItem item = std::move(flat[*at].item);
        ++*at;
        nest(flat, at, depth + 1, &item.children);
        out->append(std::move(item));
    }
}

} // namespace

Outline Document::outline() const
{
    Outline result;
    fz_context *ctx = threadContext();
    if (!ctx)
        return result;
    std::vector<Flat> flat;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Destinations are numbered by the pages found: all are found first.
        if (m_locked || !findAllPagesLocked(ctx))
            return result;
        pdf_document *doc = m_doc;
        const WalkBudget budget(kStructureWalkLimit);
        QSet<int> seen;
        // The entries whose children are being read, to go on with their
        // next sibling afterwards.
        std::vector<pdf_obj *> parents;
        pdf_obj *node = firstEntry(ctx, doc);
        int number = numberOf(ctx, node);
        while (node && int(flat.size()) < kMaxOutlineItems) {
            if (number && seen.contains(number))
                break; // a loop: the rest of this list was read already
            if (number)
                seen.insert(number);
            if ((flat.size() & 255) == 255 && budget.spent())
                break;
            Entry entry;
            readEntry(ctx, doc, node, &entry);
            Flat out;
            out.depth = std::min(int(parents.size()), kMaxOutlineDepth - 1);
            out.item.title = cleanTitle(entry.title);
            fz_free(ctx, entry.title);
            out.item.open = entry.open;
            if (entry.page >= 0 && entry.page < m_pageCount) {
                out.item.page = entry.page;
                const double nan = std::numeric_limits<double>::quiet_NaN();
                out.item.point = QPointF(std::isfinite(entry.x) ? entry.x : nan, std::isfinite(entry.y) ? entry.y : nan);
            }
            flat.push_back(std::move(out));
            pdf_drop_obj(ctx, node);
            if (entry.first && !(entry.firstNumber && seen.contains(entry.firstNumber))) {
                parents.push_back(entry.next);
                node = entry.first;
                number = entry.firstNumber;
                continue;
            }
            pdf_drop_obj(ctx, entry.first);
            node = entry.next;
            number = entry.nextNumber;
            while (!node && !parents.empty()) {
                node = parents.back();
                number = numberOf(ctx, node);
                parents.pop_back();
            }
        }
        pdf_drop_obj(ctx, node);
        for (pdf_obj *parent : parents)
            pdf_drop_obj(ctx, parent);
    }
    std::size_t at = 0;
    while (at < flat.size())
        nest(flat, &at, flat[at].depth, &result);
    return result;
}

} // namespace qpdf::engine

// A page's resource graph walked once, iteratively. As everywhere in the
// engine, calls that can throw live in small helpers holding only plain C data.

#include "resources_p.h"

#include <unordered_set>
#include <vector>

namespace qpdf::engine {
namespace {

// What a resource dictionary leads to: the forms and patterns it lists, and
// through each of them the next resource dictionary.
bool nextResources(fz_context *ctx, pdf_obj *resources, std::vector<pdf_obj *> *out)
{
    // Each pushed entry carries a kept reference. On a throw, entries pushed before it stay in
    // out; the caller drops them.
    bool ok = true;
    fz_try(ctx)
    {
        for (pdf_obj *kind : {PDF_NAME(Pattern), PDF_NAME(XObject)}) {
            pdf_obj *dict = pdf_dict_get(ctx, resources, kind);
            const int n = pdf_dict_len(ctx, dict);
            for (int i = 0; i < n; ++i) {
                pdf_obj *value = pdf_dict_get_val(ctx, dict, i);
                if (pdf_obj *next = pdf_dict_get(ctx, value, PDF_NAME(Resources)))
                    out->push_back(pdf_keep_obj(ctx, next));
            }
        }
    }
    fz_catch(ctx) ok = false;
    return ok;
}

// The page's resources (inherited as the engine finds them) and those of
// every appearance stream of its annotations.
bool rootResources(fz_context *ctx, pdf_obj *page, std::vector<pdf_obj *> *out)
{
    bool ok = true;
    fz_try(ctx)
    {
        if (pdf_obj *resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)))
            out->push_back(pdf_keep_obj(ctx, resources));
        pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        const int n = pdf_array_len(ctx, annots);
        for (int i = 0; i < n; ++i) {
            pdf_obj *ap = pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP));
            // Each of the N, D and R appearances is either one stream, or a dictionary of states
            // each mapping to a stream.
            for (pdf_obj *which : {PDF_NAME(N), PDF_NAME(D), PDF_NAME(R)}) {
                pdf_obj *appearance = pdf_dict_get(ctx, ap, which);
                if (pdf_is_stream(ctx, appearance)) {
                    if (pdf_obj *resources = pdf_dict_get(ctx, appearance, PDF_NAME(Resources)))
                        out->push_back(pdf_keep_obj(ctx, resources));
                    continue;
                }
                const int states = pdf_dict_len(ctx, appearance);
                for (int s = 0; s < states; ++s)
                    if (pdf_obj *resources = pdf_dict_get(ctx, pdf_dict_get_val(ctx, appearance, s), PDF_NAME(Resources)))
                        out->push_back(pdf_keep_obj(ctx, resources));
            }
        }
    }
    fz_catch(ctx) ok = false;
    return ok;
}

// next holds kept references; entries before at have already been dropped. number is the object
// number of the dictionary that produced the frame: 0 for the root frame or a direct object.
struct Frame
{
    std::vector<pdf_obj *> next; // references of our own
    std::size_t at = 0;
    int number = 0;
};

// Drops only from at onward, since entries before it were dropped as they were taken.
void dropAll(fz_context *ctx, std::vector<Frame> &stack)
{
    for (Frame &frame : stack)
        for (std::size_t i = frame.at; i < frame.next.size(); ++i)
            pdf_drop_obj(ctx, frame.next[i]);
    stack.clear();
}

} // namespace

// Depth-first walk with an explicit stack. onPath holds the numbers of dictionaries being
// expanded, and done those finished. It returns true only if the whole graph is walked within the
// depth bound, without a read error, before the budget is spent.
bool resourcesNestSanely(fz_context *ctx, pdf_document *, pdf_obj *page,
                         const WalkBudget &budget)
{
    std::vector<Frame> stack(1);
    if (!rootResources(ctx, page, &stack.back().next)) {
        dropAll(ctx, stack);
        return false;
    }
    std::unordered_set<int> onPath, done;
    bool ok = true;
    unsigned steps = 0;
    while (!stack.empty()) {
        // The clock is read only once every 256 steps.
        if ((++steps & 255) == 0 && budget.spent()) {
            ok = false;
            break;
        }
        Frame &top = stack.back();
        if (top.at >= top.next.size()) {
            if (top.number) {
                onPath.erase(top.number);
                done.insert(top.number);
            }
            stack.pop_back();
            continue;
        }
        pdf_obj *resources = top.next[top.at++];
        const int number = pdf_to_num(ctx, resources);
        // A cycle back onto the path, or a dictionary already finished, is skipped rather than
        // failed. Direct objects (number 0) are never deduplicated.
        if (number && (done.count(number) || onPath.count(number))) {
            pdf_drop_obj(ctx, resources);
            continue;
        }
        // The root frame holds no resources of its own.
        if (int(stack.size()) > kMaxResourceDepth) {
            // Since the root frame holds none, stack.size() equals the depth of the dictionary
            // about to be opened; depths up to kMaxResourceDepth are read.
            pdf_drop_obj(ctx, resources);
            ok = false;
            break;
        }
        Frame frame;
        frame.number = number;
        const bool read = nextResources(ctx, resources, &frame.next);
        // The reference just taken is dropped once its children are read; they hold references of
        // their own.
        pdf_drop_obj(ctx, resources);
        if (!read) {
            for (pdf_obj *obj : frame.next)
                pdf_drop_obj(ctx, obj);
            ok = false;
            break;
        }
        // The number is added only now, and it moves from onPath to done at 818 when this frame
        // runs out.
        if (number)
            onPath.insert(number);
        stack.push_back(std::move(frame));
    }
    // Drops whatever the break paths left on the stack.
    dropAll(ctx, stack);
    return ok;
}

// If the page lists more than kMaxAnnotations annotations, its Annots entry is replaced in place
// by an array of the first kMaxAnnotations, and a kept reference to the page is returned for the
// caller to drop. Otherwise, or on error, it returns null.
pdf_obj *limitAnnotations(fz_context *ctx, pdf_document *doc, pdf_obj *page)
{
    pdf_obj *kept = nullptr;
    pdf_obj *shorter = nullptr;
    fz_var(kept);
    fz_var(shorter);
    fz_try(ctx)
    {
        pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        if (pdf_array_len(ctx, annots) > kMaxAnnotations) {
            shorter = pdf_new_array(ctx, doc, kMaxAnnotations);
            for (int i = 0; i < kMaxAnnotations; ++i)
                pdf_array_push(ctx, shorter, pdf_array_get(ctx, annots, i));
            pdf_dict_put(ctx, page, PDF_NAME(Annots), shorter);
            kept = pdf_keep_obj(ctx, page);
        }
    }
    // Drops this function's reference on both paths; after the put, the page dictionary holds the
    // array.
    fz_always(ctx) pdf_drop_obj(ctx, shorter);
    fz_catch(ctx) kept = nullptr;
    return kept;
}

} // namespace qpdf::engine

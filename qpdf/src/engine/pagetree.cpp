// The page tree walked once, iteratively. As everywhere in the engine, calls
// that can throw live in small helpers holding only plain C data.

#include "pagetree_p.h"
#include "walkbudget_p.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace qpdf::engine {
namespace {

using Inherited = PageWalker::Inherited;

enum class NodeKind { Other, Page, Pages };

struct Node
{
    NodeKind kind = NodeKind::Other;
    int number = 0;           // 0: a direct object
    pdf_obj *kids = nullptr;  // Pages: a reference of our own
    int kidCount = 0;
    int count = 0;            // Pages: its /Count
    Inherited own;
    float userUnit = 1;       // Page: not inherited
};

enum class Failure { None, Memory, Other };

// Classifies a node the way the engine's own page lookup does: /Type /Pages,
// or without a type a node with /Kids and no /MediaBox, is a tree node.
Failure readNode(fz_context *ctx, pdf_obj *ref, Node *out)
{
    Failure failure = Failure::None;
    fz_try(ctx)
    {
        out->number = pdf_is_indirect(ctx, ref) ? pdf_to_num(ctx, ref) : 0;
        if (pdf_is_dict(ctx, ref)) {
            pdf_obj *type = pdf_dict_get(ctx, ref, PDF_NAME(Type));
            pdf_obj *kids = pdf_dict_get(ctx, ref, PDF_NAME(Kids));
            pdf_obj *mediaBox = pdf_dict_get(ctx, ref, PDF_NAME(MediaBox));
            const bool pages = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages)) : kids && !mediaBox;
            const bool page = !pages && (!type || pdf_name_eq(ctx, type, PDF_NAME(Page)));
            if (mediaBox) {
                out->own.hasMediaBox = true;
                out->own.mediaBox = pdf_to_rect(ctx, mediaBox);
            }
            if (pdf_obj *cropBox = pdf_dict_get(ctx, ref, PDF_NAME(CropBox))) {
                out->own.hasCropBox = true;
                out->own.cropBox = pdf_to_rect(ctx, cropBox);
            }
            if (pdf_obj *rotate = pdf_dict_get(ctx, ref, PDF_NAME(Rotate))) {
                out->own.hasRotate = true;
                out->own.rotate = pdf_to_int(ctx, rotate);
            }
            if (pages) {
                out->kind = NodeKind::Pages;
                out->count = pdf_dict_get_int(ctx, ref, PDF_NAME(Count));
                if (pdf_is_array(ctx, kids)) {
                    out->kidCount = pdf_array_len(ctx, kids);
                    out->kids = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, kids));
                }
            } else if (page) {
                out->kind = NodeKind::Page;
                pdf_obj *unit = pdf_dict_get(ctx, ref, PDF_NAME(UserUnit));
                if (pdf_is_number(ctx, unit))
                    out->userUnit = pdf_to_real(ctx, unit);
            }
        }
    }
    fz_catch(ctx)
    {
        failure = fz_caught(ctx) == FZ_ERROR_MEMORY ? Failure::Memory : Failure::Other;
        out->kind = NodeKind::Other;
    }
    return failure;
}

Inherited inherit(const Inherited &above, const Inherited &own)
{
    Inherited result = above;
    if (own.hasMediaBox) {
        result.hasMediaBox = true;
        result.mediaBox = own.mediaBox;
    }
    if (own.hasCropBox) {
        result.hasCropBox = true;
        result.cropBox = own.cropBox;
    }
    if (own.hasRotate) {
        result.hasRotate = true;
        result.rotate = own.rotate;
    }
    return result;
}

// The page's size as the engine computes it when it loads the page: the
// media box (US Letter when missing or empty) cut to the crop box, at least
// one point, turned by /Rotate snapped to quarter turns, scaled by UserUnit.
QSizeF pageSize(const Inherited &a, float userUnit)
{
    fz_rect box = a.mediaBox;
    if (fz_is_empty_rect(box))
        box = {0, 0, float(tuning::kDefaultPagePoints.width), float(tuning::kDefaultPagePoints.height)};
    if (!fz_is_empty_rect(a.cropBox))
        box = fz_intersect_rect(box, a.cropBox);
    double w = std::fabs(double(box.x1) - box.x0), h = std::fabs(double(box.y1) - box.y0);
    if (!(w >= 1) || !(h >= 1))
        w = h = 1;
    long long rotate = a.rotate;
    if (rotate < 0)
        rotate = 360 - ((-rotate) % 360);
    if (rotate >= 360)
        rotate %= 360;
    rotate = 90 * ((rotate + 45) / 90);
    if (rotate >= 360)
        rotate = 0;
    const double unit = std::fabs(double(userUnit));
    w *= unit;
    h *= unit;
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return QSizeF();
    // Past the largest page the format allows (a huge UserUnit), the page
    // is scaled down to it, its shape kept as far as a point allows.
    const double longest = std::max(w, h);
    if (longest > tuning::kMaxPageSidePoints) {
        w = std::max(1.0, w * (tuning::kMaxPageSidePoints / longest));
        h = std::max(1.0, h * (tuning::kMaxPageSidePoints / longest));
    }
    return rotate % 180 ? QSizeF(h, w) : QSizeF(w, h);
}

pdf_obj *kidAt(fz_context *ctx, pdf_obj *kids, int i)
{
    pdf_obj *kid = nullptr;
    fz_var(kid);
    fz_try(ctx) kid = pdf_array_get(ctx, kids, i);
    fz_catch(ctx) kid = nullptr;
    return kid;
}

pdf_obj *treeRoot(fz_context *ctx, pdf_document *doc)
{
    pdf_obj *root = nullptr;
    fz_var(root);
    fz_try(ctx) root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    fz_catch(ctx) root = nullptr;
    return root;
}

} // namespace

PageWalker::PageWalker(std::chrono::duration<double> step, std::chrono::duration<double> total)
    : m_step(step.count())
    , m_left(total.count())
{
}

PageWalker::~PageWalker() = default;

void PageWalker::release(fz_context *ctx)
{
    for (const Frame &frame : m_stack)
        pdf_drop_obj(ctx, frame.kids);
    m_stack.clear();
}

bool PageWalker::start(fz_context *ctx, pdf_document *doc, bool *outOfMemory)
{
    Node root;
    if (readNode(ctx, treeRoot(ctx, doc), &root) == Failure::Memory) {
        *outOfMemory = true;
        return false;
    }
    m_started = true;
    if (root.kind != NodeKind::Pages) {
        pdf_drop_obj(ctx, root.kids);
        return true;
    }
    if (root.number)
        m_followed.insert(root.number);
    m_claimed = root.count > 0 ? std::min(root.count, kMaxPages) : 0;
    if (root.kids)
        m_stack.push_back({root.kids, 0, root.kidCount, root.own});
    return true;
}

void PageWalker::finish(fz_context *ctx, bool complete)
{
    m_complete = m_complete && complete;
    release(ctx);
}

PageWalker::Step PageWalker::walkTo(fz_context *ctx, pdf_document *doc, int pages)
{
    bool outOfMemory = false;
    if (!m_started && !start(ctx, doc, &outOfMemory))
        return Step::OutOfMemory;
    // Processor time of this thread: a walk that waits for a core while
    // other threads run loses nothing (see walkbudget_p.h).
    const WalkBudget budget(std::min(m_step, m_left));
    m_paused = false;
    unsigned steps = 0;
    while (!m_stack.empty()) {
        Frame &top = m_stack.back();
        if (top.next >= top.count) {
            pdf_drop_obj(ctx, top.kids);
            m_stack.pop_back();
            continue;
        }
        // Nodes left to read, and pages enough: what follows waits.
        if (int(m_objects.size()) >= pages)
            break;
        if ((++steps & 255) == 0 && budget.spent()) {
            if (budget.used() >= m_left)
                finish(ctx, false); // the whole walk's time: what is found is all
            else
                m_paused = true;
            break;
        }
        Node node;
        if (readNode(ctx, kidAt(ctx, top.kids, top.next), &node) == Failure::Memory) {
            outOfMemory = true;
            break;
        }
        ++top.next;
        const Inherited attributes = inherit(top.inherited, node.own);
        if (node.kind == NodeKind::Page) {
            // A page the engine can look up again: it has an object number.
            if (node.number <= 0)
                continue;
            m_objects.push_back(node.number);
            m_sizes.push_back(pageSize(attributes, node.userUnit));
            if (int(m_objects.size()) >= kMaxPages) {
                finish(ctx, false);
                break;
            }
        } else if (node.kind == NodeKind::Pages) {
            const bool again = node.number && !m_followed.insert(node.number).second;
            if (again || int(m_stack.size()) >= kMaxPageTreeDepth) {
                m_complete = false;
                pdf_drop_obj(ctx, node.kids);
                continue;
            }
            if (node.kids)
                m_stack.push_back({node.kids, 0, node.kidCount, attributes});
        }
    }
    m_left -= std::min(m_left, std::max(0.0, budget.used()));
    return outOfMemory ? Step::OutOfMemory : Step::Done;
}

} // namespace qpdf::engine

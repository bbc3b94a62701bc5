// The /Dests name tree walked once, iteratively. As everywhere in the
// engine, calls that can throw live in small helpers holding only plain C
// data; the walk keeps a reference on every object it holds across calls.

#include "names_p.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace qpdf::engine {
namespace {

// The tree the engine would search, whether or not it can be read now.
pdf_obj *destsTree(fz_context *ctx, pdf_document *doc, pdf_obj **namesDict)
{
    pdf_obj *tree = nullptr;
    *namesDict = nullptr;
    fz_var(tree);
    fz_try(ctx)
    {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        // A catalogue with the older /Dests dictionary is looked up there alone.
        if (!pdf_dict_get(ctx, root, PDF_NAME(Dests))) {
            *namesDict = pdf_dict_get(ctx, root, PDF_NAME(Names));
            tree = pdf_dict_get(ctx, *namesDict, PDF_NAME(Dests));
        }
    }
    fz_catch(ctx) tree = nullptr;
    return tree;
}

bool isDict(fz_context *ctx, pdf_obj *obj)
{
    bool dict = false;
    fz_var(dict);
    fz_try(ctx) dict = pdf_is_dict(ctx, obj);
    fz_catch(ctx) dict = false;
    return dict;
}

// Kid i as the engine would follow it: indirect objects only. One that
// cannot be read now may be readable later (the engine keeps what it parsed
// of a broken object stream before it failed), so it makes the tree suspect.
pdf_obj *kidAt(fz_context *ctx, pdf_obj *kids, int i, int *number, bool *unreadable)
{
    pdf_obj *kid = nullptr;
    *number = 0;
    fz_var(kid);
    fz_try(ctx)
    {
        kid = pdf_array_get(ctx, kids, i);
        if (!pdf_is_indirect(ctx, kid)) {
            kid = nullptr;
        } else if (!pdf_is_dict(ctx, kid)) {
            *unreadable = true;
            kid = nullptr;
        } else {
            *number = pdf_to_num(ctx, kid);
        }
    }
    fz_catch(ctx)
    {
        *unreadable = true;
        kid = nullptr;
    }
    return kid;
}

struct Entry
{
    pdf_obj *key;   // a reference of our own
    pdf_obj *value; // a reference of our own
};

void keepEntries(fz_context *ctx, pdf_obj *names, int count, std::vector<Entry> *out)
{
    for (int i = 0; i < count; ++i) {
        pdf_obj *key = pdf_array_get(ctx, names, 2 * i);
        if (!pdf_is_string(ctx, key))
            continue; // the tree's keys are strings; the engine compares nothing else
        out->push_back({pdf_keep_obj(ctx, key), pdf_keep_obj(ctx, pdf_array_get(ctx, names, 2 * i + 1))});
    }
}

// The flat tree: one node whose sorted /Names hold every entry.
pdf_obj *replaceTree(fz_context *ctx, pdf_document *doc, pdf_obj *namesDict, const std::vector<Entry> &entries)
{
    pdf_obj *tree = nullptr;
    pdf_obj *array = nullptr;
    pdf_obj *kept = nullptr;
    fz_var(tree);
    fz_var(array);
    fz_var(kept);
    fz_try(ctx)
    {
        array = pdf_new_array(ctx, doc, int(2 * entries.size()));
        for (const Entry &entry : entries) {
            pdf_array_push(ctx, array, entry.key);
            pdf_array_push(ctx, array, entry.value);
        }
        tree = pdf_new_dict(ctx, doc, 1);
        pdf_dict_put(ctx, tree, PDF_NAME(Names), array);
        pdf_dict_put(ctx, namesDict, PDF_NAME(Dests), tree);
        // Parsed objects nothing else holds are dropped from time to time
        // and read again from the file: the edited one must stay.
        kept = pdf_keep_obj(ctx, namesDict);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, array);
        pdf_drop_obj(ctx, tree);
    }
    fz_catch(ctx) kept = nullptr;
    return kept;
}

struct Frame
{
    pdf_obj *kids;
    int next;
    int count;
};

} // namespace

bool readTreeNode(fz_context *ctx, pdf_obj *node, pdf_obj *entriesKey, TreeNode *out)
{
    bool ok = true;
    fz_try(ctx)
    {
        pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        if (pdf_is_array(ctx, kids)) {
            out->kids = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, kids));
            out->kidCount = pdf_array_len(ctx, kids);
        }
        pdf_obj *entries = pdf_dict_get(ctx, node, entriesKey);
        if (pdf_is_array(ctx, entries)) {
            out->entries = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, entries));
            out->entryCount = pdf_array_len(ctx, entries) / 2;
        }
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, out->kids);
        *out = TreeNode();
        ok = false;
    }
    return ok;
}

pdf_obj *sanitizeDestinations(fz_context *ctx, pdf_document *doc, const WalkBudget &budget)
{
    pdf_obj *namesDict = nullptr;
    pdf_obj *top = destsTree(ctx, doc, &namesDict);
    if (!top || !namesDict)
        return nullptr;
    // A tree that cannot be read now is replaced by an empty one: the engine
    // might read it later.
    bool hostile = !isDict(ctx, top);
    if (hostile)
        top = nullptr;
    std::vector<Entry> entries;
    std::vector<Frame> stack;
    std::unordered_set<int> seen;
    unsigned steps = 0;
    // The top node, then every kid in the engine's order.
    pdf_obj *node = top;
    int number = top ? pdf_to_num(ctx, top) : 0;
    for (;;) {
        if (node) {
            if ((++steps & 255) == 0 && budget.spent()) {
                hostile = true;
                break;
            }
            if (number && !seen.insert(number).second) {
                hostile = true; // listed twice
            } else {
                TreeNode read;
                if (!readTreeNode(ctx, node, PDF_NAME(Names), &read)) {
                    hostile = true;
                } else {
                    if (read.entries)
                        keepEntries(ctx, read.entries, read.entryCount, &entries);
                    pdf_drop_obj(ctx, read.entries);
                    if (read.kids) {
                        if (int(stack.size()) >= kMaxNameTreeDepth)
                            hostile = true;
                        stack.push_back({read.kids, 0, read.kidCount});
                    }
                }
            }
        }
        node = nullptr;
        while (!stack.empty() && stack.back().next >= stack.back().count) {
            pdf_drop_obj(ctx, stack.back().kids);
            stack.pop_back();
        }
        if (stack.empty())
            break;
        Frame &frame = stack.back();
        bool unreadable = false;
        node = kidAt(ctx, frame.kids, frame.next++, &number, &unreadable);
        hostile = hostile || unreadable;
    }
    for (const Frame &frame : stack)
        pdf_drop_obj(ctx, frame.kids);
    pdf_obj *kept = nullptr;
    if (hostile) {
        // Sorted as the engine compares keys; the first of equal keys wins,
        // as it would in the engine's search in tree order.
        std::stable_sort(entries.begin(), entries.end(),
                         [ctx](const Entry &a, const Entry &b) { return pdf_objcmp(ctx, a.key, b.key) < 0; });
        std::vector<Entry> unique;
        for (const Entry &entry : entries) {
            if (!unique.empty() && pdf_objcmp(ctx, unique.back().key, entry.key) == 0) {
                pdf_drop_obj(ctx, entry.key);
                pdf_drop_obj(ctx, entry.value);
            } else {
                unique.push_back(entry);
            }
        }
        entries.swap(unique);
        kept = replaceTree(ctx, doc, namesDict, entries);
    }
    for (const Entry &entry : entries) {
        pdf_drop_obj(ctx, entry.key);
        pdf_drop_obj(ctx, entry.value);
    }
    return kept;
}

} // namespace qpdf::engine

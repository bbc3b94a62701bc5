// Reading page labels. The engine has no call for them: the catalogue's
// /PageLabels number tree is walked here, once and without recursion, each
// node at most once, so that a tree that lists itself, a chain thousands of
// levels deep or millions of entries cannot hold the document for long. As
// everywhere in the engine, calls that can throw live in small helpers
// holding only plain C data; the walk keeps a reference on every array it
// holds across calls.

#include "context_p.h"
#include "names_p.h"
#include "engine.h"
#include "pagelabels.h"

#include <mupdf/pdf.h>

#include <QSet>

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace qpdf::engine {
namespace {

// Real number trees are a few levels deep; nodes below this are not read.
constexpr int kMaxNumberTreeDepth = 64;
// Entries looked at, whatever they hold: the walk stops after this many.
constexpr int kMaxNumberTreeEntries = 4 * kMaxPageLabelRanges;
// A prefix is cut to kMaxPageLabelPrefix UTF-16 units, which never take
// more than three bytes each in UTF-8: only that much is copied out of the
// engine, however long the document's string (and however many entries
// share it).
constexpr int kPrefixBytes = 3 * kMaxPageLabelPrefix + 4;

// The tree's top node, or null when the document has none (or it cannot be
// read).
pdf_obj *labelTree(fz_context *ctx, pdf_document *doc, int *number)
{
    pdf_obj *tree = nullptr;
    *number = 0;
    fz_var(tree);
    fz_try(ctx)
    {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        tree = pdf_dict_gets(ctx, root, "PageLabels");
        if (!pdf_is_dict(ctx, tree))
            tree = nullptr;
        else if (pdf_is_indirect(ctx, tree))
            *number = pdf_to_num(ctx, tree);
    }
    fz_catch(ctx) tree = nullptr;
    return tree;
}

// Kid i when it is a node; direct or indirect (number 0: direct).
pdf_obj *kidAt(fz_context *ctx, pdf_obj *kids, int i, int *number)
{
    pdf_obj *kid = nullptr;
    *number = 0;
    fz_var(kid);
    fz_try(ctx)
    {
        kid = pdf_array_get(ctx, kids, i);
        if (!pdf_is_dict(ctx, kid))
            kid = nullptr;
        else if (pdf_is_indirect(ctx, kid))
            *number = pdf_to_num(ctx, kid);
    }
    fz_catch(ctx) kid = nullptr;
    return kid;
}

struct Entry
{
    long long key = -1;
    int style = int(PageLabelStyle::None);
    long long start = 1;
    char prefix[kPrefixBytes + 1] = {};
};

PageLabelStyle styleNamed(const char *name)
{
    if (!std::strcmp(name, "D"))
        return PageLabelStyle::Decimal;
    if (!std::strcmp(name, "R"))
        return PageLabelStyle::UpperRoman;
    if (!std::strcmp(name, "r"))
        return PageLabelStyle::LowerRoman;
    if (!std::strcmp(name, "A"))
        return PageLabelStyle::UpperLetters;
    if (!std::strcmp(name, "a"))
        return PageLabelStyle::LowerLetters;
    return PageLabelStyle::None; // missing, or a style that does not exist: the prefix alone
}

// Entry i of a /Nums array: false when it is not a page label (a key that
// is not an integer, a value that is not a dictionary) or cannot be read.
bool readEntry(fz_context *ctx, pdf_obj *nums, int i, Entry *out)
{
    bool ok = false;
    fz_var(ok);
    fz_try(ctx)
    {
        pdf_obj *key = pdf_array_get(ctx, nums, 2 * i);
        pdf_obj *value = pdf_array_get(ctx, nums, 2 * i + 1);
        if (pdf_is_int(ctx, key) && pdf_is_dict(ctx, value)) {
            out->key = pdf_to_int64(ctx, key);
            out->style = int(styleNamed(pdf_to_name(ctx, pdf_dict_get(ctx, value, PDF_NAME(S)))));
            pdf_obj *start = pdf_dict_gets(ctx, value, "St");
            if (pdf_is_int(ctx, start)) {
                out->start = pdf_to_int64(ctx, start);
            } else if (pdf_is_real(ctx, start)) {
                const float real = pdf_to_real(ctx, start);
                out->start = real >= 1 ? (real < float(INT_MAX) ? (long long)(real) : INT_MAX) : 1;
            }
            pdf_obj *prefix = pdf_dict_get(ctx, value, PDF_NAME(P));
            if (pdf_is_string(ctx, prefix))
                std::strncpy(out->prefix, pdf_to_text_string(ctx, prefix), kPrefixBytes);
            ok = true;
        }
    }
    fz_catch(ctx) ok = false;
    return ok;
}

// The prefix copied out whole, or cut short: then not in the middle of a
// character.
QString prefixOf(const Entry &entry)
{
    int length = int(std::strlen(entry.prefix));
    if (length == kPrefixBytes) {
        while (length > 0 && (static_cast<unsigned char>(entry.prefix[length - 1]) & 0xc0) == 0x80)
            --length;
        if (length > 0 && static_cast<unsigned char>(entry.prefix[length - 1]) >= 0xc0)
            --length;
    }
    return QString::fromUtf8(entry.prefix, length);
}

struct Frame
{
    pdf_obj *kids;
    int next;
    int count;
};

// The label entries of the tree for pages of the document, the first one
// in tree order for each page.
std::vector<PageLabelRange> readTree(fz_context *ctx, pdf_document *doc, int pageCount,
                                     const WalkBudget &budget)
{
    std::vector<PageLabelRange> ranges;
    std::vector<bool> labelled(std::size_t(std::max(pageCount, 0)));
    // A prefix many entries share (one string object, or equal ones) is
    // held once.
    QSet<QString> prefixes;
    std::unordered_set<int> seen;
    std::vector<Frame> stack;
    long long examined = 0;
    unsigned steps = 0;
    bool stop = false;
    int number = 0;
    pdf_obj *node = labelTree(ctx, doc, &number);
    for (;;) {
        // node is null where a kid is not a node.
        const bool again = number && !seen.insert(number).second;
        TreeNode read;
        if (node && !again && readTreeNode(ctx, node, PDF_NAME(Nums), &read)) {
            for (int i = 0; i < read.entryCount && !stop; ++i) {
                stop = ++examined > kMaxNumberTreeEntries
                    || ((++steps & 255) == 0 && budget.spent());
                Entry entry;
                if (stop || !readEntry(ctx, read.entries, i, &entry) || entry.key < 0 || entry.key >= pageCount
                    || labelled[std::size_t(entry.key)])
                    continue;
                labelled[std::size_t(entry.key)] = true;
                PageLabelRange range;
                range.firstPage = int(entry.key);
                range.style = PageLabelStyle(entry.style);
                range.start = int(std::clamp<long long>(entry.start, 1, INT_MAX));
                range.prefix = *prefixes.insert(prefixOf(entry));
                ranges.push_back(std::move(range));
            }
            pdf_drop_obj(ctx, read.entries);
            if (read.kids && int(stack.size()) < kMaxNumberTreeDepth)
                stack.push_back({read.kids, 0, read.kidCount});
            else
                pdf_drop_obj(ctx, read.kids); // deeper nodes are not read
        }
        node = nullptr;
        if (stop || ((++steps & 255) == 0 && budget.spent()))
            break;
        while (!stack.empty() && stack.back().next >= stack.back().count) {
            pdf_drop_obj(ctx, stack.back().kids);
            stack.pop_back();
        }
        if (stack.empty())
            break;
        Frame &frame = stack.back();
        node = kidAt(ctx, frame.kids, frame.next++, &number);
    }
    for (const Frame &frame : stack)
        pdf_drop_obj(ctx, frame.kids);
    return ranges;
}

} // namespace

std::vector<PageLabelRange> Document::pageLabels() const
{
    fz_context *ctx = threadContext();
    if (!ctx)
        return {};
    std::vector<PageLabelRange> ranges;
    int pageCount;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_locked || !findAllPagesLocked(ctx))
            return {};
        pageCount = m_pageCount.load(std::memory_order_acquire);
        ranges = readTree(ctx, m_doc, pageCount, WalkBudget(kStructureWalkLimit));
    }
    return normalizePageLabels(std::move(ranges), pageCount);
}

} // namespace qpdf::engine

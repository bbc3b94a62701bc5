#ifndef QPDF_ENGINE_NAMES_P_H
#define QPDF_ENGINE_NAMES_P_H

// Private to the engine folder: the document's named destinations.

#include "walkbudget_p.h"

#include <mupdf/pdf.h>

#include <chrono>

namespace qpdf::engine {

// The engine looks a name up recursively, a stack frame a level, and at
// each level searches a node's kids by their limits and then, when that
// fails, all of them again: a name that is not found costs twice the work
// of the level below, 2^depth for a plain chain (a file of 1.4 KB held a
// page load for ever with 58 levels). Real trees of a million names are
// about eight levels deep.
constexpr int kMaxNameTreeDepth = 8;

// One node of a name tree (entries under /Names) or a number tree (/Nums):
// its kids and its key/value pairs, each a reference of the caller's own.
struct TreeNode
{
    pdf_obj *kids = nullptr;
    int kidCount = 0;
    pdf_obj *entries = nullptr;
    int entryCount = 0; // pairs
};
// Reads `node`, with `entriesKey` PDF_NAME(Names) or PDF_NAME(Nums); false
// (and nothing kept) when it cannot be read now.
bool readTreeNode(fz_context *ctx, pdf_obj *node, pdf_obj *entriesKey, TreeNode *out);

// Checks the /Dests name tree once, without recursion, before the engine
// looks anything up in it (it does while loading any page with links). A
// tree deeper than kMaxNameTreeDepth, one that lists a node twice (a loop,
// or a branch shared to multiply the engine's work), one with nodes that
// cannot be read now (the engine may read them later), or one too large to
// read within `budget` is replaced, in memory only, by one flat list of the
// names found (each node read once, at any depth), which the engine
// searches by halves.
// Answers an object the document must keep alive (the edited one), or null.
pdf_obj *sanitizeDestinations(fz_context *ctx, pdf_document *doc, const WalkBudget &budget);

} // namespace qpdf::engine

#endif

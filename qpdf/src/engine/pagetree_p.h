#ifndef QPDF_ENGINE_PAGETREE_P_H
#define QPDF_ENGINE_PAGETREE_P_H

// Private to the engine folder: the pages a document really has.
//
// A file's page tree says how many pages it holds (/Count) and lists them
// (/Kids); both are claims. The engine believes /Count: a tree claiming two
// billion pages and holding one made the program allocate for two billion.
// Here the tree is walked once, without recursion, and what counts is what
// is found: the page objects in order, with their sizes from the inherited
// boxes. Everything else (the count shown, the layout, the engine's own page
// lookups) follows from that list.

#include <mupdf/pdf.h>

#include <QSizeF>

#include <chrono>
#include <vector>

namespace qpdf::engine {

// Deeper page tree nodes are not followed: the engine gives up looking up
// inherited page attributes (MediaBox, Resources, ...) after this many
// parents, so pages below could not be shown anyway.
constexpr int kMaxPageTreeDepth = 100;
// More pages than any real document has; a tree listing more (a few bytes
// each in a compressed object stream) shows this many.
constexpr int kMaxPages = 1 << 20;

struct PageTree
{
    std::vector<int> objects; // object number of each page, in order
    std::vector<QSizeF> sizes; // points, page rotation and UserUnit applied
    bool complete = true;     // false: limits or the deadline cut the walk short
};

// Walks the tree from the catalogue's /Pages. Each intermediate node is
// followed once (a tree that lists a node twice, or itself, does not
// multiply its pages), nodes deeper than kMaxPageTreeDepth are left out, and
// the walk stops at `deadline` with what it found. False when the engine
// failed (out of memory); `*tree` then holds nothing.
bool walkPageTree(fz_context *ctx, pdf_document *doc, std::chrono::steady_clock::time_point deadline,
                  PageTree *tree, bool *outOfMemory);

} // namespace qpdf::engine

#endif

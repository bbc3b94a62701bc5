#ifndef QPDF_ENGINE_NAMES_P_H
#define QPDF_ENGINE_NAMES_P_H

// Private to the engine folder: the document's named destinations.

#include <mupdf/pdf.h>

#include <chrono>

namespace qpdf::engine {

// Deeper name trees are not believed: a tree of 2^64 names needs no more
// levels, and the engine looks names up recursively, a stack frame a level.
constexpr int kMaxNameTreeDepth = 64;

// Checks the /Dests name tree once, without recursion, before the engine
// looks anything up in it (it does while loading any page with links). A
// tree deeper than kMaxNameTreeDepth, one that lists a node twice (a loop,
// or a branch shared to multiply the engine's work), or one too large to
// read by `deadline` is replaced, in memory only, by one flat list of the
// names found within those limits, which the engine searches by halves.
// Answers an object the document must keep alive (the edited one), or null.
pdf_obj *sanitizeDestinations(fz_context *ctx, pdf_document *doc, std::chrono::steady_clock::time_point deadline);

} // namespace qpdf::engine

#endif

#ifndef QPDF_ENGINE_RESOURCES_P_H
#define QPDF_ENGINE_RESOURCES_P_H

// Private to the engine folder: how deep a page's resources nest.

#include "../tuning.h"
#include "walkbudget_p.h"

#include <mupdf/pdf.h>

#include <chrono>

namespace qpdf::engine {

// Loading a page, the engine asks whether it uses transparency or
// overprint by recursing through its resources: into every form and tiling
// pattern they list, into the resources of those, and so on, some 160
// bytes of stack a level. A chain of 60,000 forms each listing the next
// overflowed the stack. No drawing nests this deep either: the engine's
// own exception stack stops content nesting after about a hundred levels.
constexpr int kMaxResourceDepth = 1000;

// Walks the resources of the page object `page` and of its annotations'
// appearances without recursion, in the engine's order and with its rules
// (a resource dictionary is looked into once; one on the current path is a
// loop, not followed). Answers whether the engine's walk stays within
// kMaxResourceDepth levels; false as well when the engine failed or the
// walk is not done within `budget`.
bool resourcesNestSanely(fz_context *ctx, pdf_document *doc, pdf_obj *page,
                         const WalkBudget &budget);

// A page keeps its first kMaxAnnotations (tuning.h: why so many, and the
// widget holds a helper to it too).
using tuning::kMaxAnnotations;

// Cuts the page's /Annots to kMaxAnnotations, in memory only. Answers the
// edited page object, which the document must keep alive (parsed objects
// nothing holds are dropped and read again from the file), or null when
// nothing was cut.
pdf_obj *limitAnnotations(fz_context *ctx, pdf_document *doc, pdf_obj *page);

} // namespace qpdf::engine

#endif

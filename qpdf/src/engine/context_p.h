#ifndef QPDF_ENGINE_CONTEXT_P_H
#define QPDF_ENGINE_CONTEXT_P_H

// Private to the engine folder: the engine's per-thread context.

#include <mupdf/fitz.h>

#include "../tuning.h"

#include <chrono>
#include <cstddef>

namespace qpdf::engine {

// This thread's engine context, cloned from the process-wide one on first
// use and dropped when the thread ends. Null only when memory ran out.
fz_context *threadContext();

// Net bytes this thread has allocated through the engine so far; the
// difference across an operation estimates what it kept.
long long threadHeapBalance();

// Among how many processes the engine's kept memory is divided (shareMemory).
int memoryShares();

// Memory through the engine's allocator and budget, for the decoder
// libraries that do not take MuPDF's: null past the budget.
void *engineAllocate(std::size_t size);
void engineRelease(void *p);
// What is left of the budget now.
std::size_t engineHeapBytesLeft();
// Whether the decoders' own allocations go through the engine's budget
// (see decoders.cpp); referenced by the context so that the decoders' hooks
// are always linked in.
bool decodersBounded();

// Walks of a document's structure of our own (page tree, outline, name
// trees, labels) are held to tuning::kStructureWalkLimit of processor time a
// step, the page tree to tuning::kPageTreeTotalLimit in all (walkbudget_p.h).
using tuning::kPageTreeTotalLimit;
using tuning::kStructureWalkLimit;

} // namespace qpdf::engine

#endif

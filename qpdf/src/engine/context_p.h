#ifndef QPDF_ENGINE_CONTEXT_P_H
#define QPDF_ENGINE_CONTEXT_P_H

// Private to the engine folder: the engine's per-thread context.

#include <mupdf/fitz.h>

namespace qpdf::engine {

// This thread's engine context, cloned from the process-wide one on first
// use and dropped when the thread ends. Null only when memory ran out.
fz_context *threadContext();

// Net bytes this thread has allocated through the engine so far; the
// difference across an operation estimates what it kept.
long long threadHeapBalance();

} // namespace qpdf::engine

#endif

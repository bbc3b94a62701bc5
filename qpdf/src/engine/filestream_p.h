#ifndef QPDF_ENGINE_FILESTREAM_P_H
#define QPDF_ENGINE_FILESTREAM_P_H

// Private to the engine folder: documents read from files.

#include <mupdf/fitz.h>

#include <cstdio>

namespace qpdf::engine {

// An engine stream that reads `file` and closes it when dropped, also when
// this throws. The engine opens files by name itself, but with the C
// library's fopen, which on Windows keeps other programs from deleting the
// file or replacing it by a rename while the document is open; the platform
// layer opens it without that restriction.
fz_stream *openFileStream(fz_context *ctx, std::FILE *file);

} // namespace qpdf::engine

#endif

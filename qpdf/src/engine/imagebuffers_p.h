#ifndef QPDF_ENGINE_IMAGEBUFFERS_P_H
#define QPDF_ENGINE_IMAGEBUFFERS_P_H

// Private to the engine folder: memory for rendered images.

#include <QImage>
#include <QSize>

namespace qpdf::engine {

// An RGB32 image whose pixels (not initialised) live in memory mapped for it
// alone. Released images give their memory straight back to the system,
// except for a few that are kept for the next images of the same size: first
// writes to fresh memory fault page by page, which costs as much as drawing a
// simple page. Null when memory ran out.
QImage newImage(QSize size);

// Bytes kept for reuse now; for tests and benchmarks.
std::size_t keptImageBytes();

} // namespace qpdf::engine

#endif

#ifndef QPDF_SESSION_IMAGEPOOL_H
#define QPDF_SESSION_IMAGEPOOL_H

#include "../platform/process.h"

#include <QImage>
#include <QSize>

#include <map>
#include <memory>
#include <mutex>

namespace qpdf::session {

// Memory shared with the helpers for the images they draw, kept for the next
// images of about the same size: first writes to fresh memory fault page by
// page, which costs as much as drawing a simple page. Any thread may use it.
class ImagePool : public std::enable_shared_from_this<ImagePool>
{
public:
    // Memory of at least `bytes` (at most kImageSlack times as much); null
    // when none can be had.
    std::unique_ptr<platform::SharedMemory> take(std::size_t bytes);
    // Memory no longer drawn into or shown, for the next take().
    void give(std::unique_ptr<platform::SharedMemory> memory);
    // An image over the memory; the memory comes back here when the image
    // (and every copy of it) goes.
    QImage wrap(std::unique_ptr<platform::SharedMemory> memory, QSize size);

private:
    std::mutex m_lock;
    std::multimap<std::size_t, std::unique_ptr<platform::SharedMemory>> m_kept;
    std::size_t m_keptBytes = 0;
};

} // namespace qpdf::session

#endif

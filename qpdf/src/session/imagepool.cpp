/*
 * Recycles shared memory blocks for page images. take() hands out the smallest kept block that is
 * large enough and at most kImageSlack times the request, or else makes a new one. wrap() builds a
 * QImage over a block, and the image's cleanup returns that block through give(). give() keeps
 * blocks within the kKeptImageBytes budget by evicting the largest kept ones first. The mutex
 * guards both the map and its running byte total.
 */
#include "imagepool.h"

#include "../tuning.h"

#include <vector>

namespace qpdf::session {

std::unique_ptr<platform::SharedMemory> ImagePool::take(std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // lower_bound gives the smallest kept block of at least `bytes`; with a slack of 1.25, a
        // request for 1000 takes a kept 1200-byte block but not a 1300-byte one.
        auto it = m_kept.lower_bound(bytes);
        if (it != m_kept.end() && double(it->first) <= double(bytes) * tuning::kImageSlack) {
            std::unique_ptr<platform::SharedMemory> memory = std::move(it->second);
            m_keptBytes -= it->first;
            m_kept.erase(it);
            return memory;
        }
    }
    // Fresh memory is made outside the lock, so a slow allocation never holds up other threads.
    return platform::SharedMemory::create(bytes);
}

void ImagePool::give(std::unique_ptr<platform::SharedMemory> memory)
{
    // Freed once the lock is released.
    std::vector<std::unique_ptr<platform::SharedMemory>> displaced;
    std::lock_guard<std::mutex> guard(m_lock);
    const std::size_t size = memory->size();
    // A block bigger than the whole budget is never kept.
    if (size > tuning::kKeptImageBytes)
        return;
    // What the memory just released displaces is of sizes used before.
    while (m_keptBytes + size > tuning::kKeptImageBytes && !m_kept.empty()) {
        // Largest first: with a 10 MB budget, 8 MB kept in 2 MB and 6 MB blocks, and 4 MB coming
        // back, the 6 MB block goes and 6 MB stay kept.
        auto largest = std::prev(m_kept.end());
        m_keptBytes -= largest->first;
        displaced.push_back(std::move(largest->second));
        m_kept.erase(largest);
    }
    m_keptBytes += size;
    m_kept.emplace(size, std::move(memory));
}

QImage ImagePool::wrap(std::unique_ptr<platform::SharedMemory> memory, QSize size)
{
    struct Held
    {
        std::shared_ptr<ImagePool> pool;
        std::unique_ptr<platform::SharedMemory> memory;
    };
    // Held's shared pointer keeps the pool alive until the last image copy is gone, so the pool
    // must be owned by a shared_ptr before wrap() is called.
    auto *held = new Held{shared_from_this(), std::move(memory)};
    // Each row is width times 4 bytes for RGB32, computed in qsizetype so wide images cannot
    // overflow an int.
    return QImage(held->memory->data(), size.width(), size.height(), qsizetype(size.width()) * 4,
                  QImage::Format_RGB32,
                  [](void *info) {
                      auto *h = static_cast<Held *>(info);
                      // Runs when the last copy of the image lets go of its data, handing the
                      // block back for the next take().
                      h->pool->give(std::move(h->memory));
                      delete h;
                  },
                  held);
}

} // namespace qpdf::session

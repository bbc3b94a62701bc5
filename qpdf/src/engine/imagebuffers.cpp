#include "imagebuffers_p.h"

#include "engine.h"

#include "../platform/platform.h"
#include "../tuning.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace qpdf::engine {
namespace {

// Kept, at most, as the widget's image pool keeps (tuning.h); a kept buffer
// serves an image up to kImageSlack smaller than it.
using tuning::kImageSlack;
using tuning::kKeptImageBytes;
// The mapping's own length sits in front of the pixels.
constexpr std::size_t kHeader = 64;

std::mutex g_lock;
std::multimap<std::size_t, void *> g_kept; // mapped length → mapping
std::size_t g_keptBytes = 0;

std::size_t pageRounded(std::size_t bytes)
{
    const std::size_t page = platform::pageSize();
    return (bytes + page - 1) / page * page;
}

void release(void *mapping)
{
    const std::size_t length = *static_cast<std::size_t *>(mapping);
    if (length > kKeptImageBytes) {
        platform::unmapPages(mapping, length);
        return;
    }
    // The buffer just released is of the size in use now; what it displaces
    // is of sizes used before (the whole page before a zoom, say), which
    // would otherwise sit in the pool while every new image faults in fresh
    // memory.
    std::vector<std::pair<void *, std::size_t>> displaced;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        while (g_keptBytes + length > kKeptImageBytes && !g_kept.empty()) {
            auto largest = std::prev(g_kept.end());
            displaced.emplace_back(largest->second, largest->first);
            g_keptBytes -= largest->first;
            g_kept.erase(largest);
        }
        g_kept.emplace(length, mapping);
        g_keptBytes += length;
    }
    for (const auto &[old, oldLength] : displaced)
        platform::unmapPages(old, oldLength);
}

void *acquire(std::size_t length)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_kept.lower_bound(length);
        if (it != g_kept.end() && double(it->first) <= double(length) * kImageSlack) {
            void *mapping = it->second;
            g_keptBytes -= it->first;
            g_kept.erase(it);
            return mapping;
        }
    }
    void *mapping = platform::mapPages(length);
    if (!mapping)
        return nullptr;
    *static_cast<std::size_t *>(mapping) = length;
    return mapping;
}

} // namespace

QImage newImage(QSize size)
{
    if (size.isEmpty())
        return QImage();
    const std::size_t stride = std::size_t(size.width()) * 4;
    const std::size_t pixels = stride * std::size_t(size.height());
    if (size.height() > 0 && pixels / std::size_t(size.height()) != stride)
        return QImage();
    void *mapping = acquire(pageRounded(kHeader + pixels));
    if (!mapping)
        return QImage();
    return QImage(static_cast<uchar *>(mapping) + kHeader, size.width(), size.height(), qsizetype(stride),
                  QImage::Format_RGB32, release, mapping);
}

RenderStatus render(const DisplayList &list, double scale, int quarterTurns, const QRect &deviceRect,
                    Cookie *cookie, QImage *image)
{
    if (deviceRect.isEmpty() || !(scale > 0))
        return RenderStatus::Failed;
    QImage out = newImage(deviceRect.size());
    if (out.isNull())
        return RenderStatus::OutOfMemory;
    const RenderStatus status = render(list, scale, quarterTurns, deviceRect, cookie, out.bits(), out.bytesPerLine());
    if (status == RenderStatus::Ok)
        *image = std::move(out);
    return status;
}

std::size_t keptImageBytes()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_keptBytes;
}

} // namespace qpdf::engine

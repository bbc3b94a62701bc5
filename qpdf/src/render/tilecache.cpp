/*
 * Keeps rendered images in a map ordered by TileKey and keeps a running byte total in step with
 * every insert, replacement and removal. Every image it lets go of, whether replaced, cleared,
 * trimmed or dropped at destruction, passes through dispose(), which hands the batch to the
 * disposer when one is set; otherwise the images are freed on this thread.
 */
#include "tilecache.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace qpdf::render {

const QImage *TileCache::find(const TileKey &key) const
{
    auto it = m_images.find(key);
    return it == m_images.end() ? nullptr : &it->second;
}

TileCache::~TileCache() { clear(); }

void TileCache::dispose(std::vector<QImage> &&images)
{
    if (m_disposer && !images.empty())
        m_disposer(std::move(images));
}

void TileCache::insert(const TileKey &key, const QImage &image)
{
    auto it = m_images.find(key);
    if (it != m_images.end()) {
        m_bytes -= imageBytes(it->second);
        std::vector<QImage> old;
        // The old image is moved out and disposed of, rather than freed by the assignment.
        old.push_back(std::exchange(it->second, image));
        dispose(std::move(old));
    } else {
        m_images.emplace(key, image);
    }
    m_bytes += imageBytes(image);
}

void TileCache::clear()
{
    std::vector<QImage> old;
    old.reserve(m_images.size());
    for (auto &entry : m_images)
        old.push_back(std::move(entry.second));
    m_images.clear();
    m_bytes = 0;
    dispose(std::move(old));
}

std::pair<TileCache::Map::const_iterator, TileCache::Map::const_iterator>
TileCache::pageImages(quint64 document, int page, int rotation) const
{
    TileKey from;
    from.document = document;
    from.page = page;
    from.rotation = rotation;
    from.scale = std::numeric_limits<qint64>::min();
    // Before every real rectangle; set by its corners, as a width from there
    // would overflow.
    const int least = std::numeric_limits<int>::min();
    from.rect.setCoords(least, least, least, least);
    // The range covers both dark and light images: rotation 1 spans from the least key at rotation
    // 1 up to the least key at rotation 2.
    TileKey to = from;
    to.rotation = rotation + 1;
    return {m_images.lower_bound(from), m_images.lower_bound(to)};
}

void TileCache::trim(std::size_t budget, const std::function<double(const TileKey &)> &cost)
{
    if (m_bytes <= budget)
        return;
    std::vector<std::pair<double, Map::iterator>> candidates;
    candidates.reserve(m_images.size());
    for (auto it = m_images.begin(); it != m_images.end(); ++it) {
        const double c = cost(it->first);
        if (c > 0)
            candidates.emplace_back(c, it);
    }
    // Highest cost first; only positive costs became candidates.
    std::sort(candidates.begin(), candidates.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<QImage> old;
    for (auto &candidate : candidates) {
        if (m_bytes <= budget)
            break;
        m_bytes -= imageBytes(candidate.second->second);
        old.push_back(std::move(candidate.second->second));
        // Erasing one map entry leaves the other candidates' iterators valid.
        m_images.erase(candidate.second);
    }
    dispose(std::move(old));
}

} // namespace qpdf::render

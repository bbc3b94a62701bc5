#ifndef QPDF_RENDER_TILECACHE_H
#define QPDF_RENDER_TILECACHE_H

#include "tilekey.h"

#include <QImage>

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

namespace qpdf::render {

// Rendered images, bounded in bytes. Owned and used by one thread.
class TileCache
{
public:
    using Map = std::map<TileKey, QImage>;
    using Disposer = std::function<void(std::vector<QImage> &&)>;

    TileCache() = default;
    TileCache(const TileCache &) = delete;
    TileCache &operator=(const TileCache &) = delete;
    ~TileCache();

    // Images the cache lets go of are handed to `disposer` rather than freed
    // here: an image made on a worker thread is best freed on one (see
    // Session::discard()).
    void setDisposer(Disposer disposer) { m_disposer = std::move(disposer); }

    const QImage *find(const TileKey &key) const;
    void insert(const TileKey &key, const QImage &image);
    void clear();

    // All images of one page at one rotation, whatever their scale, ordered by
    // scale and then position.
    std::pair<Map::const_iterator, Map::const_iterator> pageImages(quint64 document, int page,
                                                                   int rotation) const;

    std::size_t bytes() const { return m_bytes; }
    int count() const { return int(m_images.size()); }

    // Drops images, highest cost first, until at most `budget` bytes remain.
    // Images costing 0 or less are never dropped.
    void trim(std::size_t budget, const std::function<double(const TileKey &)> &cost);

    static std::size_t imageBytes(const QImage &image) { return std::size_t(image.sizeInBytes()); }

private:
    void dispose(std::vector<QImage> &&images);

    Map m_images;
    std::size_t m_bytes = 0;
    Disposer m_disposer;
};

} // namespace qpdf::render

#endif

#ifndef QPDF_RENDER_TILEKEY_H
#define QPDF_RENDER_TILEKEY_H

#include <QRect>


namespace qpdf::render {

// Everything that decides the pixels of one rendered image: which document,
// which page, how large, how turned, and which part of the page.
struct TileKey
{
    quint64 document = 0; // changes with every loaded document
    int page = -1;
    qint64 scale = 0;     // device pixels per point × kScaleUnits
    int rotation = 0;     // quarter turns clockwise, 0..3
    bool dark = false;    // lightness inverted for reading in the dark
    QRect rect;           // in device pixels, the page's top-left at 0,0

    static constexpr double kScaleUnits = 1 << 16;
    static qint64 quantize(double scale) { return qint64(scale * kScaleUnits + 0.5); }
    double scaleValue() const { return double(scale) / kScaleUnits; }

    friend bool operator==(const TileKey &a, const TileKey &b)
    {
        return a.document == b.document && a.page == b.page && a.scale == b.scale && a.rotation == b.rotation
            && a.dark == b.dark && a.rect == b.rect;
    }
    friend bool operator!=(const TileKey &a, const TileKey &b) { return !(a == b); }
    friend bool operator<(const TileKey &a, const TileKey &b)
    {
        if (a.document != b.document) return a.document < b.document;
        if (a.page != b.page) return a.page < b.page;
        if (a.rotation != b.rotation) return a.rotation < b.rotation;
        if (a.dark != b.dark) return a.dark < b.dark;
        if (a.scale != b.scale) return a.scale < b.scale;
        if (a.rect.y() != b.rect.y()) return a.rect.y() < b.rect.y();
        if (a.rect.x() != b.rect.x()) return a.rect.x() < b.rect.x();
        if (a.rect.width() != b.rect.width()) return a.rect.width() < b.rect.width();
        return a.rect.height() < b.rect.height();
    }
};


} // namespace qpdf::render

#endif

#include "darkmode.h"

#include <QRgb>

#include <algorithm>

namespace qpdf::render {

void invertLightness(unsigned char *pixels, int width, int height, long long stride)
{
    // Adding the same amount to all three channels moves the luma and leaves
    // the chroma (the hue) alone: move every pixel's luma Y to 255 - Y.
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(pixels + y * stride);
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            const int luma = (77 * r + 150 * g + 29 * b) >> 8;
            const int shift = 255 - 2 * luma;
            line[x] = qRgba(std::clamp(r + shift, 0, 255), std::clamp(g + shift, 0, 255),
                            std::clamp(b + shift, 0, 255), qAlpha(p));
        }
    }
}

} // namespace qpdf::render

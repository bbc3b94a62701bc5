#ifndef QPDF_RENDER_DARKMODE_H
#define QPDF_RENDER_DARKMODE_H

namespace qpdf::render {

// Turns a rendered page dark: lightness inverted, hue and saturation kept, so
// white paper becomes black, black text white, and a red mark stays red.
// Done on the worker that rendered the image; cheap enough per pixel.
// Works on rows of 32-bit pixels (QImage::Format_RGB32) in memory.
void invertLightness(unsigned char *pixels, int width, int height, long long stride);

} // namespace qpdf::render

#endif

// Rasterising recorded pages. Runs without the document lock: a display list
// may be drawn by several threads at once.

#include "context_p.h"
#include "engine.h"

#include <cmath>

namespace qpdf::engine {
namespace {

// Example: a 200×100 page at scale 2 with one quarter turn is 400×200 once scaled. Rotating by 90
// maps (x,y) to (-y,x), so x spans [-200,0]; translating by h=200 brings it to [0,200], with y in
// [0,400].
fz_matrix viewMatrix(double scale, int quarterTurns, QSizeF size, double originX, double originY)
{
    // Page space → scaled page with its top-left at 0,0 → turned about the
    // origin → moved back into the positive quadrant.
    fz_matrix m = fz_translate(float(-originX), float(-originY));
    m = fz_concat(m, fz_scale(float(scale), float(scale)));
    const double w = size.width() * scale, h = size.height() * scale;
    // Negative turns are normalised: -1 gives ((-1%4)+4)%4 = 3.
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1: m = fz_concat(m, fz_rotate(90)); m = fz_concat(m, fz_translate(float(h), 0)); break;
    case 2: m = fz_concat(m, fz_rotate(180)); m = fz_concat(m, fz_translate(float(w), float(h))); break;
    case 3: m = fz_concat(m, fz_rotate(270)); m = fz_concat(m, fz_translate(0, float(w))); break;
    default: break;
    }
    return m;
}

// Wraps the caller's pixel buffer as a pixmap without copying it and places it at the box origin
// so device coordinates line up. It clears every byte to 0xff (opaque white), then runs the list
// clipped to the box. An engine error is returned as its code instead of being thrown.
int drawList(fz_context *ctx, fz_display_list *list, fz_matrix ctm, fz_irect box, unsigned char *samples,
             int stride, fz_cookie *cookie)
{
    fz_pixmap *pix = nullptr;
    fz_device *dev = nullptr;
    int error = FZ_ERROR_NONE;
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx)
    {
        // With alpha set to 1 each pixel is 4 bytes (BGR plus alpha), which is why render()
        // requires stride of at least width×4.
        pix = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), box.x1 - box.x0, box.y1 - box.y0, nullptr, 1,
                                      stride, samples);
        pix->x = box.x0;
        pix->y = box.y0;
        fz_clear_pixmap_with_value(ctx, pix, 0xff);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_display_list(ctx, list, dev, ctm, fz_rect_from_irect(box), cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) error = fz_caught(ctx);
    return error;
}

} // namespace

RenderStatus render(const DisplayList &list, double scale, int quarterTurns, const QRect &deviceRect,
                    Cookie *cookie, unsigned char *pixels, qsizetype stride)
{
    fz_context *ctx = threadContext();
    if (!ctx)
        return RenderStatus::OutOfMemory;
    if (deviceRect.isEmpty() || !(scale > 0) || !pixels || stride < qsizetype(deviceRect.width()) * 4)
        return RenderStatus::Failed;
    // fz_irect takes corners x0,y0,x1,y1 with exclusive ends; a 10×5 rect at (3,4) gives
    // {3,4,13,9}.
    const fz_irect box = {deviceRect.left(), deviceRect.top(), deviceRect.left() + deviceRect.width(),
                          deviceRect.top() + deviceRect.height()};
    const fz_matrix ctm = viewMatrix(scale, quarterTurns, list.pageSize(), list.m_originX, list.m_originY);
    fz_cookie *engineCookie = cookie ? static_cast<fz_cookie *>(cookie->engineCookie()) : nullptr;
    const int error = drawList(ctx, list.m_list, ctm, box, pixels, int(stride),
                               engineCookie);
    // Cancellation is checked first, so a cancelled run reports Cancelled even if drawing also
    // ended with an error.
    if (cookie && cookie->isCancelled())
        return RenderStatus::Cancelled;
    if (error == FZ_ERROR_MEMORY)
        return RenderStatus::OutOfMemory;
    if (error != FZ_ERROR_NONE)
        return RenderStatus::Failed;
    return RenderStatus::Ok;
}

} // namespace qpdf::engine

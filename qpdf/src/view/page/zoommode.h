#ifndef QPDF_VIEW_ZOOMMODE_H
#define QPDF_VIEW_ZOOMMODE_H

#include "pagelayout.h"

#include <QSize>

namespace qpdf::view {

// How the scale is chosen: fit modes follow the viewport's size, Free keeps
// the zoom the user chose.
enum class ZoomMode { Free, FitWidth, FitPage };

// The zoom mode and the scales it leads to; scales are logical pixels per
// point, zooms are scales over the screen's pixels per point.
class ZoomPolicy
{
public:
    ZoomMode mode() const { return m_mode; }
    void setMode(ZoomMode mode) { m_mode = mode; }
    bool isFree() const { return m_mode == ZoomMode::Free; }

    // The zooms a user can choose, from the smallest to the largest.
    static double clampZoom(double zoom);
    // The largest scale: the zoom limit, or less when the column of pages
    // would outgrow the scroll bars' integer range.
    static double maxScale(const PageLayout &layout, double pixelsPerPoint);
    // The scale the mode asks for in a viewport of that size; in Free mode,
    // the layout's own.
    double fitScale(const PageLayout &layout, QSize viewportSize, double pixelsPerPoint) const;

private:
    ZoomMode m_mode = ZoomMode::FitWidth;
};

} // namespace qpdf::view

#endif

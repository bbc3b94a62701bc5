/*
 * Turns a zoom mode into a scale for a page layout. The fit modes ask the layout for the scale
 * that fits the viewport and cap it by maxScale, while Free returns the layout's current scale
 * unchanged.
 */
#include "zoommode.h"

#include "tuning.h"

#include <algorithm>
#include <climits>

namespace qpdf::view {

double ZoomPolicy::clampZoom(double zoom) { return std::clamp(zoom, tuning::kMinZoom, tuning::kMaxZoom); }

double ZoomPolicy::maxScale(const PageLayout &layout, double pixelsPerPoint)
{
    const double column = layout.columnPoints();
    // INT_MAX / 2 over the column's height in points is the scale at which the column reaches half
    // the int range. An empty column falls back to the zoom limit.
    const double byRange = column > 0 ? (INT_MAX / 2.0) / column : tuning::kMaxZoom * pixelsPerPoint;
    return std::min(tuning::kMaxZoom * pixelsPerPoint, byRange);
}

double ZoomPolicy::fitScale(const PageLayout &layout, QSize viewportSize, double pixelsPerPoint) const
{
    switch (m_mode) {
    case ZoomMode::FitWidth:
        return std::min(layout.fitWidthScale(viewportSize.width()), maxScale(layout, pixelsPerPoint));
    case ZoomMode::FitPage: return std::min(layout.fitPageScale(viewportSize), maxScale(layout, pixelsPerPoint));
    case ZoomMode::Free: break;
    }
    return layout.scale();
}

} // namespace qpdf::view

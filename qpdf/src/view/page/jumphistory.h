#ifndef QPDF_VIEW_JUMPHISTORY_H
#define QPDF_VIEW_JUMPHISTORY_H

#include "tuning.h"

#include <QPointF>
#include <QVector>

namespace qpdf::view {

// A place in the document precise enough to return to exactly.
struct ViewPosition
{
    int page = -1;    // the page at the viewport's top edge
    QPointF offset;   // viewport's top-left from that page's top-left, in shown points (view rotation applied)
    double zoom = 1;  // used when fitMode is 0 (free zoom)
    int fitMode = 0;  // PageView::ZoomMode as int
    int rotation = 0; // quarter turns clockwise

    bool isValid() const { return page >= 0; }
    friend bool operator==(const ViewPosition &a, const ViewPosition &b)
    {
        return a.page == b.page && a.offset == b.offset && qFuzzyCompare(a.zoom, b.zoom) && a.fitMode == b.fitMode
            && a.rotation == b.rotation;
    }
};

// Back and forward through jumps, as a web browser does: a new jump forgets
// the positions ahead.
class JumpHistory
{
public:
    // Remembers `from`, the position a jump is leaving.
    void record(const ViewPosition &from);
    bool canGoBack() const { return !m_back.isEmpty(); }
    bool canGoForward() const { return !m_forward.isEmpty(); }
    // Steps back (forward), keeping `current` to return to; answers the
    // position to show, invalid when there is none.
    ViewPosition back(const ViewPosition &current);
    ViewPosition forward(const ViewPosition &current);
    void clear();

    static constexpr int kLimit = tuning::kJumpHistoryLimit;

private:
    QVector<ViewPosition> m_back;
    QVector<ViewPosition> m_forward;
};

} // namespace qpdf::view

#endif

#ifndef QPDF_ENGINE_WALKBUDGET_P_H
#define QPDF_ENGINE_WALKBUDGET_P_H

// Private to the engine folder: the time a walk of a document's structure
// (page tree, outline, name trees, labels, a page's resources) may take.
//
// It is the processor time of the thread doing the walk, not the time on
// the wall: on a busy machine a thread waits for a core for most of a
// second at a time, and a wall-clock budget then ran out on honest files
// (a 1321-page manual once opened with 1317 pages). Where the system has
// no clock for a thread, the wall clock stands in.

#include "../platform/platform.h"

#include <chrono>

namespace qpdf::engine {

class WalkBudget
{
public:
    // `seconds` from now, counted on the calling thread; only that thread
    // may ask.
    explicit WalkBudget(double seconds)
        : m_clock(platform::threadClock())
        , m_limit(seconds)
    {
        m_start = now();
    }
    template<class Rep, class Period>
    explicit WalkBudget(std::chrono::duration<Rep, Period> limit)
        : WalkBudget(std::chrono::duration<double>(limit).count())
    {
    }

    // Seconds used since it was made.
    double used() const { return now() - m_start; }
    // A budget of nothing is spent at once: a thread clock that ticks
    // coarsely (Windows counts in 15.6 ms) may not have moved yet.
    bool spent() const { return used() >= m_limit; }

private:
    double now() const
    {
        if (m_clock != -1) {
            const double seconds = platform::threadClockSeconds(m_clock);
            if (seconds >= 0)
                return seconds;
        }
        // A clock that cannot be read is read as the wall clock from then on.
        if (!m_wall) {
            m_wall = true;
            m_wallStart = std::chrono::steady_clock::now();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wallStart).count();
    }

    long long m_clock;
    double m_limit;
    double m_start = 0;
    mutable bool m_wall = false;
    mutable std::chrono::steady_clock::time_point m_wallStart;
};

} // namespace qpdf::engine

#endif

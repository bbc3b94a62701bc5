#ifndef TESTS_STALLPROBE_H
#define TESTS_STALLPROBE_H

// The GUI thread's longest stall: a 1 ms timer notes the longest gap
// between its ticks since the last reset(). For the tests that must see the
// window answer, and the benches that measure how well.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

class StallProbe
{
public:
    StallProbe()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(1);
    }
    void reset()
    {
        m_last = 0;
        m_longest = 0;
    }
    double longestMs() const { return m_longest / 1e6; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

#endif

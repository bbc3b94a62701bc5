#ifndef QPDF_SESSION_WORKSIGNAL_H
#define QPDF_SESSION_WORKSIGNAL_H

#include <QSemaphore>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>

namespace qpdf::session {

// Wakes threads that wait for work, used like a condition variable with the
// mutex that guards the work. Unlike a condition variable, waking never
// makes the waker wait: glibc's notify first waits for the threads it woke
// last time to have run, and on a machine whose cores are all busy that held
// the GUI thread, which asks for images at every frame, for up to 30 ms.
// A semaphore's post only counts and wakes (on Linux, Qt's is an atomic add
// and a futex wake). A wake may be spurious; waiters check their condition
// again.
class WorkSignal
{
public:
    WorkSignal() = default;
    WorkSignal(const WorkSignal &) = delete;
    WorkSignal &operator=(const WorkSignal &) = delete;

    // After changing what the waiters look at, under their mutex.
    void notifyOne()
    {
        if (m_waiting.load() > 0)
            m_semaphore.release();
    }
    void notifyAll()
    {
        const int n = m_waiting.load();
        if (n > 0)
            m_semaphore.release(n);
    }

    bool hasWaiters() const { return m_waiting.load() > 0; }

    // `lock` is held on entry and again on return.
    void wait(std::unique_lock<std::mutex> &lock) { sleep(lock, -1); }
    // False when the deadline passed without a wake.
    bool waitUntil(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return sleep(lock, int(std::clamp<long long>(left.count(), 0, INT_MAX)));
    }
    template<class Duration>
    bool waitFor(std::unique_lock<std::mutex> &lock, Duration duration)
    {
        return waitUntil(lock, std::chrono::steady_clock::now() + duration);
    }

private:
    // milliseconds < 0: no deadline.
    bool sleep(std::unique_lock<std::mutex> &lock, int milliseconds)
    {
        // Counted under the mutex: whoever changes the work after this sees
        // a waiter and posts, and a post made before the wait starts is kept.
        ++m_waiting;
        lock.unlock();
        const bool woken = m_semaphore.tryAcquire(1, milliseconds);
        lock.lock();
        --m_waiting;
        return woken;
    }

    QSemaphore m_semaphore;
    std::atomic<int> m_waiting{0};
};

} // namespace qpdf::session

#endif

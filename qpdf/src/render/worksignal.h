#ifndef QPDF_RENDER_WORKSIGNAL_H
#define QPDF_RENDER_WORKSIGNAL_H

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <semaphore.h>

namespace qpdf::render {

// Wakes threads that wait for work, used like a condition variable with the
// mutex that guards the work. Unlike a condition variable, waking never
// makes the waker wait: glibc's notify first waits for the threads it woke
// last time to have run, and on a machine whose cores are all busy that held
// the GUI thread, which asks for images at every frame, for up to 30 ms.
// A wake may be spurious; waiters check their condition again.
class WorkSignal
{
public:
    WorkSignal() { sem_init(&m_semaphore, 0, 0); }
    ~WorkSignal() { sem_destroy(&m_semaphore); }
    WorkSignal(const WorkSignal &) = delete;
    WorkSignal &operator=(const WorkSignal &) = delete;

    // After changing what the waiters look at, under their mutex.
    void notifyOne()
    {
        if (m_waiting.load() > 0)
            sem_post(&m_semaphore);
    }
    void notifyAll()
    {
        for (int n = m_waiting.load(); n > 0; --n)
            sem_post(&m_semaphore);
    }

    // `lock` is held on entry and again on return.
    void wait(std::unique_lock<std::mutex> &lock) { sleep(lock, nullptr); }
    // False when the deadline passed without a wake.
    bool waitUntil(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point deadline)
    {
        const auto since = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec at;
        at.tv_sec = seconds.count();
        at.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
        return sleep(lock, &at);
    }
    template<class Duration>
    bool waitFor(std::unique_lock<std::mutex> &lock, Duration duration)
    {
        return waitUntil(lock, std::chrono::steady_clock::now() + duration);
    }

private:
    bool sleep(std::unique_lock<std::mutex> &lock, const timespec *deadline)
    {
        // Counted under the mutex: whoever changes the work after this sees
        // a waiter and posts, and a post made before the wait starts is kept.
        ++m_waiting;
        lock.unlock();
        int result;
        do
            result = deadline ? sem_clockwait(&m_semaphore, CLOCK_MONOTONIC, deadline) : sem_wait(&m_semaphore);
        while (result != 0 && errno == EINTR);
        lock.lock();
        --m_waiting;
        return result == 0;
    }

    sem_t m_semaphore;
    std::atomic<int> m_waiting{0};
};

} // namespace qpdf::render

#endif

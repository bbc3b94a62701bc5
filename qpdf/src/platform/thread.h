#ifndef QPDF_PLATFORM_THREAD_H
#define QPDF_PLATFORM_THREAD_H

// Threads for engine work: a stack of a chosen size, processor time that
// another thread can read, and a scheduling class that never preempts the
// GUI thread.

#include <cstddef>
#include <functional>

namespace qpdf::platform {

// Runs `body` on a new thread with a stack of `stackBytes` (address space
// reserved, memory only as it is used). Nobody joins the thread: it ends
// when `body` returns. False when no thread could be made.
bool startThread(std::size_t stackBytes, std::function<void()> body);

// The processor time of one thread, read from any thread.
class ThreadClock
{
public:
    // The calling thread's clock.
    static ThreadClock current();
    ThreadClock() = default;
    ThreadClock(const ThreadClock &other);
    ThreadClock &operator=(const ThreadClock &other);
    ~ThreadClock();
    // Seconds of processor time so far; wall time when the thread's cannot be read.
    double seconds() const;

private:
    void *m_handle = nullptr; // the platform's handle of the thread's clock
    long m_id = -1;
};

// The calling thread wakes without preempting the interactive threads (the
// GUI thread gets a core at once when it wakes), keeping its full share of
// the processor.
void setBackgroundScheduling();

} // namespace qpdf::platform

#endif

/*
 * Starts detached threads that own their body on the heap, and reads a thread's processor time
 * through that thread's POSIX clock id, a plain number that copies freely.
 */
#include "thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <memory>

namespace qpdf::platform {
namespace {

void *runBody(void *arg)
{
    // Takes ownership of the body that startThread allocated, so it is deleted once the body
    // returns; nothing else frees it.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(arg));
    (*body)();
    return nullptr;
}

} // namespace

bool startThread(std::size_t stackBytes, std::function<void()> body)
{
    // The body must outlive this call, so it moves to the heap: runBody frees it, or this function
    // does when no thread starts.
    auto *heapBody = new std::function<void()>(std::move(body));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackBytes)
        pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    const bool ok = pthread_create(&thread, &attr, runBody, heapBody) == 0;
    pthread_attr_destroy(&attr);
    if (!ok)
        delete heapBody;
    return ok;
}

ThreadClock ThreadClock::current()
{
    ThreadClock clock;
    clockid_t id;
    // m_id stays -1 when the clock id cannot be had, and seconds() then answers with wall time.
    if (pthread_getcpuclockid(pthread_self(), &id) == 0)
        clock.m_id = long(id);
    return clock;
}

ThreadClock::ThreadClock(const ThreadClock &other) = default;
ThreadClock &ThreadClock::operator=(const ThreadClock &other) = default;
ThreadClock::~ThreadClock() = default;

double ThreadClock::seconds() const
{
    timespec ts{};
    if (m_id == -1 || clock_gettime(clockid_t(m_id), &ts) != 0) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration<double>(now).count();
    }
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void setBackgroundScheduling()
{
#ifdef SCHED_BATCH
    // SCHED_BATCH accepts only priority 0, which the zeroed param gives; if the call fails, the
    // thread keeps its scheduling.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

} // namespace qpdf::platform

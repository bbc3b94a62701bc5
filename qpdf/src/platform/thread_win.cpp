/*
 * Starts threads that run on after their handle is closed, and reads processor time through a
 * thread handle that each ThreadClock owns: copies duplicate it, and the destructor closes it.
 */
#include "thread.h"

#include <windows.h>

#include <chrono>
#include <memory>

namespace qpdf::platform {
namespace {

DWORD WINAPI runBody(LPVOID arg)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(arg));
    (*body)();
    return 0;
}

HANDLE duplicate(void *handle)
{
    HANDLE copy = nullptr;
    if (handle)
        DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(handle), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    return copy;
}

} // namespace

bool startThread(std::size_t stackBytes, std::function<void()> body)
{
    auto *heapBody = new std::function<void()>(std::move(body));
    // With the reservation flag, stackBytes reserves address space and pages are committed only as
    // they are used; 0 takes the executable's default size.
    HANDLE thread = CreateThread(nullptr, stackBytes, runBody, heapBody, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        delete heapBody;
        return false;
    }
    // Closing the handle does not stop the thread; it ends when the body returns.
    CloseHandle(thread);
    return true;
}

ThreadClock ThreadClock::current()
{
    ThreadClock clock;
    // GetCurrentThread gives a pseudo-handle that means whichever thread uses it; duplicating it
    // gives a real handle to this thread, which any other thread can read.
    clock.m_handle = duplicate(GetCurrentThread());
    return clock;
}

ThreadClock::ThreadClock(const ThreadClock &other)
    : m_handle(duplicate(other.m_handle))
{
}

ThreadClock &ThreadClock::operator=(const ThreadClock &other)
{
    if (this != &other) {
        if (m_handle)
            CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = duplicate(other.m_handle);
    }
    return *this;
}

ThreadClock::~ThreadClock()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
}

double ThreadClock::seconds() const
{
    FILETIME created, exited, kernel, user;
    if (!m_handle || !GetThreadTimes(static_cast<HANDLE>(m_handle), &created, &exited, &kernel, &user)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration<double>(now).count();
    }
    const auto ticks = [](FILETIME t) { return (unsigned long long)t.dwHighDateTime << 32 | t.dwLowDateTime; };
    // Kernel time plus user time, in 100 ns ticks: 15,000,000 ticks are 1.5 seconds.
    return double(ticks(kernel) + ticks(user)) / 1e7; // 100 ns units
}

void setBackgroundScheduling() {}

} // namespace qpdf::platform

#include "platform.h"

#include <malloc.h>
#include <windows.h>

namespace qpdf::platform {

std::size_t heapBlockSize(void *block) { return _msize(block); }

void trimHeap() { _heapmin(); }

std::size_t pageSize()
{
    static const std::size_t page = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return std::size_t(info.dwPageSize);
    }();
    return page;
}

void *mapPages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void unmapPages(void *pages, std::size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

// The clock is the thread's id: a handle opened for each reading can never
// outlive the thread or leak when it ends.
long long threadClock() { return static_cast<long long>(GetCurrentThreadId()); }

double threadClockSeconds(long long clock)
{
    if (clock < 0)
        return -1;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, DWORD(clock));
    if (!thread)
        return -1;
    FILETIME created, exited, kernel, user;
    const BOOL ok = GetThreadTimes(thread, &created, &exited, &kernel, &user);
    CloseHandle(thread);
    if (!ok)
        return -1;
    const auto ticks = [](const FILETIME &t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return double(ticks(kernel) + ticks(user)) / 1e7; // 100 ns ticks
}

// Windows has no class of threads that yield to interactive ones on waking
// without also getting less of the processor; its scheduler already favours
// the thread whose window has input.
void setBatchScheduling() {}

// The engine opens files on Windows through the wide-character functions,
// from UTF-8 names; the ANSI code page would lose characters outside it.
QByteArray engineFileName(const QString &path) { return path.toUtf8(); }

} // namespace qpdf::platform

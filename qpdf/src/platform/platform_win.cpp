#include "platform.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace qpdf::platform {

// File names are UTF-16 here and reach the program whole; the engine takes
// them in UTF-8.
QByteArray nativePath(const QString &path) { return path.toUtf8(); }

QByteArray fileStamp(const QByteArray &native)
{
    const QFileInfo info(QString::fromUtf8(native));
    if (!info.isFile())
        return QByteArray();
    return QByteArray::number(info.size()) + ' '
        + QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' '
        + QByteArray::number(info.metadataChangeTime().toMSecsSinceEpoch());
}

bool openExternally(const QString &address)
{
    return QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}

// There is no session bus to start here.
void keepBusFromStarting() {}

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
namespace {

DWORD WINAPI runBody(LPVOID arg)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(arg));
    (*body)();
    return 0;
}

} // namespace

bool startThread(std::size_t stackBytes, std::function<void()> body)
{
    auto *heapBody = new std::function<void()>(std::move(body));
    HANDLE thread = CreateThread(nullptr, stackBytes, runBody, heapBody, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        delete heapBody;
        return false;
    }
    CloseHandle(thread);
    return true;
}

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

namespace {

using ExitCalls = std::vector<std::pair<void (*)(void *), void *>>;

void WINAPI runExitCalls(void *data)
{
    auto *calls = static_cast<ExitCalls *>(data);
    for (auto it = calls->rbegin(); it != calls->rend(); ++it)
        it->first(it->second);
    delete calls;
}

} // namespace

// Fiber-local storage calls its callback when the thread ends, with the
// value the system kept for it.
void atThreadExit(void (*function)(void *), void *argument)
{
    static const DWORD slot = FlsAlloc(runExitCalls);
    if (slot == FLS_OUT_OF_INDEXES)
        return;
    auto *calls = static_cast<ExitCalls *>(FlsGetValue(slot));
    if (!calls) {
        calls = new ExitCalls;
        FlsSetValue(slot, calls);
    }
    calls->emplace_back(function, argument);
}

// Windows has no class of threads that yield to interactive ones on waking
// without also getting less of the processor; its scheduler already favours
// the thread whose window has input.
void setBatchScheduling() {}

} // namespace qpdf::platform

#include "platform.h"

#include <QFile>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace qpdf::platform {

std::size_t heapBlockSize(void *block) { return malloc_usable_size(block); }

void trimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

std::size_t pageSize()
{
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return page;
}

void *mapPages(std::size_t bytes)
{
    void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void unmapPages(void *pages, std::size_t bytes) { munmap(pages, bytes); }

long long threadClock()
{
    clockid_t id;
    return pthread_getcpuclockid(pthread_self(), &id) == 0 ? static_cast<long long>(id) : -1;
}

double threadClockSeconds(long long clock)
{
    timespec ts{};
    if (clock == -1 || clock_gettime(clockid_t(clock), &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void atThreadExit(void (*function)(void *), void *argument)
{
    struct Exits
    {
        std::vector<std::pair<void (*)(void *), void *>> calls;
        ~Exits()
        {
            for (auto it = calls.rbegin(); it != calls.rend(); ++it)
                it->first(it->second);
        }
    };
    thread_local Exits exits;
    exits.calls.emplace_back(function, argument);
}

void setBatchScheduling()
{
#ifdef __linux__
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

std::FILE *openFile(const QString &path) { return std::fopen(QFile::encodeName(path).constData(), "rb"); }

bool seekFile(std::FILE *file, std::int64_t offset, int whence) { return fseeko(file, off_t(offset), whence) == 0; }

std::int64_t fileOffset(std::FILE *file) { return std::int64_t(ftello(file)); }

} // namespace qpdf::platform

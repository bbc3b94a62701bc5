#include "context_p.h"
#include "engine.h"

#include "../platform/platform.h"
#include "../tuning.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qpdf::engine {
namespace {

std::atomic<int> g_memoryShares{1};

// The total is shared by every thread; each thread adds its changes in
// batches, as one counter changed by several cores at each of the engine's
// many small allocations slowed recording on one core down by half while
// another rendered.
constexpr long long kHeapBatchBytes = 64 << 10;
std::atomic<long long> g_heapBytes{0};
thread_local long long t_heapBalance = 0;
thread_local long long t_heapUnposted = 0;

void account(long long delta)
{
    t_heapBalance += delta;
    t_heapUnposted += delta;
    if (t_heapUnposted > kHeapBatchBytes || t_heapUnposted < -kHeapBatchBytes) {
        g_heapBytes.fetch_add(t_heapUnposted, std::memory_order_relaxed);
        t_heapUnposted = 0;
    }
}

bool overLimit(size_t growth)
{
    return growth > size_t(tuning::kEngineHeapLimit)
        || g_heapBytes.load(std::memory_order_relaxed) + static_cast<long long>(growth) > tuning::kEngineHeapLimit;
}

void *engineMalloc(void *, size_t size)
{
    if (overLimit(size))
        return nullptr;
    void *p = std::malloc(size);
    if (p)
        account(static_cast<long long>(platform::heapBlockSize(p)));
    return p;
}

void *engineRealloc(void *, void *old, size_t size)
{
    const long long before = old ? static_cast<long long>(platform::heapBlockSize(old)) : 0;
    if (static_cast<long long>(size) > before && overLimit(size - size_t(before)))
        return nullptr;
    void *p = std::realloc(old, size);
    if (p)
        account(static_cast<long long>(platform::heapBlockSize(p)) - before);
    else if (size == 0 && old)
        account(-before);
    return p;
}

void engineFree(void *, void *p)
{
    if (!p)
        return;
    account(-static_cast<long long>(platform::heapBlockSize(p)));
    std::free(p);
}

// The engine takes its locks around every reference count change of a
// shared resource (fonts, colour spaces, images), thousands of times per
// page, and holds them for a few instructions. A sleeping mutex made two
// workers trade the lock through the kernel; these spin briefly first.
class EngineLock
{
    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

public:
    void lock()
    {
        for (int spin = 0; spin < 64; ++spin) {
            if (!m_held.exchange(true, std::memory_order_acquire))
                return;
            while (m_held.load(std::memory_order_relaxed) && spin++ < 64)
                relax();
        }
        m_mutex.lock();
        while (m_held.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
        m_mutex.unlock();
    }
    void unlock() { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
    std::mutex m_mutex;
};

EngineLock g_locks[FZ_LOCK_MAX];

void lockEngine(void *, int lock) { g_locks[lock].lock(); }
void unlockEngine(void *, int lock) { g_locks[lock].unlock(); }

// The program writes nothing to the terminal; the engine's complaints go nowhere.
void swallowMessage(void *, const char *) {}

void silence(fz_context *ctx)
{
    fz_set_warning_callback(ctx, swallowMessage, nullptr);
    fz_set_error_callback(ctx, swallowMessage, nullptr);
}

// The context every thread's context is cloned from. It lives until the
// process ends: thread contexts may be dropped as late as at exit.
fz_context *baseContext()
{
    static fz_context *base = [] {
        static fz_alloc_context alloc = {nullptr, engineMalloc, engineRealloc, engineFree};
        static fz_locks_context locks = {nullptr, lockEngine, unlockEngine};
        // Keeps the decoders' hooks in the link (see decoders.cpp).
        static const bool bounded = decodersBounded();
        (void)bounded;
        fz_context *ctx = fz_new_context(&alloc, &locks, tuning::kEngineStoreBytes / std::size_t(memoryShares()));
        if (ctx)
            silence(ctx);
        return ctx;
    }();
    return base;
}

void dropContext(void *ctx) { fz_drop_context(static_cast<fz_context *>(ctx)); }

} // namespace

namespace {
std::atomic<int> g_guiThreadCalls{0};
}

int engineCallsOnGuiThread() { return g_guiThreadCalls.load(); }

void shareMemory(int among) { g_memoryShares.store(std::clamp(among, 1, 64)); }

int memoryShares() { return g_memoryShares.load(); }

fz_context *threadContext()
{
    // Every way into the engine starts here: counted when it is the GUI
    // thread's (a pointer comparison; no application, as in a helper: none).
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        g_guiThreadCalls.fetch_add(1, std::memory_order_relaxed);
    thread_local fz_context *local = nullptr;
    if (!local) {
        fz_context *base = baseContext();
        if (!base)
            return nullptr;
        local = fz_clone_context(base);
        if (local) {
            silence(local);
            platform::atThreadExit(dropContext, local);
        }
    }
    return local;
}

long long threadHeapBalance() { return t_heapBalance; }

void *engineAllocate(std::size_t size) { return engineMalloc(nullptr, size); }
void engineRelease(void *p) { engineFree(nullptr, p); }

std::size_t engineHeapBytesLeft()
{
    const long long used = g_heapBytes.load(std::memory_order_relaxed);
    return used < tuning::kEngineHeapLimit ? std::size_t(tuning::kEngineHeapLimit - std::max(0ll, used)) : 0;
}

void releaseFreeMemory() { platform::trimHeap(); }

std::size_t engineHeapBytes()
{
    const long long bytes = g_heapBytes.load(std::memory_order_relaxed);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

} // namespace qpdf::engine

// How much two cores can give the engine at all, without our scheduler: the
// same pages recorded and rasterised at 150 dpi in four arrangements,
// straight on the engine's C interface.
//
//   parallelbench [--rounds N] [--pages N] FILE.pdf
//
//   one thread     one engine context, every page in turn
//   shared         two threads, cloned contexts: one resource cache and one
//                  set of engine locks, as the viewer uses the engine
//   independent    two threads, each with an engine of its own: no shared
//                  cache and no shared lock, every resource loaded twice
//   processes      two processes, each with an engine of its own
//
// In every arrangement with two, the pages alternate between the two.
// Prints the median wall time of each over the rounds and its speed-up
// over one thread.
//
// Then the same question without the engine, for what the machine gives any
// program: a fixed amount of plain arithmetic in registers, and of writing
// and reading a 64 MB buffer (as rasterising does with its pixmaps), done by
// one thread and then split over two.

#include <mupdf/fitz.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kScale = 150.0 / 72.0;
constexpr std::size_t kStoreBytes = 32u << 20;

struct Locks
{
    std::mutex mutex[FZ_LOCK_MAX];
    fz_locks_context context()
    {
        return {this, [](void *user, int lock) { static_cast<Locks *>(user)->mutex[lock].lock(); },
                [](void *user, int lock) { static_cast<Locks *>(user)->mutex[lock].unlock(); }};
    }
};

void quiet(fz_context *ctx)
{
    fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);
    fz_set_error_callback(ctx, [](void *, const char *) {}, nullptr);
}

fz_context *newContext(Locks *locks)
{
    const fz_locks_context lockContext = locks->context();
    fz_context *ctx = fz_new_context(nullptr, &lockContext, kStoreBytes);
    if (!ctx) {
        std::fprintf(stderr, "parallelbench: cannot make an engine context\n");
        std::exit(1);
    }
    quiet(ctx);
    fz_register_document_handlers(ctx);
    return ctx;
}

bool renderPage(fz_context *ctx, fz_document *doc, int page)
{
    bool ok = true;
    fz_display_list *list = nullptr;
    fz_pixmap *pix = nullptr;
    fz_var(list);
    fz_var(pix);
    fz_try(ctx)
    {
        list = fz_new_display_list_from_page_number(ctx, doc, page);
        pix = fz_new_pixmap_from_display_list(ctx, list, fz_scale(kScale, kScale), fz_device_rgb(ctx), 0);
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, pix);
        fz_drop_display_list(ctx, list);
    }
    fz_catch(ctx) ok = false;
    return ok;
}

fz_document *openDocument(fz_context *ctx, const char *path)
{
    fz_document *doc = nullptr;
    fz_var(doc);
    fz_try(ctx) doc = fz_open_document(ctx, path);
    fz_catch(ctx) doc = nullptr;
    return doc;
}

int countPages(fz_context *ctx, fz_document *doc)
{
    int count = 0;
    fz_var(count);
    fz_try(ctx) count = fz_count_pages(ctx, doc);
    fz_catch(ctx) count = 0;
    return count;
}

// Pages first, first + step, … below `pages`, recorded then rasterised.
bool renderPages(fz_context *ctx, const char *path, int first, int step, int pages)
{
    fz_document *doc = openDocument(ctx, path);
    bool ok = doc != nullptr;
    for (int i = first; ok && i < pages; i += step)
        ok = renderPage(ctx, doc, i);
    fz_drop_document(ctx, doc);
    return ok;
}

double millisecondsOf(const std::function<void()> &run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Work that needs nothing but a core: a hash chain that stays in registers.
std::uint64_t arithmetic(std::uint64_t steps)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint64_t i = 0; i < steps; ++i)
        h = (h ^ i) * 1099511628211ull;
    return h;
}

// Work bound by memory: fill a buffer far larger than the caches, then sum it.
std::uint64_t memoryTraffic(int passes)
{
    std::vector<std::uint64_t> buffer((64u << 20) / sizeof(std::uint64_t));
    std::uint64_t sum = 0;
    for (int p = 0; p < passes; ++p) {
        std::fill(buffer.begin(), buffer.end(), std::uint64_t(p));
        for (std::uint64_t v : buffer)
            sum += v;
    }
    return sum;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5, pages = 200;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            pages = std::max(2, std::atoi(argv[++i]));
        else
            path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: parallelbench [--rounds N] [--pages N] FILE.pdf\n");
        return 2;
    }
    {
        Locks locks;
        fz_context *ctx = newContext(&locks);
        fz_document *doc = openDocument(ctx, path);
        const int count = doc ? countPages(ctx, doc) : 0;
        fz_drop_document(ctx, doc);
        fz_drop_context(ctx);
        if (count <= 0) {
            std::fprintf(stderr, "parallelbench: cannot open %s\n", path);
            return 1;
        }
        pages = std::min(pages, count);
    }

    bool ok = true;
    auto oneThread = [&] {
        Locks locks;
        fz_context *ctx = newContext(&locks);
        ok &= renderPages(ctx, path, 0, 1, pages);
        fz_drop_context(ctx);
    };
    auto shared = [&] {
        Locks locks;
        fz_context *base = newContext(&locks);
        bool results[2] = {false, false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                fz_context *ctx = fz_clone_context(base);
                quiet(ctx);
                results[t] = renderPages(ctx, path, t, 2, pages);
                fz_drop_context(ctx);
            });
        for (std::thread &thread : threads)
            thread.join();
        ok &= results[0] && results[1];
        fz_drop_context(base);
    };
    auto independent = [&] {
        bool results[2] = {false, false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                Locks locks;
                fz_context *ctx = newContext(&locks);
                results[t] = renderPages(ctx, path, t, 2, pages);
                fz_drop_context(ctx);
            });
        for (std::thread &thread : threads)
            thread.join();
        ok &= results[0] && results[1];
    };
    auto processes = [&] {
        pid_t children[2];
        for (int t = 0; t < 2; ++t) {
            children[t] = fork();
            if (children[t] == 0) {
                Locks locks;
                fz_context *ctx = newContext(&locks);
                _exit(renderPages(ctx, path, t, 2, pages) ? 0 : 1);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            ok &= WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    };

    const std::pair<const char *, std::function<void()>> arrangements[] = {
        {"one_thread", oneThread}, {"shared", shared}, {"independent", independent}, {"processes", processes}};
    std::vector<std::vector<double>> times(std::size(arrangements));
    // Interleaved, so that a noisy minute on the machine spreads over all.
    for (int r = 0; r < rounds; ++r)
        for (std::size_t a = 0; a < std::size(arrangements); ++a)
            times[a].push_back(millisecondsOf(arrangements[a].second));
    if (!ok) {
        std::fprintf(stderr, "parallelbench: some pages failed\n");
        return 1;
    }
    const double alone = median(times[0]);
    std::printf("pages %d, rounds %d, median wall time\n", pages, rounds);
    for (std::size_t a = 0; a < std::size(arrangements); ++a)
        std::printf("%-12s %7.0f ms  %.2fx\n", arrangements[a].first, median(times[a]), alone / median(times[a]));

    // The machine without the engine: the same total work by one thread,
    // then halved over two.
    std::atomic<std::uint64_t> sink{0};
    const std::pair<const char *, std::function<void(int)>> kinds[] = {
        {"arithmetic", [&](int parts) { sink += arithmetic((std::uint64_t(1) << 29) / parts); }},
        {"memory", [&](int parts) { sink += memoryTraffic(32 / parts); }}};
    for (const auto &kind : kinds) {
        const std::function<void(int)> &work = kind.second;
        std::vector<double> one, two;
        for (int r = 0; r < rounds; ++r) {
            one.push_back(millisecondsOf([&] { work(1); }));
            two.push_back(millisecondsOf([&] {
                std::thread other([&] { work(2); });
                work(2);
                other.join();
            }));
        }
        std::printf("%-12s %7.0f ms one thread, %7.0f ms two threads  %.2fx\n", kind.first, median(one), median(two),
                    median(one) / median(two));
    }
    return 0;
}

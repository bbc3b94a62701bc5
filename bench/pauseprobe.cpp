// What the machine does to threads that only sleep: one thread per core,
// pinned to it and, when allowed, at real-time priority, wakes every
// millisecond and logs every gap between two wake-ups longer than the
// threshold. A real-time thread pinned to a core is woken ahead of every
// ordinary thread, so a long gap there means the core itself did not run (the
// host took it away), whatever the programs on the machine were doing.
//
//   pauseprobe [--seconds N] [--threshold MS]
//
// Run it beside the scroll bench: both print their gaps as CLOCK_MONOTONIC
// times, so a GUI stall can be matched with a pause of the cores.

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Gap
{
    int cpu;
    double start; // seconds, CLOCK_MONOTONIC
    double ms;
};

std::atomic<bool> g_stop{false};

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void onSignal(int) { g_stop = true; }

} // namespace

int main(int argc, char **argv)
{
    double seconds = 0; // until interrupted
    double thresholdMs = 12;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threshold"))
            thresholdMs = std::atof(argv[i + 1]);
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    const int cpus = int(sysconf(_SC_NPROCESSORS_ONLN));
    std::mutex lock;
    std::vector<Gap> gaps;
    std::atomic<int> realtime{0};
    std::vector<std::thread> threads;
    const double started = now();
    for (int cpu = 0; cpu < cpus; ++cpu) {
        threads.emplace_back([&, cpu] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            sched_param param{};
            param.sched_priority = 1;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
                ++realtime;
            double last = now();
            while (!g_stop && (seconds <= 0 || last - started < seconds)) {
                const timespec ms{0, 1000000};
                clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr);
                const double t = now();
                const double gap = (t - last) * 1000;
                if (gap > thresholdMs) {
                    std::lock_guard<std::mutex> guard(lock);
                    gaps.push_back({cpu, last, gap});
                }
                last = t;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();

    std::sort(gaps.begin(), gaps.end(), [](const Gap &a, const Gap &b) { return a.start < b.start; });
    std::printf("cores %d, real-time threads %d, %.0f s, gaps over %.0f ms: %zu\n", cpus, realtime.load(),
                now() - started, thresholdMs, gaps.size());
    for (const Gap &g : gaps)
        std::printf("gap cpu%d at %.3f %.1f ms\n", g.cpu, g.start, g.ms);
    // Gaps on every core at once: the whole machine was away.
    int together = 0;
    double longestTogether = 0;
    for (size_t i = 0; i < gaps.size(); ++i) {
        std::vector<bool> seen(cpus, false);
        double from = gaps[i].start, to = gaps[i].start + gaps[i].ms / 1000;
        for (size_t j = i; j < gaps.size() && gaps[j].start < to; ++j) {
            seen[gaps[j].cpu] = true;
            from = std::max(from, gaps[j].start);
            to = std::min(to, gaps[j].start + gaps[j].ms / 1000);
        }
        if (std::all_of(seen.begin(), seen.end(), [](bool b) { return b; })) {
            ++together;
            longestTogether = std::max(longestTogether, (to - from) * 1000);
        }
    }
    std::printf("gaps on all cores at once: %d, longest overlap %.1f ms\n", together, longestTogether);
    return 0;
}

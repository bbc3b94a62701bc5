#ifndef QPDF_SESSION_SCHEDULER_P_H
#define QPDF_SESSION_SCHEDULER_P_H

// Private to the scheduler: the state its face (scheduler.cpp), its workers
// (workerloop.cpp) and its watchdog (watchdog.cpp) share, all of it guarded
// by one mutex. The workers hold it too, so that a worker given up on can
// end on its own after the scheduler has gone.

#include "scheduler.h"

#include "worksignal.h"

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace qpdf::session {

struct Scheduler::State : std::enable_shared_from_this<State>
{
    using Clock = std::chrono::steady_clock;
    using PageRef = std::pair<DocumentId, int>;

    struct Entry
    {
        Job job;
        std::shared_ptr<engine::Cookie> cookie;
    };
    struct Running
    {
        Job job;
        std::shared_ptr<engine::Cookie> cookie;
        int slot = -1;
        double cpuStart = 0;
        Clock::time_point started;
        bool timedOut = false;
        bool killed = false;         // its helper was ended
        bool silent = false;         // ... for not answering while hardly working
        Clock::time_point stoppedAt; // set when a timed-out job is stopped
    };
    struct Slot
    {
        std::shared_ptr<Worker> worker;
        bool abandoned = false;
        bool ended = false;
    };

    WorkerFactory makeWorker;
    Deliver deliver;
    std::function<void(DocumentId, int)> pageTimedOut;
    std::function<void()> idle;
    int workerTarget = 1;

    // One wake signal per worker: a wake meant for the worker that holds a
    // page cannot be taken by another that finds nothing for itself and goes
    // back to sleep (one shared signal lost such wakes, and the page's jobs
    // waited for ever).
    class Wakes
    {
    public:
        WorkSignal &add()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_signals.emplace_back();
        }
        WorkSignal &at(int slot)
        {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_signals[std::size_t(slot)];
        }
        void notifyAll()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (WorkSignal &signal : m_signals)
                signal.notifyOne();
        }
        void notifyOne()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (WorkSignal &signal : m_signals)
                if (signal.hasWaiters()) {
                    signal.notifyOne();
                    return;
                }
        }

    private:
        std::mutex m_lock;
        std::deque<WorkSignal> m_signals; // never moved once made
    };

    mutable std::mutex mutex;
    Wakes wake;
    std::condition_variable watchdogWake;
    std::condition_variable ended;
    std::deque<Entry> queue;
    std::vector<Running> running;
    std::vector<Slot> workerSlots;
    std::vector<QImage> discarded;
    std::multiset<std::pair<render::TileKey, int>> delivering;
    std::set<PageRef> timedOut;
    double timeLimit = 0;
    bool started = false;
    bool stopping = false;
    bool paused = false;
    int workerLimit = 0;
    int replacements = 0;
    bool memoryToRelease = false;
    bool pagesFollowWorkers = false;
    // The slots that hold each page's recording: the one that did its last
    // job, and one that recorded it beside (Job::beside).
    std::map<PageRef, std::vector<int>> pageOwners;
    DocumentId sizesDocument = 0;
    bool viewAsked = false;
    bool sizesHeld = false;
    Clock::time_point sizesHoldUntil;
    std::thread watchdog;

    // Jobs that record or draw a page: one of them taking too long marks the page.
    static bool recordsPage(JobKind kind);
    // Whether the job the worker in `slot` has just started has the machine
    // to itself: nothing else runs, and no other worker could start what waits.
    bool aloneLocked(int slot) const;

    // Starts the workers and the watchdog, once.
    void startLocked();
    void startWorkerLocked();
    // A page another worker has recorded waits for that worker rather than
    // being recorded a second time, unless that worker is gone.
    bool heldForOwnerLocked(const Job &job, int slot) const;
    bool ownsLocked(const PageRef &page, int slot) const;
    // The worker in `slot` holds `page`'s recording from now on: alone, or
    // `beside` the page's other holders.
    void holdPageLocked(const PageRef &page, int slot, bool beside);
    // Queues a job in its place among the others.
    void enqueueLocked(Entry entry);
    void releaseSizesLocked();
    bool startableLocked(const Entry &entry) const;
    // Whether a worker (the one in `slot`, or any) has a job it may start.
    bool runnableLocked(int slot = -1);
    void waitForWorkLocked(std::unique_lock<std::mutex> &lock, int slot);
    // A worker thread's loop.
    void work(int slot);
    // Stops work that has taken too long, so that one hostile page can hold
    // neither a worker nor the document for ever, and gives up workers that
    // do not come back from it.
    void watch();
};

} // namespace qpdf::session

#endif

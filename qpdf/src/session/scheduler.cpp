#include "scheduler.h"

#include "../platform/platform.h"
#include "../render/worksignal.h"
#include "../tuning.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace qpdf::session {
namespace {

using Clock = std::chrono::steady_clock;
using PageRef = std::pair<DocumentId, int>;

// Jobs that record or draw a page: one of them taking too long marks the page.
bool recordsPage(JobKind kind)
{
    switch (kind) {
    case JobKind::Record:
    case JobKind::Tile:
    case JobKind::Text:
    case JobKind::Search:
    case JobKind::PrintBand: return true;
    default: return false;
    }
}

// Lower first: opening, then what the view shows, then what lays it out,
// then what the pointer and panels need, then background work.
int rank(const Job &job)
{
    switch (job.kind) {
    case JobKind::Open:
    case JobKind::Unlock: return 0;
    case JobKind::Record: return 1;
    case JobKind::Tile: return job.client == ViewClient ? 1 : job.client == PresentationClient ? 4 : 5;
    case JobKind::Sizes: return 2;
    case JobKind::Text: return job.client == kReadAhead ? 6 : 3;
    case JobKind::Links:
    case JobKind::Outline:
    case JobKind::Labels: return 3;
    case JobKind::Search: return 6;
    case JobKind::PrintBand:
    case JobKind::WritePdf: return 7;
    }
    return 7;
}

// A job of many pages may take as long as that many jobs of one.
int pagesOf(const Job &job) { return job.kind == JobKind::WritePdf ? std::max(1, int(job.pages.size())) : 1; }

Result resultFor(const Job &job, engine::RenderStatus status)
{
    Result r;
    r.job = job.id;
    r.kind = job.kind;
    r.document = job.document;
    r.page = job.page;
    r.client = job.client;
    r.key = job.key;
    r.search = job.search;
    r.order = job.order;
    r.status = status;
    if (job.kind == JobKind::Open && status == engine::RenderStatus::TimedOut)
        r.open.error = engine::OpenError::TimedOut;
    return r;
}

} // namespace

struct Scheduler::State : std::enable_shared_from_this<State>
{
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
        render::WorkSignal &add()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_signals.emplace_back();
        }
        render::WorkSignal &at(int slot)
        {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_signals[std::size_t(slot)];
        }
        void notifyAll()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (render::WorkSignal &signal : m_signals)
                signal.notifyOne();
        }
        void notifyOne()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (render::WorkSignal &signal : m_signals)
                if (signal.hasWaiters()) {
                    signal.notifyOne();
                    return;
                }
        }

    private:
        std::mutex m_lock;
        std::deque<render::WorkSignal> m_signals; // never moved once made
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
    std::map<PageRef, int> pageOwners; // the slot that did each page's last job
    DocumentId sizesDocument = 0;
    bool viewAsked = false;
    bool sizesHeld = false;
    Clock::time_point sizesHoldUntil;
    std::thread watchdog;

    void startLocked()
    {
        if (started || stopping)
            return;
        started = true;
        for (int i = 0; i < workerTarget; ++i)
            startWorkerLocked();
        watchdog = std::thread([this] { watch(); });
    }

    void startWorkerLocked()
    {
        const int slot = int(workerSlots.size());
        workerSlots.emplace_back();
        wake.add();
        workerSlots.back().worker = makeWorker();
        std::shared_ptr<State> self = shared_from_this();
        if (!workerSlots.back().worker
            || !platform::startThread(tuning::kEngineStackBytes, [self, slot] { self->work(slot); }))
            workerSlots.back().ended = true;
    }

    // A page another worker has recorded waits for that worker rather than
    // being recorded a second time, unless that worker is gone.
    bool heldForOwnerLocked(const Job &job, int slot) const
    {
        if (!pagesFollowWorkers || !recordsPage(job.kind))
            return false;
        auto owner = pageOwners.find({job.document, job.page});
        if (owner == pageOwners.end() || owner->second == slot)
            return false;
        const Slot &other = workerSlots[std::size_t(owner->second)];
        return !other.abandoned && !other.ended;
    }

    void enqueueLocked(Entry entry)
    {
        const int r = rank(entry.job);
        // Of the page texts wanted, the latest asked for are read first: they
        // are what the reader is pointing at now.
        const bool newestFirst = entry.job.kind == JobKind::Text;
        auto at = std::find_if(queue.begin(), queue.end(), [&](const Entry &e) {
            return newestFirst ? rank(e.job) >= r : rank(e.job) > r;
        });
        queue.insert(at, std::move(entry));
    }

    void releaseSizesLocked()
    {
        if (!sizesHeld)
            return;
        if (Clock::now() < sizesHoldUntil) {
            // Only the view's first screen holds them, not thumbnails or slides.
            if (!viewAsked)
                return;
            const auto viewTile = [this](const Job &job) {
                return job.kind == JobKind::Tile && job.client == ViewClient && job.document == sizesDocument;
            };
            for (const Entry &e : queue)
                if (viewTile(e.job))
                    return;
            for (const Running &r : running)
                if (viewTile(r.job))
                    return;
        }
        sizesHeld = false;
    }

    bool startableLocked(const Entry &entry) const
    {
        const bool opening = entry.job.kind == JobKind::Open || entry.job.kind == JobKind::Unlock;
        if (paused && !opening)
            return false;
        if (entry.job.kind == JobKind::Sizes && sizesHeld && entry.job.document == sizesDocument)
            return false;
        if (entry.job.urgent)
            return true;
        // A stopped urgent job holds nobody up, even while it waits for a
        // recording to finish.
        for (const Running &r : running)
            if (r.job.urgent && !r.cookie->isCancelled())
                return false;
        return true;
    }

    bool runnableLocked(int slot = -1)
    {
        if (workerLimit > 0 && int(running.size()) >= workerLimit)
            return false;
        releaseSizesLocked();
        for (const Entry &e : queue)
            if (startableLocked(e) && (slot < 0 || !heldForOwnerLocked(e.job, slot)))
                return true;
        return false;
    }

    void waitForWorkLocked(std::unique_lock<std::mutex> &lock, int slot)
    {
        render::WorkSignal &signal = wake.at(slot);
        if (sizesHeld && !queue.empty()) {
            signal.waitUntil(lock, sizesHoldUntil);
            return;
        }
        if (!memoryToRelease || !running.empty() || !idle) {
            signal.wait(lock);
            return;
        }
        // Memory freed while working stays with each thread's allocator;
        // once the reader has stopped for a moment, it goes back.
        if (!signal.waitFor(lock, tuning::kIdleBeforeRelease) && memoryToRelease && running.empty() && !runnableLocked()) {
            memoryToRelease = false;
            lock.unlock();
            idle();
            lock.lock();
        }
    }

    void work(int slot)
    {
        platform::setBatchScheduling();
        std::shared_ptr<Worker> worker;
        {
            std::lock_guard<std::mutex> guard(mutex);
            worker = workerSlots[std::size_t(slot)].worker;
        }
        worker->prepare();
        for (;;) {
            Entry entry;
            {
                std::unique_lock<std::mutex> lock(mutex);
                while (!stopping && !workerSlots[std::size_t(slot)].abandoned && discarded.empty() && !runnableLocked(slot))
                    waitForWorkLocked(lock, slot);
                if (stopping || workerSlots[std::size_t(slot)].abandoned)
                    break;
                if (!discarded.empty()) {
                    std::vector<QImage> images;
                    images.swap(discarded);
                    lock.unlock();
                    images.clear();
                    continue;
                }
                auto next = std::find_if(queue.begin(), queue.end(), [&](const Entry &e) {
                    return startableLocked(e) && !heldForOwnerLocked(e.job, slot);
                });
                if (next == queue.end())
                    continue; // only pages another worker has and is busy with

                entry = std::move(*next);
                queue.erase(next);
                if (recordsPage(entry.job.kind) && timedOut.count({entry.job.document, entry.job.page})) {
                    lock.unlock();
                    deliver(resultFor(entry.job, engine::RenderStatus::TimedOut));
                    continue;
                }
                Running run;
                run.job = entry.job;
                run.cookie = entry.cookie;
                run.slot = slot;
                run.cpuStart = worker->cpuSeconds();
                run.started = Clock::now();
                running.push_back(std::move(run));
                if (recordsPage(entry.job.kind))
                    pageOwners[{entry.job.document, entry.job.page}] = slot;
            }
            if (timeLimit > 0)
                watchdogWake.notify_one();
            Result result = worker->run(entry.job, entry.cookie.get());
            result.worker = slot;
            {
                std::lock_guard<std::mutex> guard(mutex);
                auto it = std::find_if(running.begin(), running.end(), [slot](const Running &r) { return r.slot == slot; });
                const bool reported = it == running.end(); // given up on, and answered for
                const bool stopped = !reported && it->timedOut;
                const bool silent = !reported && it->silent;
                if (!reported)
                    running.erase(it);
                memoryToRelease = true;
                if (reported || stopping || workerSlots[std::size_t(slot)].abandoned)
                    break;
                const PageRef page{entry.job.document, entry.job.page};
                if (result.lost) {
                    // Whatever the lost helper had recorded is gone with it.
                    for (auto owned = pageOwners.begin(); owned != pageOwners.end();)
                        owned = owned->second == slot ? pageOwners.erase(owned) : std::next(owned);
                    // A helper that died is tried once more with the same job;
                    // a page that takes helpers down twice has failed. A helper
                    // ended for not answering (stopped from outside, say) was
                    // not taken down by the page, nor was one that never
                    // started: that costs it no try, a few times over.
                    const bool retrySilent =
                        (silent || result.notStarted) && entry.job.silentLosses < tuning::kMaxSilentLosses;
                    if (!stopped && (entry.job.attempt == 0 || retrySilent) && !entry.cookie->isCancelled()) {
                        Entry again{entry.job, std::make_shared<engine::Cookie>()};
                        if (retrySilent)
                            ++again.job.silentLosses;
                        else
                            again.job.attempt = 1;
                        queue.push_front(std::move(again));
                        wake.notifyAll();
                        continue;
                    }
                    // No longer wanted: nothing failed that anyone waits for.
                    result.status = entry.cookie->isCancelled() ? engine::RenderStatus::Cancelled
                                    : stopped                  ? engine::RenderStatus::TimedOut
                                                               : engine::RenderStatus::Failed;
                }
                if (result.status != engine::RenderStatus::Ok && recordsPage(entry.job.kind) && timedOut.count(page))
                    result.status = engine::RenderStatus::TimedOut;
                if (result.kind == JobKind::Tile && result.status == engine::RenderStatus::Ok)
                    delivering.insert({result.key, result.client});
                if (entry.job.urgent || workerLimit > 0)
                    wake.notifyAll();
                if (sizesHeld) {
                    releaseSizesLocked();
                    if (!sizesHeld)
                        wake.notifyAll();
                }
            }
            deliver(std::move(result));
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            workerSlots[std::size_t(slot)].ended = true;
        }
        ended.notify_all();
    }

    // Stops work that has taken too long, so that one hostile page can hold
    // neither a worker nor the document for ever, and gives up workers that
    // do not come back from it.
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            const bool watching = !running.empty() && (timeLimit > 0 || std::any_of(running.begin(), running.end(), [](const Running &r) { return r.timedOut; }));
            if (watching)
                watchdogWake.wait_for(lock, tuning::kWatchdogPeriod);
            else
                watchdogWake.wait(lock);
            if (stopping)
                break;
            const Clock::time_point now = Clock::now();
            std::vector<PageRef> stopPages;
            std::vector<Result> reports;
            for (auto it = running.begin(); it != running.end();) {
                Running &run = *it;
                if (!run.timedOut && !run.killed && timeLimit > 0) {
                    const double limit = timeLimit * pagesOf(run.job);
                    const double cpu = workerSlots[std::size_t(run.slot)].worker->cpuSeconds() - run.cpuStart;
                    const double wall = std::chrono::duration<double>(now - run.started).count();
                    // Waiting that long while hardly working: what runs the
                    // job does not answer (a helper stopped or stuck). A
                    // helper is ended and the job tried again on a new one.
                    if (wall >= limit * tuning::kWallLimitFactor && cpu < wall * tuning::kIdleShare
                        && workerSlots[std::size_t(run.slot)].worker->kill()) {
                        run.killed = true;
                        run.silent = true;
                        ++it;
                        continue;
                    }
                    if (cpu >= limit || wall >= limit * tuning::kWallLimitFactor) {
                        run.timedOut = true;
                        run.stoppedAt = now;
                        run.cookie->cancel();
                        if (recordsPage(run.job.kind)) {
                            timedOut.insert({run.job.document, run.job.page});
                            stopPages.push_back({run.job.document, run.job.page});
                        }
                    }
                }
                if (run.timedOut && now - run.stoppedAt >= tuning::kStuckGrace && !run.killed) {
                    // The engine does not come back from it. A helper is
                    // killed, and its thread answers for the job; a thread
                    // of this process is given up: answer for the job, and
                    // let another worker take the slot's place.
                    if (workerSlots[std::size_t(run.slot)].worker->kill()) {
                        run.killed = true;
                        ++it;
                        continue;
                    }
                    workerSlots[std::size_t(run.slot)].abandoned = true;
                    reports.push_back(resultFor(run.job, engine::RenderStatus::TimedOut));
                    it = running.erase(it);
                    if (replacements < tuning::kMaxReplacements) {
                        ++replacements;
                        startWorkerLocked();
                    }
                    continue;
                }
                ++it;
            }
            if (stopPages.empty() && reports.empty())
                continue;
            lock.unlock();
            for (const PageRef &page : stopPages)
                if (pageTimedOut)
                    pageTimedOut(page.first, page.second);
            for (Result &report : reports)
                deliver(std::move(report));
            wake.notifyAll();
            lock.lock();
        }
    }
};

Scheduler::Scheduler(WorkerFactory workers, Deliver deliver, int count)
    : d(std::make_shared<State>())
{
    d->makeWorker = std::move(workers);
    d->deliver = std::move(deliver);
    d->workerTarget = count > 0 ? count : std::clamp(QThread::idealThreadCount(), 1, tuning::kMaxWorkers);
}

void Scheduler::setPagesFollowWorkers(bool follow)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->pagesFollowWorkers = follow;
}

Scheduler::~Scheduler()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->stopping = true;
    d->queue.clear();
    for (State::Running &run : d->running) {
        run.cookie->cancel();
        // A helper in the middle of a job is ended with the widget.
        d->workerSlots[std::size_t(run.slot)].worker->kill();
    }
    lock.unlock();
    d->wake.notifyAll();
    d->watchdogWake.notify_all();
    if (d->watchdog.joinable())
        d->watchdog.join();
    // Workers inside the engine are given a moment to see that they are
    // stopped; one that does not come back is left to end on its own, with
    // what it needs kept alive by the state it holds.
    lock.lock();
    d->ended.wait_for(lock, tuning::kShutdownGrace, [this] {
        return std::all_of(d->workerSlots.begin(), d->workerSlots.end(), [](const State::Slot &s) { return s.ended || s.abandoned; });
    });
    d->discarded.clear();
}

void Scheduler::setPageTimedOutHook(std::function<void(DocumentId, int)> hook)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->pageTimedOut = std::move(hook);
}

void Scheduler::setIdleHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->idle = std::move(hook);
}

void Scheduler::start()
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->startLocked();
}

void Scheduler::submit(const Job &job)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        if (d->stopping)
            return;
        d->startLocked();
        d->enqueueLocked({job, std::make_shared<engine::Cookie>()});
    }
    d->wake.notifyAll();
}

void Scheduler::requestTiles(int client, const QVector<Job> &wanted, int urgent)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        if (d->stopping)
            return;
        std::set<render::TileKey> wantedSet;
        for (const Job &job : wanted)
            wantedSet.insert(job.key);
        // Finished images on their way to the owner count as running.
        std::set<render::TileKey> running;
        for (const auto &[key, owner] : d->delivering)
            if (owner == client && wantedSet.count(key))
                running.insert(key);
        for (State::Running &run : d->running) {
            if (run.job.kind != JobKind::Tile || run.job.client != client)
                continue;
            if (wantedSet.count(run.job.key))
                running.insert(run.job.key);
            else
                run.cookie->cancel();
        }
        d->queue.erase(std::remove_if(d->queue.begin(), d->queue.end(),
                                      [client](const State::Entry &e) {
                                          return e.job.kind == JobKind::Tile && e.job.client == client;
                                      }),
                       d->queue.end());
        std::set<render::TileKey> queued;
        for (int i = 0; i < wanted.size(); ++i) {
            Job job = wanted[i];
            if (running.count(job.key) || !queued.insert(job.key).second)
                continue;
            job.kind = JobKind::Tile;
            job.client = client;
            job.page = job.key.page;
            job.document = job.key.document;
            job.urgent = i < urgent;
            d->enqueueLocked({job, std::make_shared<engine::Cookie>()});
        }
        if (client == ViewClient && !wanted.isEmpty())
            d->viewAsked = true;
        if (!wanted.isEmpty())
            d->startLocked();
        d->releaseSizesLocked();
    }
    d->wake.notifyAll();
}

void Scheduler::received(const Result &result)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    auto it = d->delivering.find({result.key, result.client});
    if (it != d->delivering.end())
        d->delivering.erase(it);
}

void Scheduler::cancel(const std::function<bool(const Job &)> &which)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->queue.erase(std::remove_if(d->queue.begin(), d->queue.end(),
                                  [&](const State::Entry &e) { return which(e.job); }),
                   d->queue.end());
    for (State::Running &run : d->running)
        if (which(run.job))
            run.cookie->cancel();
}

void Scheduler::forgetDocument(DocumentId document)
{
    cancel([document](const Job &job) { return job.document == document; });
    std::lock_guard<std::mutex> guard(d->mutex);
    for (auto it = d->timedOut.lower_bound({document, -1}); it != d->timedOut.end() && it->first == document;)
        it = d->timedOut.erase(it);
    for (auto it = d->pageOwners.lower_bound({document, -1}); it != d->pageOwners.end() && it->first.first == document;)
        it = d->pageOwners.erase(it);
}

void Scheduler::holdSizesFor(DocumentId document)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->sizesDocument = document;
    d->viewAsked = false;
    d->sizesHeld = true;
    d->sizesHoldUntil = Clock::now() + tuning::kSizesHoldLimit;
}

void Scheduler::setTimeLimit(double seconds)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->timeLimit = seconds;
    }
    d->watchdogWake.notify_one();
}

bool Scheduler::isTimedOut(DocumentId document, int page) const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    return d->timedOut.count({document, page}) > 0;
}

void Scheduler::retryPage(DocumentId document, int page)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->timedOut.erase({document, page});
}

void Scheduler::discard(std::vector<QImage> &&images)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        if (d->stopping || !d->started)
            return; // freed here: there are no workers to do it
        for (QImage &image : images)
            d->discarded.push_back(std::move(image));
    }
    d->wake.notifyOne();
}

int Scheduler::workerCount() const { return d->workerTarget; }

void Scheduler::setWorkerLimit(int workers)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->workerLimit = workers;
    }
    d->wake.notifyAll();
}

void Scheduler::setPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->paused = paused;
    }
    d->wake.notifyAll();
}

int Scheduler::pendingCount(JobKind kind) const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    int n = 0;
    for (const State::Entry &e : d->queue)
        n += e.job.kind == kind;
    for (const State::Running &r : d->running)
        n += r.job.kind == kind;
    return n;
}

int Scheduler::runningCount(JobKind kind) const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    return int(std::count_if(d->running.begin(), d->running.end(), [kind](const State::Running &r) { return r.job.kind == kind; }));
}

QVector<render::TileKey> Scheduler::queuedTiles(int client) const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    QVector<render::TileKey> keys;
    for (const State::Entry &e : d->queue)
        if (e.job.kind == JobKind::Tile && e.job.client == client)
            keys.append(e.job.key);
    return keys;
}

} // namespace qpdf::session

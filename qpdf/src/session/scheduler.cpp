// The scheduler's face: what its owner asks of it, each under the state's
// lock (see scheduler_p.h).

#include "scheduler_p.h"

#include "../tuning.h"

#include <QThread>

#include <algorithm>

namespace qpdf::session {

// The state is held by shared pointer so that wakers and workers can outlive the Scheduler; no
// thread is started here, only on start() or the first job.
Scheduler::Scheduler(WorkerFactory workers, Deliver deliver, int count)
    : d(std::make_shared<State>())
{
    d->makeWorker = std::move(workers);
    d->deliver = std::move(deliver);
    d->workerTarget = workersFor(count);
}

// A positive count is used as is; otherwise the core count, kept between 1 and kMaxWorkers.
int Scheduler::workersFor(int count)
{
    return count > 0 ? count : std::clamp(QThread::idealThreadCount(), 1, tuning::kMaxWorkers);
}

void Scheduler::setPagesFollowWorkers(bool follow)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->pagesFollowWorkers = follow;
}

// Stopping is marked and the queue cleared under the lock before anything is cancelled, so no new
// job is taken while running ones are being stopped.
Scheduler::~Scheduler()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->stopping = true;
    d->queue.clear();
    for (State::Running &run : d->running)
        run.cookie->cancel();
    // Every helper is ended with the widget, busy or not, so that no worker
    // is held by one (a job, a message, a helper that is starting).
    for (State::Slot &slot : d->workerSlots)
        if (slot.worker)
            slot.worker->kill();
    // The lock is released before notifying and before joining the watchdog, so it is not held
    // while waiting on another thread.
    lock.unlock();
    d->wake.notifyAll();
    d->watchdogWake.notify_all();
    if (d->watchdog.joinable())
        d->watchdog.join();
    // Workers inside the engine are given a moment to see that they are
    // stopped; one that does not come back is left to end on its own, with
    // what it needs kept alive by the state it holds.
    lock.lock();
    // Waits at most kShutdownGrace; a slot counts once it has ended or been abandoned, and the
    // destructor goes on either way.
    d->ended.wait_for(lock, tuning::kShutdownGrace, [this] {
        return std::all_of(d->workerSlots.begin(), d->workerSlots.end(), [](const State::Slot &s) { return s.ended || s.abandoned; });
    });
    // Images still waiting for a worker are freed here, on the destroying thread.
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

std::function<void()> Scheduler::waker() const
{
    // Only a weak pointer is captured, so a waker called after the scheduler is gone finds no
    // state and does nothing.
    return [state = std::weak_ptr<State>(d)] {
        if (const std::shared_ptr<State> s = state.lock()) {
            // Under the lock that a worker checks its messages with, so that
            // one about to sleep sees them or is woken.
            std::lock_guard<std::mutex> guard(s->mutex);
            s->wake.notifyAll();
        }
    };
}

void Scheduler::submit(const Job &job)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        // Jobs arriving during shutdown are dropped without a trace.
        if (d->stopping)
            return;
        d->startLocked();
        d->enqueueLocked({job, std::make_shared<engine::Cookie>()});
    }
    // Notified after the lock is released, so woken workers do not block on it straight away.
    d->wake.notifyAll();
}

// Replaces the client's tile request: unwanted running tiles are cancelled, all its queued tiles
// are dropped, and the wanted ones are queued again in the new order, skipping those already
// running or being delivered.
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
        for (const render::TileKey &key : wantedSet)
            if (d->delivering.count({key, client}))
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
            // queued.insert(...).second is false for a repeated key, so a tile listed twice is
            // queued once.
            if (running.count(job.key) || !queued.insert(job.key).second)
                continue;
            job.kind = JobKind::Tile;
            job.client = client;
            job.page = job.key.page;
            job.document = job.key.document;
            // Urgency follows the position in wanted, skipped entries included: with urgent 2,
            // only wanted[0] and wanted[1] can be urgent.
            job.urgent = i < urgent;
            d->enqueueLocked({job, std::make_shared<engine::Cookie>()});
        }
        if (client == ViewClient && !wanted.isEmpty())
            d->viewAsked = true;
        // Workers are started only when something is wanted; an empty request just clears the
        // client's queue.
        if (!wanted.isEmpty())
            d->startLocked();
        d->releaseSizesLocked();
    }
    d->wake.notifyAll();
}

// Removes one delivering entry for the tile and client, after which a new request may queue that
// tile again.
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

// cancel() takes the lock itself, so it is called before the guard; locking first would deadlock
// on the non-recursive mutex.
void Scheduler::forgetDocument(DocumentId document)
{
    cancel([document](const Job &job) { return job.document == document; });
    std::lock_guard<std::mutex> guard(d->mutex);
    // Both containers are ordered by document first, so the document's entries form one run
    // starting at its lowest page key.
    for (auto it = d->timedOut.lower_bound({document, -1}); it != d->timedOut.end() && it->first == document;)
        it = d->timedOut.erase(it);
    for (auto it = d->pageOwners.lower_bound({document, -1}); it != d->pageOwners.end() && it->first.first == document;)
        it = d->pageOwners.erase(it);
    // Images of it on their way to a receiver that will drop them.
    for (auto it = d->delivering.begin(); it != d->delivering.end();)
        it = it->first.document == document ? d->delivering.erase(it) : std::next(it);
}

void Scheduler::holdEverywhere(DocumentId document, int page)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    // A hold is placed for each slot up to workerTarget.
    for (int slot = 0; slot < d->workerTarget; ++slot)
        d->holdPageLocked({document, page}, slot, true);
}

void Scheduler::holdSizesFor(DocumentId document)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    d->sizesDocument = document;
    d->viewAsked = false;
    d->sizesHeld = true;
    // The hold ends by this deadline at the latest; viewAsked is reset so the view's next tile
    // request for the document counts afresh.
    d->sizesHoldUntil = State::Clock::now() + tuning::kSizesHoldLimit;
}

void Scheduler::setTimeLimit(double seconds)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->timeLimit = seconds;
    }
    // The watchdog is woken so it picks up the new limit at once.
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
        // Moved into the shared list so that a worker frees them, on its own thread.
        for (QImage &image : images)
            d->discarded.push_back(std::move(image));
    }
    // One worker is enough to free them.
    d->wake.notifyOne();
}

int Scheduler::workerCount() const { return d->workerTarget; }

void Scheduler::setWorkerLimit(int workers)
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->workerLimit = workers;
    }
    // All workers are woken so that each rechecks the limit before taking work.
    d->wake.notifyAll();
}

int Scheduler::workerLimit() const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    return d->workerLimit;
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

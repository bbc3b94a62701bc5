// The scheduler's queue and its workers: the order jobs are started in, which
// worker may take which, and the loop each worker thread runs.

#include "scheduler_p.h"

#include "../platform/platform.h"
#include "../tuning.h"

#include <algorithm>

namespace qpdf::session {
namespace {

// Lower first: opening, then what the view shows, then what lays it out,
// then what the pointer and panels need, then background work.
int rank(const Job &job)
{
    switch (job.kind) {
    case JobKind::Open:
    case JobKind::Unlock: return 0;
    case JobKind::Record: return 1;
    case JobKind::Tile:
        // A link's preview is for the pointer, beside what the panels need.
        if (job.client == PreviewClient)
            return 3;
        return job.client == ViewClient ? 1 : job.client == PresentationClient ? 4 : 5;
    case JobKind::Sizes: return 2;
    case JobKind::Text: return job.client == kReadAhead ? 6 : 3;
    case JobKind::Links:
    case JobKind::Outline:
    case JobKind::Labels:
    case JobKind::Properties: return 3;
    // A search's pages go behind the view's work; matches read again for
    // the reader waiting on them do not.
    case JobKind::Search: return job.client == kReadAhead ? 6 : 3;
    case JobKind::PrintBand:
    case JobKind::WritePdf: return 7;
    // Comments are read behind what is shown and laid out.
    case JobKind::Comments: return 6;
    }
    return 7;
}

} // namespace

bool Scheduler::State::recordsPage(JobKind kind)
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

void Scheduler::State::startLocked()
{
    if (started || stopping)
        return;
    started = true;
    for (int i = 0; i < workerTarget; ++i)
        startWorkerLocked();
    watchdog = std::thread([this] { watch(); });
}

void Scheduler::State::startWorkerLocked()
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

bool Scheduler::State::ownsLocked(const PageRef &page, int slot) const
{
    auto owners = pageOwners.find(page);
    return owners != pageOwners.end() && std::find(owners->second.begin(), owners->second.end(), slot) != owners->second.end();
}

bool Scheduler::State::heldForOwnerLocked(const Job &job, int slot) const
{
    if (!pagesFollowWorkers || !recordsPage(job.kind) || job.beside)
        return false;
    const PageRef page{job.document, job.page};
    auto owners = pageOwners.find(page);
    if (owners == pageOwners.end() || ownsLocked(page, slot))
        return false;
    return std::any_of(owners->second.begin(), owners->second.end(), [this](int owner) {
        const Slot &other = workerSlots[std::size_t(owner)];
        return !other.abandoned && !other.ended;
    });
}

void Scheduler::State::holdPageLocked(const PageRef &page, int slot, bool beside)
{
    if (ownsLocked(page, slot))
        return;
    // A worker that takes a page over from one that is gone, or takes an
    // unheld one, is its only holder; one that records it beside is another.
    std::vector<int> &owners = pageOwners[page];
    if (!beside)
        owners.clear();
    owners.push_back(slot);
}

void Scheduler::State::enqueueLocked(Entry entry)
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

void Scheduler::State::releaseSizesLocked()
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

bool Scheduler::State::startableLocked(const Entry &entry) const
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

bool Scheduler::State::runnableLocked(int slot)
{
    if (workerLimit > 0 && int(running.size()) >= workerLimit)
        return false;
    releaseSizesLocked();
    for (const Entry &e : queue)
        if (startableLocked(e) && (slot < 0 || !heldForOwnerLocked(e.job, slot)))
            return true;
    return false;
}

void Scheduler::State::waitForWorkLocked(std::unique_lock<std::mutex> &lock, int slot)
{
    WorkSignal &signal = wake.at(slot);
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

bool Scheduler::State::aloneLocked(int slot) const
{
    if (workerTarget < 2 || running.size() != 1)
        return false;
    // What waits is either held back by the job now running, or for a page
    // this worker holds: no other worker could take it meanwhile.
    for (const Entry &e : queue) {
        if (!startableLocked(e))
            continue;
        if (!pagesFollowWorkers || !recordsPage(e.job.kind))
            return false;
        auto owners = pageOwners.find({e.job.document, e.job.page});
        if (owners == pageOwners.end() || owners->second.size() != 1 || owners->second.front() != slot)
            return false;
    }
    return true;
}

void Scheduler::State::work(int slot)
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
            while (!stopping && !workerSlots[std::size_t(slot)].abandoned && discarded.empty()
                   && !worker->hasMessages() && !runnableLocked(slot))
                waitForWorkLocked(lock, slot);
            if (stopping || workerSlots[std::size_t(slot)].abandoned)
                break;
            // Messages for a helper go out between its jobs, by this thread
            // alone, and first: they are small, and the helper reads them now.
            if (worker->hasMessages()) {
                lock.unlock();
                worker->sendMessages();
                continue;
            }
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
                deliver(answerTo(entry.job, engine::RenderStatus::TimedOut));
                continue;
            }
            // Recording beside a page's holder is worth nothing to the
            // holder itself.
            if (entry.job.beside && (!pagesFollowWorkers || ownsLocked({entry.job.document, entry.job.page}, slot))) {
                lock.unlock();
                deliver(answerTo(entry.job, engine::RenderStatus::Cancelled));
                continue;
            }
            Running run;
            run.job = entry.job;
            run.cookie = entry.cookie;
            run.slot = slot;
            run.cpuStart = worker->cpuSeconds();
            run.started = Clock::now();
            running.push_back(std::move(run));
            if (recordsPage(entry.job.kind) && pagesFollowWorkers)
                holdPageLocked({entry.job.document, entry.job.page}, slot, entry.job.beside);
            entry.job.spread = aloneLocked(slot);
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
                for (auto owned = pageOwners.begin(); owned != pageOwners.end();) {
                    std::vector<int> &owners = owned->second;
                    owners.erase(std::remove(owners.begin(), owners.end(), slot), owners.end());
                    owned = owners.empty() ? pageOwners.erase(owned) : std::next(owned);
                }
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
            // A document's first page shown is recorded where the document
            // was just opened: another helper would have to read the file first.
            if ((result.kind == JobKind::Open || result.kind == JobKind::Unlock)
                && result.status == engine::RenderStatus::Ok && pagesFollowWorkers)
                holdPageLocked({result.document, std::max(entry.job.page, 0)}, slot, true);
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

} // namespace qpdf::session

// The scheduler's watchdog: a thread of its own that stops jobs that have
// used too much processor time, ends helpers that do not answer, and gives up
// workers that do not come back from a stopped job.

#include "scheduler_p.h"

#include "../tuning.h"

#include <algorithm>

namespace qpdf::session {
namespace {

// A job of many pages may take as long as that many jobs of one.
int pagesOf(const Job &job) { return job.kind == JobKind::WritePdf ? std::max(1, int(job.pages.size())) : 1; }

} // namespace

void Scheduler::State::watch()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const bool watching = !running.empty() && (timeLimit > 0 || std::any_of(running.begin(), running.end(), [](const Running &r) { return r.timedOut; }));
        // Between jobs too, now and then: what runs them may work while it
        // has nothing to do (a helper spinning on a document's behalf).
        watchdogWake.wait_for(lock, watching ? tuning::kWatchdogPeriod : tuning::kIdleWatchPeriod);
        if (stopping)
            break;
        const Clock::time_point now = Clock::now();
        for (std::size_t slot = 0; slot < workerSlots.size(); ++slot) {
            const Slot &s = workerSlots[slot];
            const bool busy = std::any_of(running.begin(), running.end(), [slot](const Running &r) { return r.slot == int(slot); });
            if (s.worker && !s.abandoned && !s.ended && !busy && s.worker->spinsWhileIdle())
                s.worker->condemn();
        }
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
                reports.push_back(answerTo(run.job, engine::RenderStatus::TimedOut));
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

} // namespace qpdf::session

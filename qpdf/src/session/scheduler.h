#ifndef QPDF_SESSION_SCHEDULER_H
#define QPDF_SESSION_SCHEDULER_H

#include "jobs.h"

#include <QVector>

#include <functional>
#include <memory>
#include <vector>

namespace qpdf::session {

// Runs jobs on a pool of worker threads (one per core), most important
// first, and hands each result to `deliver` on the worker that made it.
// Jobs no longer wanted are dropped from the queue or stopped while they
// run. A watchdog stops a job that has used too much of its worker's
// processor time; a worker that does not come back from a stopped job is
// given up (its result is reported for it) and replaced, so that neither a
// page nor closing ever waits for the engine.
//
// The workers start with the first job and sleep, without waking, while
// there is nothing to do.
class Scheduler
{
public:
    // What does the jobs of one worker thread: the engine in this process,
    // or a helper process the thread talks to.
    class Worker
    {
    public:
        virtual ~Worker() = default;
        // Runs a job, on the worker thread, until it is done or `cookie`
        // stops it. A result marked `lost` says that whatever ran it is gone.
        virtual Result run(const Job &job, engine::Cookie *cookie) = 0;
        // Processor time used by whatever runs the jobs; read by the watchdog.
        virtual double cpuSeconds() const = 0;
        // Ends a job that does not stop: true when run() then returns at
        // once (a helper is killed), false when the thread must be given up.
        virtual bool kill() = 0;
        // Called once on the worker thread before its first job: a helper is
        // started here, while the window is still being made.
        virtual void prepare() {}
        // Messages wait to be sent by the worker thread (read under the
        // scheduler's lock: answers at once), and sending them, on it.
        virtual bool hasMessages() const { return false; }
        virtual void sendMessages() {}
        // Whatever runs the jobs works while it has none (a helper that
        // spins between jobs), and ending it for that: it is replaced before
        // the next job. Both from any thread, at once.
        virtual bool spinsWhileIdle() const { return false; }
        virtual void condemn() {}
    };
    using WorkerFactory = std::function<std::unique_ptr<Worker>()>;
    using Deliver = std::function<void(Result &&)>;

    // workers <= 0: one per core.
    Scheduler(WorkerFactory workers, Deliver deliver, int count = 0);
    // The workers a scheduler asked for this many runs.
    static int workersFor(int count);
    // Stops all work; waits a moment for the workers, and gives up those
    // that do not come back.
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Called on the watchdog's thread when a page has taken too long, so
    // that its recording under way can be stopped.
    void setPageTimedOutHook(std::function<void(DocumentId, int)> hook);
    // Called on a worker once the workers have been idle for a moment.
    void setIdleHook(std::function<void()> hook);

    // Starts the workers now rather than with the first job.
    void start();
    // Wakes every worker to look at its messages; from any thread, and
    // usable after the scheduler has gone (it then does nothing).
    std::function<void()> waker() const;
    // Queues a job in its place among the others.
    void submit(const Job &job);
    // The images a client wants now, most urgent first; replaces the
    // client's earlier request. The first `urgent` are needed on screen now:
    // while one of them is being made, no worker starts anything else.
    void requestTiles(int client, const QVector<Job> &wanted, int urgent);
    // A tile result has reached its receiver (until then a request for the
    // same tile is not queued again).
    void received(const Result &result);
    // Drops the queued jobs `which` accepts and stops the running ones.
    void cancel(const std::function<bool(const Job &)> &which);
    // Everything of a document stops; its pages' timeouts are forgotten.
    void forgetDocument(DocumentId document);

    // Jobs for a page go to the worker that did the page's last job while it
    // is free to take them (each helper process keeps its own recordings).
    void setPagesFollowWorkers(bool follow);

    // Page sizes of `document` wait while the view's first screen of it is
    // being rendered, for at most a moment.
    void holdSizesFor(DocumentId document);
    // Every worker has `page` recorded already (its helper did it ahead):
    // the page's jobs may go to any of them.
    void holdEverywhere(DocumentId document, int page);

    // Processor time a job may take; zero or less: no limit.
    void setTimeLimit(double seconds);
    bool isTimedOut(DocumentId document, int page) const;
    // A page that took too long may be tried again.
    void retryPage(DocumentId document, int page);

    // Frees images on a worker: an image made on a worker is freed fastest
    // there (see Session::discard).
    void discard(std::vector<QImage> &&images);

    int workerCount() const;
    // At most this many workers busy at once; zero or less: all of them.
    void setWorkerLimit(int workers);
    int workerLimit() const;
    // Stops handing out work other than opening documents (running work
    // finishes); for tests.
    void setPaused(bool paused);
    // Jobs of this kind queued or running, and running.
    int pendingCount(JobKind kind) const;
    int runningCount(JobKind kind) const;
    // The images queued for a client, in the order they will be made.
    QVector<render::TileKey> queuedTiles(int client) const;

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace qpdf::session

#endif

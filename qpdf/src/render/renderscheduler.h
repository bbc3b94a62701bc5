#ifndef QPDF_RENDER_RENDERSCHEDULER_H
#define QPDF_RENDER_RENDERSCHEDULER_H

#include "../engine/engine.h"
#include "tilecache.h"
#include "tilekey.h"
#include "worksignal.h"

#include <QImage>
#include <QObject>
#include <QThread>
#include <QSizeF>
#include <QVector>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qpdf::render {

// Reads the processor time of one worker thread, from any thread.
struct WorkerClock
{
    long long id = -1;
    static WorkerClock current();
    double seconds() const;
};

// Renders page images on a pool of worker threads and hands them back on the
// thread that owns the scheduler. The owner says, as often as it likes, which
// images it wants, most urgent first; queued work that is no longer wanted is
// dropped and running work is cancelled. Every result carries the key it was
// asked for, and results for a replaced document never arrive.
class RenderScheduler : public QObject
{
    Q_OBJECT

public:
    // Who asked, for request(); lower numbers are served first.
    enum Client { ViewClient = 0, PresentationClient = 1, ThumbnailClient = 2 };

    // workers <= 0: one per core.
    explicit RenderScheduler(int workers = 0, QObject *parent = nullptr);
    ~RenderScheduler() override;

    // Replaces the document; everything queued or running for the old one is
    // cancelled. Page sizes are then read in the background, a chunk at a time.
    void setDocument(std::shared_ptr<engine::Document> document, quint64 id);
    quint64 documentId() const { return m_documentId; }

    // The images wanted now, most urgent first. Several clients share the
    // workers and the page recordings: the view is client 0 and goes first,
    // then other clients by number (presentation, thumbnails). A request
    // replaces only the same client's earlier one. Client 0's results come
    // through tileReady/tileFailed, the others' through clientTile*.
    //
    // The first `urgent` images are needed on screen now (when negative: all
    // of the view's, none of another client's): while any of those is being
    // rendered, no worker starts anything else, so that on a busy machine
    // what is in sight is not slowed by work for later.
    void request(const QVector<TileKey> &wanted, int client = 0, int urgent = -1);

    // Frees images on a worker. An image is made on a worker, and freeing
    // its bookkeeping on the owner's thread waits for that worker's memory
    // arena, which a busy worker can hold for tens of milliseconds.
    void discard(std::vector<QImage> &&images);
    // A disposer for an image cache that hands what it lets go of to
    // discard(), for as long as this scheduler lives.
    TileCache::Disposer imageDisposer();

    // Pages near this one keep their recordings longest.
    void setFocusPage(int page);
    void setDisplayListBudget(std::size_t bytes);
    std::size_t displayListBytes() const;

    // A page whose recording or rendering takes more than this much of a
    // worker's processor time is stopped and reported as timed out; it is
    // not tried again until retryPage(). Zero or less: no limit.
    void setTimeLimit(double seconds);
    void retryPage(int page);

    int workerCount() const { return int(m_threads.size()); }
    // At most this many workers busy at once; zero or less: all of them.
    void setWorkerLimit(int workers);
    // Stops handing out work (running work finishes); for tests.
    void setPaused(bool paused);
    // Number of images queued or being rendered.
    int pendingCount() const;
    // The images queued for a client, in the order they will be rendered.
    QVector<TileKey> queuedTiles(int client = ViewClient) const;

signals:
    void tileReady(const qpdf::render::TileKey &key, const QImage &image);
    void tileFailed(const qpdf::render::TileKey &key, qpdf::engine::RenderStatus status);
    void clientTileReady(int client, const qpdf::render::TileKey &key, const QImage &image);
    void clientTileFailed(int client, const qpdf::render::TileKey &key, qpdf::engine::RenderStatus status);
    // Sizes in points of pages [first, first + sizes.size()).
    void pageSizesRead(quint64 document, int first, const QVector<QSizeF> &sizes);

private:
    struct Job
    {
        enum Kind { Tile, Sizes, Record } kind = Tile;
        TileKey key;
        int client = 0;    // Tile
        bool urgent = false;
        int firstPage = 0; // Sizes
        std::shared_ptr<engine::Cookie> cookie;
        // Set while running, for the watchdog.
        std::shared_ptr<engine::Cookie> recording; // the page's recording, if this job makes it
        WorkerClock clock{};
        double cpuStart = 0;
    };

    void work();
    // Sleeps until there may be work; gives freed memory back once idle.
    void waitForWork(std::unique_lock<std::mutex> &lock);
    void watch();
    void runTile(const Job &job, const std::shared_ptr<engine::Document> &doc);
    void runSizes(const Job &job, const std::shared_ptr<engine::Document> &doc);
    void runRecord(const Job &job, const std::shared_ptr<engine::Document> &doc, quint64 docId);
    void queueSizesLocked(int firstPage);
    std::shared_ptr<engine::DisplayList> obtainList(const std::shared_ptr<engine::Document> &doc, quint64 docId,
                                                    int page, engine::Cookie *cookie, engine::RenderStatus *status);
    // Moves what goes to `evicted`, to be freed once the lock is released.
    void trimListsLocked(int keepPage, std::vector<std::shared_ptr<engine::DisplayList>> *evicted);
    void finishJob(const Job &job);
    void releaseSizesLocked();
    bool runnableLocked();
    bool startableLocked(const Job &job) const;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    WorkSignal m_wake;                    // work queued, or stopping
    std::condition_variable m_listBuilt;  // a recording finished
    std::deque<Job> m_queue;
    std::vector<QImage> m_discarded;
    std::vector<Job> m_running;
    // Images rendered and posted to the owner's thread, not yet received.
    std::multiset<std::pair<TileKey, int>> m_delivering;
    std::shared_ptr<engine::Document> m_document;
    quint64 m_workerDocumentId = 0;
    std::set<int> m_timedOutPages;
    double m_timeLimit = 0;
    std::condition_variable m_watchdogWake; // stopping
    std::map<int, std::shared_ptr<engine::DisplayList>> m_lists;
    std::set<int> m_building;
    std::size_t m_listBytes = 0;
    std::size_t m_listBudget = 48u << 20;
    int m_focusPage = 0;
    bool m_paused = false;
    int m_workerLimit = 0;
    bool m_stopping = false;
    // Work has been done since memory was last given back to the system.
    bool m_memoryToRelease = false;
    // Reading page sizes waits while the first screenful of a document is
    // being rendered: it would only take a core from it.
    bool m_viewAsked = false;
    bool m_sizesHeld = false;
    std::chrono::steady_clock::time_point m_sizesHoldUntil;

    quint64 m_documentId = 0; // owner's thread only
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::thread m_watchdog;
};

} // namespace qpdf::render

Q_DECLARE_METATYPE(qpdf::render::TileKey)
Q_DECLARE_METATYPE(qpdf::engine::RenderStatus)

#endif

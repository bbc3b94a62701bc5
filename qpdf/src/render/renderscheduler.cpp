#include "renderscheduler.h"

#include "darkmode.h"

#include "../platform/platform.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace qpdf::render {
namespace {

// Page sizes are known once a document is open (no page is loaded for
// them): they go to the view in chunks large enough that its layout is
// redone a few times at most.
constexpr int kSizeChunk = 1 << 16;

constexpr int kMaxWorkers = 8;
// How often the watchdog looks at running work.
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(100);
// Reading page sizes waits for the view's first screen at most this long:
// a document nobody looks at still gets its sizes.
constexpr auto kSizesHoldLimit = std::chrono::milliseconds(1500);
// Freed memory goes back to the system after this long without work.
constexpr auto kIdleBeforeRelease = std::chrono::milliseconds(750);

} // namespace

// Processor time rather than wall time: a worker waiting for the document
// lock or for the machine is not the page's fault.
WorkerClock WorkerClock::current()
{
    WorkerClock clock;
    clock.id = platform::threadClock();
    return clock;
}

double WorkerClock::seconds() const
{
    const double seconds = platform::threadClockSeconds(id);
    if (seconds < 0) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration<double>(now).count();
    }
    return seconds;
}

RenderScheduler::RenderScheduler(int workers, QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<TileKey>();
    qRegisterMetaType<engine::RenderStatus>();
    if (workers <= 0)
        workers = std::clamp(QThread::idealThreadCount(), 1, kMaxWorkers);
    for (int i = 0; i < workers; ++i)
        m_threads.push_back(engine::startEngineThread([this] { work(); }));
    m_watchdog = std::thread([this] { watch(); });
}

RenderScheduler::~RenderScheduler()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        m_queue.clear();
        for (Job &job : m_running) {
            job.cookie->cancel();
            if (job.recording)
                job.recording->cancel();
        }
    }
    m_wake.notifyAll();
    m_listBuilt.notify_all();
    m_watchdogWake.notify_all();
    for (const std::unique_ptr<QThread> &t : m_threads)
        t->wait();
    m_watchdog.join();
}

void RenderScheduler::setDocument(std::shared_ptr<engine::Document> document, quint64 id)
{
    std::map<int, std::shared_ptr<engine::DisplayList>> oldLists;
    std::shared_ptr<engine::Document> oldDocument;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_queue.clear();
        for (Job &job : m_running) {
            job.cookie->cancel();
            if (job.recording)
                job.recording->cancel();
        }
        oldLists.swap(m_lists);
        m_listBytes = 0;
        m_timedOutPages.clear();
        oldDocument = std::move(m_document);
        m_document = std::move(document);
        m_workerDocumentId = id;
        m_focusPage = 0;
        // Reading all page sizes takes the document for a long while the
        // first time (every page object is parsed) and a core; it waits
        // until the view has its first screen.
        m_viewAsked = false;
        m_sizesHeld = bool(m_document);
        m_sizesHoldUntil = std::chrono::steady_clock::now() + kSizesHoldLimit;
        if (m_document) {
            // The first page is recorded while the window is still being
            // shown.
            Job record;
            record.kind = Job::Record;
            record.key.page = 0;
            record.urgent = true;
            record.cookie = std::make_shared<engine::Cookie>();
            m_queue.push_back(record);
        }
    }
    m_documentId = id;
    m_wake.notifyAll();
    // The old recordings and document are released here, outside the lock,
    // unless a worker still holds them.
}

void RenderScheduler::request(const QVector<TileKey> &wanted, int client, int urgent)
{
    if (urgent < 0)
        urgent = client == ViewClient ? wanted.size() : 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::set<TileKey> wantedSet(wanted.begin(), wanted.end());
        // Finished images on their way to the owner count as running.
        std::set<TileKey> running;
        for (const auto &[key, owner] : m_delivering)
            if (owner == client && wantedSet.count(key))
                running.insert(key);
        for (Job &job : m_running) {
            if (job.kind != Job::Tile || job.client != client)
                continue;
            if (wantedSet.count(job.key))
                running.insert(job.key);
            else
                job.cookie->cancel();
        }
        std::deque<Job> queue;
        for (Job &job : m_queue)
            if (job.kind != Job::Tile || job.client != client)
                queue.push_back(std::move(job));
        m_queue.clear();
        std::set<TileKey> queued;
        for (int i = 0; i < wanted.size(); ++i) {
            const TileKey &key = wanted[i];
            if (key.document != m_workerDocumentId || running.count(key) || !queued.insert(key).second)
                continue;
            Job job;
            job.key = key;
            job.client = client;
            job.urgent = i < urgent;
            job.cookie = std::make_shared<engine::Cookie>();
            queue.push_back(std::move(job));
        }
        // The view's images first, then page sizes (the layout needs them),
        // then the other clients'.
        const auto rank = [](const Job &job) { return job.kind == Job::Tile ? (job.client == 0 ? 0 : job.client + 1) : 1; };
        std::stable_sort(queue.begin(), queue.end(), [&](const Job &a, const Job &b) { return rank(a) < rank(b); });
        m_queue = std::move(queue);
        if (client == 0 && !wanted.isEmpty())
            m_viewAsked = true;
        releaseSizesLocked();
    }
    m_wake.notifyAll();
}

void RenderScheduler::releaseSizesLocked()
{
    if (!m_sizesHeld)
        return;
    if (std::chrono::steady_clock::now() < m_sizesHoldUntil) {
        // Only the view's first screen holds them, not thumbnails or slides.
        if (!m_viewAsked)
            return;
        for (const Job &job : m_queue)
            if (job.kind == Job::Tile && job.client == 0)
                return;
        for (const Job &job : m_running)
            if (job.kind == Job::Tile && job.client == 0)
                return;
    }
    m_sizesHeld = false;
}

bool RenderScheduler::runnableLocked()
{
    if (m_paused || (m_workerLimit > 0 && int(m_running.size()) >= m_workerLimit))
        return false;
    releaseSizesLocked();
    for (const Job &job : m_queue)
        if (startableLocked(job))
            return true;
    return false;
}

bool RenderScheduler::startableLocked(const Job &job) const
{
    if (job.kind == Job::Sizes && m_sizesHeld)
        return false;
    if (job.urgent)
        return true;
    for (const Job &running : m_running)
        if (running.urgent)
            return false;
    return true;
}

void RenderScheduler::discard(std::vector<QImage> &&images)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopping)
            return; // freed here, as the workers are gone
        for (QImage &image : images)
            m_discarded.push_back(std::move(image));
    }
    m_wake.notifyOne();
}

TileCache::Disposer RenderScheduler::imageDisposer()
{
    return [self = QPointer<RenderScheduler>(this)](std::vector<QImage> &&images) {
        if (self)
            self->discard(std::move(images));
    };
}

void RenderScheduler::setFocusPage(int page)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_focusPage = page;
}

void RenderScheduler::setDisplayListBudget(std::size_t bytes)
{
    std::vector<std::shared_ptr<engine::DisplayList>> evicted;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listBudget = bytes;
    trimListsLocked(-1, &evicted);
}

std::size_t RenderScheduler::displayListBytes() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_listBytes;
}

void RenderScheduler::setPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_paused = paused;
    }
    m_wake.notifyAll();
}

void RenderScheduler::setWorkerLimit(int workers)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_workerLimit = workers;
    }
    m_wake.notifyAll();
}

int RenderScheduler::pendingCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    int n = 0;
    for (const Job &job : m_queue)
        n += job.kind == Job::Tile;
    for (const Job &job : m_running)
        n += job.kind == Job::Tile;
    return n;
}

QVector<TileKey> RenderScheduler::queuedTiles(int client) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    QVector<TileKey> keys;
    for (const Job &job : m_queue)
        if (job.kind == Job::Tile && job.client == client)
            keys.append(job.key);
    return keys;
}

void RenderScheduler::setTimeLimit(double seconds)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_timeLimit = seconds;
}

void RenderScheduler::retryPage(int page)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_timedOutPages.erase(page);
}

// Stops work on a page that has taken too long, so that one hostile page can
// neither hold a worker nor the document lock for ever.
void RenderScheduler::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_watchdogWake.wait_for(lock, kWatchdogPeriod);
        if (m_stopping || m_timeLimit <= 0)
            continue;
        for (Job &job : m_running) {
            const bool busy = !job.cookie->isCancelled() || (job.recording && !job.recording->isCancelled());
            if (job.kind == Job::Sizes || !busy)
                continue;
            if (job.clock.seconds() - job.cpuStart < m_timeLimit)
                continue;
            m_timedOutPages.insert(job.key.page);
            job.cookie->cancel();
            if (job.recording)
                job.recording->cancel();
        }
    }
}

void RenderScheduler::work()
{
    // Workers never preempt the GUI thread when they wake, so that painting
    // gets a core at once; they keep their full share of the processor, as
    // a lower priority would starve them on a busy machine.
    platform::setBatchScheduling();
    const WorkerClock clock = WorkerClock::current();
    for (;;) {
        Job job;
        std::shared_ptr<engine::Document> doc;
        quint64 docId;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stopping && m_discarded.empty() && !runnableLocked())
                waitForWork(lock);
            if (m_stopping)
                return;
            if (!m_discarded.empty()) {
                std::vector<QImage> discarded;
                discarded.swap(m_discarded);
                lock.unlock();
                discarded.clear();
                continue;
            }
            auto next = std::find_if(m_queue.begin(), m_queue.end(), [this](const Job &j) { return startableLocked(j); });
            job = std::move(*next);
            m_queue.erase(next);
            job.clock = clock;
            job.cpuStart = clock.seconds();
            m_running.push_back(job);
            doc = m_document;
            docId = m_workerDocumentId;
        }
        if (job.kind == Job::Tile)
            runTile(job, doc);
        else if (job.kind == Job::Record)
            runRecord(job, doc, docId);
        else
            runSizes(job, doc);
        finishJob(job);
    }
}

void RenderScheduler::waitForWork(std::unique_lock<std::mutex> &lock)
{
    if (m_sizesHeld && !m_queue.empty()) {
        m_wake.waitUntil(lock, m_sizesHoldUntil);
        return;
    }
    if (!m_memoryToRelease || !m_running.empty()) {
        m_wake.wait(lock);
        return;
    }
    // Memory freed while working stays with each thread's allocator, spread
    // over several of them; once the reader has stopped for a moment, it
    // goes back.
    if (!m_wake.waitFor(lock, kIdleBeforeRelease) && m_memoryToRelease
        && m_running.empty() && !runnableLocked()) {
        m_memoryToRelease = false;
        lock.unlock();
        engine::releaseFreeMemory();
        lock.lock();
    }
}

void RenderScheduler::finishJob(const Job &job)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = std::find_if(m_running.begin(), m_running.end(),
                           [&](const Job &j) { return j.cookie == job.cookie; });
    if (it != m_running.end())
        m_running.erase(it);
    m_memoryToRelease = true;
    if (job.urgent || m_workerLimit > 0)
        m_wake.notifyAll();
    if (m_sizesHeld) {
        releaseSizesLocked();
        if (!m_sizesHeld)
            m_wake.notifyAll();
    }
}

void RenderScheduler::runTile(const Job &job, const std::shared_ptr<engine::Document> &doc)
{
    const TileKey key = job.key;
    if (!doc || job.cookie->isCancelled())
        return;
    engine::RenderStatus status;
    std::shared_ptr<engine::DisplayList> list = obtainList(doc, key.document, key.page, job.cookie.get(), &status);
    QImage image;
    if (list)
        status = engine::render(*list, key.scaleValue(), key.rotation, key.rect, job.cookie.get(), &image);
    if (status == engine::RenderStatus::Ok && key.dark)
        invertLightness(&image);
    list.reset();
    if (status == engine::RenderStatus::Cancelled) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (key.document != m_workerDocumentId || !m_timedOutPages.count(key.page))
            return;
        status = engine::RenderStatus::TimedOut;
    }
    const int client = job.client;
    if (status == engine::RenderStatus::Ok) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_delivering.insert({key, client});
        }
        QMetaObject::invokeMethod(
            this, [this, key, image, client] {
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_delivering.erase({key, client});
                }
                if (key.document != m_documentId)
                    return;
                if (client == 0)
                    emit tileReady(key, image);
                else
                    emit clientTileReady(client, key, image);
            },
            Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            this, [this, key, status, client] {
                if (key.document != m_documentId)
                    return;
                if (client == 0)
                    emit tileFailed(key, status);
                else
                    emit clientTileFailed(client, key, status);
            },
            Qt::QueuedConnection);
    }
}

void RenderScheduler::runSizes(const Job &job, const std::shared_ptr<engine::Document> &doc)
{
    if (!doc || job.cookie->isCancelled())
        return;
    const QVector<QSizeF> sizes = doc->pageSizes(job.firstPage, kSizeChunk);
    quint64 docId;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (doc != m_document || job.cookie->isCancelled())
            return;
        docId = m_workerDocumentId;
        const int next = job.firstPage + kSizeChunk;
        if (next < doc->pageCount())
            queueSizesLocked(next);
    }
    m_wake.notifyOne();
    const int first = job.firstPage;
    QMetaObject::invokeMethod(
        this, [this, docId, first, sizes] {
            if (docId == m_documentId)
                emit pageSizesRead(docId, first, sizes);
        },
        Qt::QueuedConnection);
}

void RenderScheduler::queueSizesLocked(int firstPage)
{
    Job sizes;
    sizes.kind = Job::Sizes;
    sizes.firstPage = firstPage;
    sizes.cookie = std::make_shared<engine::Cookie>();
    // Ahead of other clients' images, behind the view's (see request()).
    auto at = std::find_if(m_queue.begin(), m_queue.end(),
                           [](const Job &j) { return j.kind == Job::Tile && j.client != 0; });
    m_queue.insert(at, std::move(sizes));
}

void RenderScheduler::runRecord(const Job &job, const std::shared_ptr<engine::Document> &doc, quint64 docId)
{
    if (!doc || job.cookie->isCancelled())
        return;
    engine::RenderStatus status;
    obtainList(doc, docId, job.key.page, job.cookie.get(), &status);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (doc != m_document || job.cookie->isCancelled())
            return;
        queueSizesLocked(0);
    }
    m_wake.notifyOne();
}

std::shared_ptr<engine::DisplayList> RenderScheduler::obtainList(const std::shared_ptr<engine::Document> &doc,
                                                                 quint64 docId, int page, engine::Cookie *cookie,
                                                                 engine::RenderStatus *status)
{
    std::shared_ptr<engine::Cookie> recordingCookie;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_stopping || docId != m_workerDocumentId || cookie->isCancelled()) {
                *status = engine::RenderStatus::Cancelled;
                return nullptr;
            }
            if (m_timedOutPages.count(page)) {
                *status = engine::RenderStatus::TimedOut;
                return nullptr;
            }
            auto it = m_lists.find(page);
            if (it != m_lists.end()) {
                *status = engine::RenderStatus::Ok;
                return it->second;
            }
            if (!m_building.count(page))
                break;
            m_listBuilt.wait(lock);
        }
        m_building.insert(page);
        // The watchdog and a new document stop it through the running job.
        recordingCookie = std::make_shared<engine::Cookie>();
        for (Job &running : m_running)
            if (running.cookie.get() == cookie)
                running.recording = recordingCookie;
    }
    // Recording is not cancelled with this job: another one is often waiting
    // for the same page, and a recording is worth keeping.
    std::shared_ptr<engine::DisplayList> list = doc->displayList(page, recordingCookie.get(), status);
    // Freeing a recording takes a while: never under the lock that the
    // owner's thread takes too.
    std::vector<std::shared_ptr<engine::DisplayList>> evicted;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_building.erase(page);
        if (list && docId == m_workerDocumentId) {
            m_lists[page] = list;
            m_listBytes += list->byteSize();
            trimListsLocked(page, &evicted);
        }
    }
    m_listBuilt.notify_all();
    return list;
}

void RenderScheduler::trimListsLocked(int keepPage, std::vector<std::shared_ptr<engine::DisplayList>> *evicted)
{
    while (m_listBytes > m_listBudget && m_lists.size() > 1) {
        // The recording farthest from where the reader is goes first.
        auto victim = m_lists.end();
        int worst = -1;
        for (auto it = m_lists.begin(); it != m_lists.end(); ++it) {
            if (it->first == keepPage)
                continue;
            const int distance = std::abs(it->first - m_focusPage);
            if (distance > worst) {
                worst = distance;
                victim = it;
            }
        }
        if (victim == m_lists.end())
            break;
        m_listBytes -= victim->second->byteSize();
        evicted->push_back(std::move(victim->second));
        m_lists.erase(victim);
    }
}

} // namespace qpdf::render

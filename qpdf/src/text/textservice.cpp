#include "textservice.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace qpdf::text {
namespace {

// Text asked for by painting and the pointer: only the latest few matter.
constexpr std::size_t kMaxWanted = 64;
constexpr int kMaxWorkers = 4;
// How often the watchdog looks at running work.
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(100);

} // namespace

TextService::TextService(int workers, QObject *parent)
    : QObject(parent)
    , m_budget(16u << 20)
{
    qRegisterMetaType<TextMatch>();
    qRegisterMetaType<QVector<TextMatch>>();
    if (workers <= 0)
        workers = std::clamp(QThread::idealThreadCount(), 1, kMaxWorkers);
    m_running.resize(std::size_t(workers));
    m_clocks.resize(std::size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_threads.push_back(engine::startEngineThread([this, i] { work(i); }));
    m_watchdog = std::thread([this] { watch(); });
}

TextService::~TextService()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        for (Running &r : m_running)
            if (r.cookie)
                r.cookie->cancel();
    }
    m_wake.notify_all();
    m_watchdogWake.notify_all();
    for (const std::unique_ptr<QThread> &t : m_threads)
        t->wait();
    m_watchdog.join();
}

void TextService::setDocument(std::shared_ptr<engine::Document> document)
{
    std::shared_ptr<engine::Document> old;
    std::map<int, Cached> oldCache;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (Running &r : m_running)
            if (r.cookie)
                r.cookie->cancel();
        old = std::move(m_document);
        m_document = std::move(document);
        ++m_generation;
        m_wanted.clear();
        m_asked.clear();
        m_collects.clear();
        if (m_search)
            m_search->cancelled = true;
        m_search.reset();
        m_timedOut.clear();
        oldCache.swap(m_cache);
        m_cacheBytes = 0;
        m_pageCount = m_document ? m_document->pageCount() : 0;
        m_ownerGeneration = m_generation;
    }
    m_activeSearch = 0;
    // The old text and document go here, outside the lock, unless a worker
    // still holds them.
}

TextService::Layer TextService::layer(int page)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (page < 0 || page >= m_pageCount)
        return nullptr;
    auto it = m_cache.find(page);
    if (it != m_cache.end()) {
        it->second.lastUse = ++m_useClock;
        return it->second.layer;
    }
    m_asked.insert(page);
    auto w = std::find(m_wanted.begin(), m_wanted.end(), page);
    if (w != m_wanted.end())
        m_wanted.erase(w);
    m_wanted.push_front(page);
    while (m_wanted.size() > kMaxWanted) {
        m_asked.erase(m_wanted.back());
        m_wanted.pop_back();
    }
    m_wake.notify_one();
    return nullptr;
}

void TextService::setCacheBudget(std::size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_budget = bytes;
    trimLocked(-1);
}

void TextService::setTimeLimit(double seconds)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_timeLimit = seconds;
}

// Stops reading a page that has taken too long, so that one hostile page
// holds neither a worker nor the document lock for ever.
void TextService::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_watchdogWake.wait_for(lock, kWatchdogPeriod);
        if (m_stopping || m_timeLimit <= 0)
            continue;
        for (std::size_t w = 0; w < m_running.size(); ++w) {
            Running &r = m_running[w];
            if (!r.cookie || r.cookie->isCancelled() || r.page < 0)
                continue;
            if (m_clocks[w].seconds() - r.cpuStart < m_timeLimit)
                continue;
            m_timedOut.insert(r.page);
            r.cookie->cancel();
        }
    }
}

std::size_t TextService::cachedBytes() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_cacheBytes;
}

quint64 TextService::startSearch(const SearchQuery &query, int fromPage)
{
    cancelSearch();
    auto search = std::make_shared<Search>();
    search->id = m_nextId++;
    search->query = query;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        search->fromPage = m_pageCount > 0 ? std::clamp(fromPage, 0, m_pageCount - 1) : 0;
        if (m_pageCount > 0 && !query.isEmpty())
            m_search = search;
    }
    m_activeSearch = search->id;
    m_searchDone = 0;
    m_wake.notify_all();
    if (m_pageCount == 0 || query.isEmpty()) {
        const quint64 id = search->id;
        QMetaObject::invokeMethod(
            this, [this, id] { if (id == m_activeSearch) emit searchFinished(id); }, Qt::QueuedConnection);
    }
    return search->id;
}

void TextService::cancelSearch()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_search) {
            m_search->cancelled = true;
            for (Running &r : m_running)
                if (r.cookie && r.search == m_search->id)
                    r.cookie->cancel();
            m_search.reset();
        }
    }
    m_activeSearch = 0;
}

quint64 TextService::collectText(TextPosition from, TextPosition to)
{
    const quint64 id = m_nextId++;
    if (to < from)
        std::swap(from, to);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_collects.push_back({id, from, to});
    }
    m_wake.notify_one();
    return id;
}

void TextService::work(int worker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_clocks[std::size_t(worker)] = render::WorkerClock::current();
    for (;;) {
        const auto searchHasWork = [this] { return m_search && m_search->next < m_pageCount; };
        m_wake.wait(lock, [&] { return m_stopping || !m_wanted.empty() || !m_collects.empty() || searchHasWork(); });
        if (m_stopping)
            return;
        const std::shared_ptr<engine::Document> doc = m_document;
        const quint64 generation = m_generation;
        const auto cookie = std::make_shared<engine::Cookie>();
        Running &running = m_running[std::size_t(worker)];
        running = Running();
        running.cookie = cookie;
        running.generation = generation;
        if (!m_wanted.empty()) {
            const int page = m_wanted.front();
            m_wanted.pop_front();
            lock.unlock();
            obtain(worker, doc, generation, page, cookie.get());
            lock.lock();
        } else if (!m_collects.empty()) {
            const Collect job = m_collects.front();
            m_collects.pop_front();
            lock.unlock();
            runCollect(worker, job, generation, doc, cookie.get());
            lock.lock();
        } else {
            const std::shared_ptr<Search> search = m_search;
            const int order = search->next++;
            running.search = search->id;
            lock.unlock();
            runSearchPage(worker, search, order, generation, doc, cookie.get());
            lock.lock();
        }
        m_running[std::size_t(worker)] = Running();
    }
}

TextService::Layer TextService::obtain(int worker, const std::shared_ptr<engine::Document> &doc, quint64 generation,
                                       int page, engine::Cookie *cookie)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (generation != m_generation || !doc)
            return nullptr;
        auto it = m_cache.find(page);
        if (it != m_cache.end()) {
            it->second.lastUse = ++m_useClock;
            return it->second.layer;
        }
        Running &running = m_running[std::size_t(worker)];
        running.page = page;
        running.cpuStart = m_clocks[std::size_t(worker)].seconds();
    }
    auto text = std::make_shared<engine::TextPage>();
    text->page = page;
    engine::RenderStatus status;
    const std::shared_ptr<engine::DisplayList> list = doc->displayList(page, cookie, &status);
    if (list)
        status = engine::extractText(*list, cookie, text.get());
    std::unique_lock<std::mutex> lock(m_mutex);
    m_running[std::size_t(worker)].page = -1;
    const bool timedOut = m_timedOut.count(page) > 0;
    if ((status == engine::RenderStatus::Cancelled || cookie->isCancelled()) && !timedOut)
        return nullptr;
    if (status != engine::RenderStatus::Ok || timedOut) {
        // A page that cannot be read has no text; it is not read again.
        *text = engine::TextPage();
        text->page = page;
    }
    if (generation != m_generation)
        return nullptr;
    insertLocked(page, text);
    return text;
}

void TextService::insertLocked(int page, const Layer &layer)
{
    auto it = m_cache.find(page);
    if (it != m_cache.end())
        m_cacheBytes -= it->second.layer->byteSize();
    m_cache[page] = {layer, ++m_useClock};
    m_cacheBytes += layer->byteSize();
    trimLocked(page);
    if (m_asked.erase(page)) {
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this, [this, generation, page] { if (generation == m_ownerGeneration) emit pageReady(page); },
            Qt::QueuedConnection);
    }
}

// Least recently used first; `keep` stays, so what was just read is there
// for whoever asked.
void TextService::trimLocked(int keep)
{
    while (m_cacheBytes > m_budget && m_cache.size() > 1) {
        auto victim = m_cache.end();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
            if (it->first != keep && (victim == m_cache.end() || it->second.lastUse < victim->second.lastUse))
                victim = it;
        if (victim == m_cache.end())
            return;
        m_cacheBytes -= victim->second.layer->byteSize();
        m_cache.erase(victim);
    }
}

void TextService::runSearchPage(int worker, const std::shared_ptr<Search> &search, int order, quint64 generation,
                                const std::shared_ptr<engine::Document> &doc, engine::Cookie *cookie)
{
    const int count = doc ? doc->pageCount() : 0;
    if (count == 0)
        return;
    const int page = (search->fromPage + order) % count;
    const Layer layer = obtain(worker, doc, generation, page, cookie);
    if (!layer)
        return;
    QVector<TextMatch> matches = findAll(*layer, search->query);
    const quint64 id = search->id;
    QMetaObject::invokeMethod(
        this,
        [this, id, order, page, count, matches = std::move(matches)] {
            if (id != m_activeSearch)
                return;
            emit searchPageDone(id, order, page, matches);
            if (++m_searchDone == count && id == m_activeSearch)
                emit searchFinished(id);
        },
        Qt::QueuedConnection);
}

void TextService::runCollect(int worker, const Collect &job, quint64 generation,
                             const std::shared_ptr<engine::Document> &doc, engine::Cookie *cookie)
{
    QString out;
    for (int page = job.from.page; page <= job.to.page; ++page) {
        const Layer layer = obtain(worker, doc, generation, page, cookie);
        if (!layer)
            return;
        const int start = page == job.from.page ? job.from.index : 0;
        const int end = page == job.to.page ? job.to.index : int(layer->text.size());
        if (page > job.from.page && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        out += plainText(*layer, start, end);
    }
    const quint64 id = job.id;
    QMetaObject::invokeMethod(
        this,
        [this, generation, id, out = std::move(out)] {
            if (generation == m_ownerGeneration)
                emit textCollected(id, out);
        },
        Qt::QueuedConnection);
}

} // namespace qpdf::text

#ifndef QPDF_TEXT_TEXTSERVICE_H
#define QPDF_TEXT_TEXTSERVICE_H

#include "../engine/engine.h"
#include "../engine/text.h"
#include "../render/renderscheduler.h"
#include "pagetext.h"

#include <QObject>
#include <QThread>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qpdf::text {

// A place in the document's text: a caret position on a page.
struct TextPosition
{
    int page = -1;
    int index = 0;
    bool isValid() const { return page >= 0; }
    bool operator<(const TextPosition &o) const { return page != o.page ? page < o.page : index < o.index; }
    bool operator==(const TextPosition &o) const { return page == o.page && index == o.index; }
    bool operator!=(const TextPosition &o) const { return !(*this == o); }
};

// Reads the text of pages on worker threads and keeps it within a byte
// budget, searches the whole document and gathers long stretches of text,
// never making the owner's thread wait. Results arrive as queued signals on
// the owner's thread, each tagged with what it answers.
class TextService : public QObject
{
    Q_OBJECT

public:
    using Layer = std::shared_ptr<const engine::TextPage>;

    // workers <= 0: one per core, at most a few.
    explicit TextService(int workers = 0, QObject *parent = nullptr);
    ~TextService() override;

    // Drops all text and cancels all work of the previous document.
    void setDocument(std::shared_ptr<engine::Document> document);

    // The page's text if it is at hand; otherwise null, and pageReady()
    // follows once it has been read.
    Layer layer(int page);
    void setCacheBudget(std::size_t bytes);
    // Reading a page's text is stopped after this much processor time (0:
    // never); such a page counts as having no text.
    void setTimeLimit(double seconds);
    std::size_t cachedBytes() const;

    // Searches every page, starting at `fromPage` and wrapping around.
    // Starting a search cancels the one before. Answers the search's id.
    quint64 startSearch(const SearchQuery &query, int fromPage);
    void cancelSearch();

    // The plain text from `from` to `to` (in reading order), pages joined
    // with newlines. Answers the request's id.
    quint64 collectText(TextPosition from, TextPosition to);

signals:
    void pageReady(int page);
    // Matches on one page; `order` counts pages from the start page on.
    void searchPageDone(quint64 search, int order, int page, const QVector<qpdf::text::TextMatch> &matches);
    void searchFinished(quint64 search);
    void textCollected(quint64 request, const QString &text);

private:
    struct Search
    {
        quint64 id = 0;
        SearchQuery query;
        int fromPage = 0;
        int next = 0; // order of the next page to hand out
        bool cancelled = false;
    };
    struct Collect
    {
        quint64 id = 0;
        TextPosition from, to;
    };
    struct Running
    {
        std::shared_ptr<engine::Cookie> cookie;
        quint64 generation = 0;
        quint64 search = 0; // the search this work is for, if any
        int page = -1;      // the page being read
        double cpuStart = 0;
    };
    struct Cached
    {
        Layer layer;
        quint64 lastUse = 0;
    };

    void work(int worker);
    void watch();
    Layer obtain(int worker, const std::shared_ptr<engine::Document> &doc, quint64 generation, int page,
                 engine::Cookie *cookie);
    void insertLocked(int page, const Layer &layer);
    void trimLocked(int keep);
    void runSearchPage(int worker, const std::shared_ptr<Search> &search, int order, quint64 generation,
                       const std::shared_ptr<engine::Document> &doc, engine::Cookie *cookie);
    void runCollect(int worker, const Collect &job, quint64 generation, const std::shared_ptr<engine::Document> &doc,
                    engine::Cookie *cookie);

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<engine::Document> m_document;
    quint64 m_generation = 0; // bumped with every document
    std::deque<int> m_wanted; // pages whose text was asked for, most recent first
    std::set<int> m_asked;    // pages to announce with pageReady()
    std::deque<Collect> m_collects;
    std::shared_ptr<Search> m_search;
    std::map<int, Cached> m_cache;
    std::vector<Running> m_running; // per worker
    std::vector<render::WorkerClock> m_clocks; // per worker
    std::set<int> m_timedOut; // pages stopped for taking too long
    std::condition_variable m_watchdogWake;
    double m_timeLimit = 0;
    std::size_t m_cacheBytes = 0;
    std::size_t m_budget;
    quint64 m_useClock = 0;
    bool m_stopping = false;

    int m_pageCount = 0;
    quint64 m_ownerGeneration = 0; // written under the lock, read on the owner's thread

    // Owner's thread only.
    quint64 m_activeSearch = 0;
    int m_searchDone = 0;
    quint64 m_nextId = 1;
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::thread m_watchdog;
};

} // namespace qpdf::text

Q_DECLARE_METATYPE(qpdf::text::TextMatch)

#endif

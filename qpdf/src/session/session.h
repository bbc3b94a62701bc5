#ifndef QPDF_SESSION_SESSION_H
#define QPDF_SESSION_SESSION_H

#include "jobs.h"

#include "../render/tilekey.h"
#include "../tuning.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <atomic>
#include <condition_variable>
#include <set>
#include <vector>

namespace qpdf::session {

class Backend;
class Executor;
class Scheduler;

// The one owner of the engine for a widget: everything the widget learns
// from its documents (opening them, page sizes, images, text, links, the
// outline, pages to print) is asked here and answered by a signal on the
// owner's thread, each answer tagged with the document it is about. The
// engine is only ever used on the session's workers, never on the thread
// that owns the session.
class Session : public QObject
{
    Q_OBJECT

public:
    // Where the engine runs: in helper processes of their own (when the
    // helper program is found; else in this process, and the diagnostics
    // say so), or in this process, on the session's threads.
    enum class Isolation { HelperProcesses, ThisProcess };

    // workers <= 0: one per core.
    explicit Session(QObject *parent = nullptr, int workers = tuning::kEngineWorkers,
                     Isolation isolation = Isolation::HelperProcesses);
    ~Session() override;

    // Opens a file (the password is tried on a new version of an unlocked
    // document); opened() answers. Page sizes are then read on their own,
    // and pageSizesRead() brings them. `firstPage`: the page that will be
    // shown first (a new version is shown where the reader was), recorded
    // while the answer is taken in.
    DocumentId open(const QString &path, const QString &password = QString(), int firstPage = 0);
    // Tries a password on a document that opened locked; unlocked() answers.
    void unlock(DocumentId document, const QString &password);
    // Opens a file and waits for the answer, at most `ms`; for tests and
    // benchmarks. Answers what opening found (TimedOut if nothing came).
    OpenInfo openAndWait(const QString &path, DocumentId *document, int ms = 30000);
    // Waits at most `ms` for the answer to open() or unlock() of `document`,
    // and gives it (the signal) before returning true. For callers that must
    // answer at once: the wait is bounded, and a document still opening is
    // answered later as usual.
    bool waitForAnswer(DocumentId document, int ms);
    // Drops a document and everything asked of it.
    void close(DocumentId document);

    // The images a client wants now, most urgent first, replacing its
    // earlier request; urgent < 0: all of the view's, none of another's.
    void requestTiles(int client, const QVector<render::TileKey> &wanted, int urgent = -1);
    // Pages near this one keep their recordings longest.
    void setFocusPage(DocumentId document, int page);
    // A page that took too long, or whose text failed, is tried again.
    void retryPage(DocumentId document, int page);
    // Frees images on a worker, where they were made: freeing them here
    // waits for that worker's memory arena, which a busy worker can hold for
    // tens of milliseconds.
    void discard(std::vector<QImage> &&images);
    std::function<void(std::vector<QImage> &&)> imageDisposer();

    // The text of a page if it is at hand; otherwise null, and textReady()
    // follows once it has been read (or textFailed()).
    std::shared_ptr<const engine::TextPage> text(DocumentId document, int page);
    // The text of a page if it is at hand, without asking for it.
    std::shared_ptr<const engine::TextPage> textAtHand(DocumentId document, int page);
    // Reads the text of pages [first, last] in order, a few at a time
    // behind the view's work; textReady() brings each. Replaces the
    // previous such reading.
    void readText(DocumentId document, int first, int last);
    void stopReadingText();
    // Searches pages in order from `fromPage`, wrapping around; starting a
    // search stops the one before. Answers the search's id.
    // Each page answers with its first tuning::kMaxMatchesPerPage matches
    // and the count of all.
    quint64 search(DocumentId document, const text::SearchQuery &query, int fromPage, int pageCount);
    void cancelSearch();
    // Reads a page's matches again, beside any search: those from the
    // `first`th on, as many as a search sends; matchesRead() answers with
    // the id.
    quint64 readMatches(DocumentId document, const text::SearchQuery &query, int page, int first);
    void cancelMatchReads();

    void requestLinks(DocumentId document, int page);
    // The comments of a page's annotations, behind everything that is
    // shown; commentsRead() answers (empty for none, or a page that could
    // not be read).
    void requestComments(DocumentId document, int page);
    bool isReadingComments(DocumentId document) const;
    void requestOutline(DocumentId document);
    // The document's metadata, protection, fonts and attachments;
    // propertiesRead() answers.
    void requestProperties(DocumentId document);
    // The page labels of a document (empty for none), once its size pass has
    // read the whole page tree and them; false before (pageLabelsRead() says
    // when).
    bool pageLabels(DocumentId document, std::vector<engine::PageLabelRange> *labels) const;

    // Reads the sizes of pages [first, first + count); pageSizesRead() answers.
    // (The sizes of all pages are read anyway once a document opens.)
    void requestSizes(DocumentId document, int first, int count);
    // Rows of a page for printing; printBandDone() answers with the id.
    quint64 requestPrintBand(const render::TileKey &band);
    void cancelPrintBands();
    // The pages (in this order) copied into a new PDF document in memory;
    // pdfWritten() answers with the id.
    quint64 requestPdf(DocumentId document, const QVector<int> &pages);
    void cancelPdf();

    // How the engine is kept apart from the widget, a line each.
    QStringList diagnostics() const;
    // The engine's helper processes running now (none when it runs here).
    QList<qint64> helperProcessIds() const;

    // For tests and benchmarks: how often a page has been recorded (by any
    // worker), and what the largest of the workers' recordings take.
    int recordingCount(DocumentId document, int page) const;
    std::size_t recordingBytes() const;
    Scheduler *scheduler() const { return m_scheduler.get(); }
    Executor *executor() const; // in this process only

signals:
    void opened(qpdf::session::DocumentId document, const qpdf::session::OpenInfo &info);
    // `password`: the one this answer is for (tries may overlap, and their
    // answers come in any order).
    void unlocked(qpdf::session::DocumentId document, qpdf::session::UnlockError error,
                  const qpdf::session::OpenInfo &info, const QString &password);
    // The document turned out to have another number of pages than it was
    // said to: the page tree is read as pages are asked for, and until it is
    // read to its end the count is the one the document claims. Comes before
    // the sizes read with it.
    void pageCountChanged(qpdf::session::DocumentId document, int count);
    // The page tree, read to its end, was cut short by a bound: the document
    // may have more pages than are shown. Not said of a count the open's
    // answer already gave as cut (OpenInfo::pagesCut).
    void pagesCutShort(qpdf::session::DocumentId document);
    // Sizes in points of pages [first, first + sizes.size()).
    void pageSizesRead(qpdf::session::DocumentId document, int first, const QVector<QSizeF> &sizes);
    void tileReady(int client, const qpdf::render::TileKey &key, const QImage &image);
    void tileFailed(int client, const qpdf::render::TileKey &key, qpdf::engine::RenderStatus status);
    void textReady(qpdf::session::DocumentId document, int page,
                   const std::shared_ptr<const qpdf::engine::TextPage> &text);
    void textFailed(qpdf::session::DocumentId document, int page);
    // Matches on one page; `order` counts pages from the search's start page
    // on. `matches` are the first of the page's `total`.
    void searchPageDone(quint64 search, int order, int page, int total,
                        const QVector<qpdf::text::TextMatch> &matches);
    // Matches [first, first + matches.size()) of the page's `total`, for
    // readMatches(); `total` is -1 when the page could not be read.
    void matchesRead(quint64 request, int page, int first, int total, const QVector<qpdf::text::TextMatch> &matches);
    void searchFinished(quint64 search);
    void linksRead(qpdf::session::DocumentId document, int page, const QVector<qpdf::engine::Link> &links);
    void commentsRead(qpdf::session::DocumentId document, int page, const QVector<qpdf::engine::Comment> &comments);
    void outlineRead(qpdf::session::DocumentId document, const qpdf::engine::Outline &outline);
    void propertiesRead(qpdf::session::DocumentId document, const qpdf::engine::DocumentProperties &properties);
    void pageLabelsRead(qpdf::session::DocumentId document, const std::vector<qpdf::engine::PageLabelRange> &labels);
    void printBandDone(quint64 request, qpdf::engine::RenderStatus status, const QImage &image);
    void pdfWritten(quint64 request, qpdf::engine::RenderStatus status, const QByteArray &pdf);

private:
    struct Mailbox;
    // A run of jobs over a range of pages, fed to the scheduler a few at a
    // time, so that reading every page never floods the queue; each finished
    // job lets in the next. Only the next one is made, never the whole run:
    // a document may have a million pages.
    struct Stream
    {
        Job pattern; // what every job of the run is, but for its id, page and order
        int from = 0;  // the first job's page
        int wrap = 0;  // pages [from, wrap) come first, then [0, ...); 0: no wrap
        int sent = 0;  // jobs made so far
        int total = 0; // jobs in the run
        // The jobs of this run not yet answered: only their answers let in
        // the next. An answer to a run that was replaced, or to a job that
        // was cancelled, is no progress, and must not widen the window.
        std::set<quint64> inFlight;
        bool isActive() const { return sent < total; }
    };
    enum StreamId { SearchStream, TextStream };

    quint64 nextId() { return m_nextJob++; } // any thread
    void useTextDocument(DocumentId document);
    Job job(JobKind kind, DocumentId document, int page = -1);
    // On a worker, before the result is posted: starts the jobs that follow it.
    void followUp(const Result &result);
    void feedLocked(StreamId stream);
    // With m_mutex held: whether `result` lets its run go on.
    bool advancesLocked(StreamId stream, const Result &result);
    void onResult(Result &&result);
    void onAnswer(quint64 job);

    std::shared_ptr<Backend> m_backend;
    QStringList m_notes; // outlives the scheduler, whose workers it makes
    std::unique_ptr<Scheduler> m_scheduler;
    std::shared_ptr<Mailbox> m_mailbox;

    // Shared with the workers.
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::map<quint64, Result> m_answers; // open and unlock results not yet given
    std::map<DocumentId, quint64> m_answerJobs;  // the open or unlock job a document waits on
    QHash<quint64, QString> m_unlockPasswords;   // GUI thread: the password each unlock job tries
    Stream m_streams[2];
    std::set<DocumentId> m_open;

    std::atomic<quint64> m_nextJob{1};

    // Owner's thread only.
    quint64 m_search = 0;
    int m_searchPages = 0;
    int m_searchDone = 0;
    struct TextEntry
    {
        std::shared_ptr<const engine::TextPage> page;
        quint64 lastUse = 0;
    };
    DocumentId m_textDocument = 0;
    QHash<int, TextEntry> m_text;
    std::size_t m_textBytes = 0;
    quint64 m_textClock = 0;
    QSet<int> m_textAsked;
    QList<int> m_textAskOrder; // oldest first
    QSet<int> m_textFailed;
    QSet<quint64> m_matchReads;
    QSet<QPair<DocumentId, int>> m_linksAsked;
    QSet<QPair<DocumentId, int>> m_commentsAsked;
    QSet<quint64> m_printBands;
    QSet<quint64> m_pdfRequests;
    QHash<QPair<DocumentId, int>, int> m_recordings;
    // The page count each open document was last said to have, and whether
    // that is final. GUI thread.
    struct PageCount
    {
        int count = 0;
        bool final = false;
        bool cut = false;
    };
    QHash<DocumentId, PageCount> m_pageCounts;
    QHash<DocumentId, std::vector<engine::PageLabelRange>> m_pageLabels; // GUI thread
    // Makes `*info` hold the best count known; whether that changed it.
    bool mergePageCount(DocumentId document, OpenInfo *info);
    void takePageCount(DocumentId document, OpenInfo info);
    QHash<int, quint64> m_recordingBytes; // by worker
};

} // namespace qpdf::session

#endif

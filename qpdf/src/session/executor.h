#ifndef QPDF_SESSION_EXECUTOR_H
#define QPDF_SESSION_EXECUTOR_H

#include "jobs.h"
#include "secondhand.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace qpdf::session {

// Does the jobs: the one place beside the engine that holds open documents,
// their page recordings and the text read from them. Rendering, text,
// search and printing of a page all draw from its one recording. Any number
// of threads may run jobs at once.
class Executor
{
public:
    // Memory an image job draws into: its key's rectangle, 32 bits a pixel
    // (QImage::Format_RGB32), `stride` bytes a row.
    struct Canvas
    {
        unsigned char *pixels = nullptr;
        qsizetype stride = 0;
    };

    Executor();
    ~Executor();
    Executor(const Executor &) = delete;
    Executor &operator=(const Executor &) = delete;

    // Runs `job` on the calling thread until it is done or `cookie` stops it.
    // An image job draws into `canvas` (and fails without one).
    Result run(const Job &job, engine::Cookie *cookie, const Canvas *canvas = nullptr);

    // A recording under way stops with the job that makes it. For an
    // executor that does one job at a time (in a helper process): no other
    // job can be waiting for the recording.
    void setRecordingStopsWithJob(bool stops) { m_recordingStopsWithJob = stops; }
    // Images that have the machine to themselves (Job::spread) are drawn by
    // two threads, the job's and a second one. For an executor that does one
    // job at a time, where such an image is all the process does.
    void setSplitsImages(bool splits) { m_secondHand = splits ? std::make_unique<SecondHand>() : nullptr; }
    // Makes every thread the executor will need now rather than when first
    // needed; false when one could not be made.
    bool startThreads() { return !m_secondHand || m_secondHand->startThread(); }

    // Forgets a document: its recordings and text go, and the recording of
    // any of its pages under way is stopped.
    void closeDocument(DocumentId document);
    // Stops the recording of a page under way (it took too long).
    void stopPage(DocumentId document, int page);
    // Recordings nearest this page are kept longest.
    void setFocusPage(DocumentId document, int page);

    void setRecordingBudget(std::size_t bytes);
    std::size_t recordingBytes() const;
    void setTextBudget(std::size_t bytes);
    // How often a page has been recorded; for tests.
    int recordingCount(DocumentId document, int page) const;

private:
    using PageRef = std::pair<DocumentId, int>;
    struct Recording
    {
        std::shared_ptr<engine::DisplayList> list;
    };
    struct Text
    {
        std::shared_ptr<const engine::TextPage> page;
        quint64 lastUse = 0;
    };

    std::shared_ptr<engine::Document> document(DocumentId id) const;
    Result open(const Job &job);
    Result unlock(const Job &job);
    std::shared_ptr<engine::DisplayList> recording(const std::shared_ptr<engine::Document> &doc, DocumentId id,
                                                   int page, engine::Cookie *cookie, engine::RenderStatus *status,
                                                   bool *recorded = nullptr);
    std::shared_ptr<const engine::TextPage> text(const std::shared_ptr<engine::Document> &doc, DocumentId id,
                                                 int page, engine::Cookie *cookie, engine::RenderStatus *status,
                                                 bool *recorded = nullptr);
    void writePdf(const Job &job, const std::shared_ptr<engine::Document> &doc, engine::Cookie *cookie,
                  Result *out);
    void image(const Job &job, const std::shared_ptr<engine::Document> &doc, engine::Cookie *cookie,
               const Canvas *canvas, Result *out);
    // Moves what goes to `evicted`, to be freed once the lock is released.
    void trimRecordingsLocked(PageRef keep, std::vector<std::shared_ptr<engine::DisplayList>> *evicted);
    void trimTextLocked(PageRef keep, std::vector<std::shared_ptr<const engine::TextPage>> *evicted);

    mutable std::mutex m_mutex;
    std::condition_variable m_recorded; // a recording finished
    std::map<DocumentId, std::shared_ptr<engine::Document>> m_documents;
    std::map<PageRef, Recording> m_recordings;
    std::map<PageRef, std::shared_ptr<engine::Cookie>> m_recordingNow; // under way, with what stops them
    std::map<PageRef, int> m_recordCounts;
    std::map<PageRef, Text> m_text;
    std::map<DocumentId, int> m_focus;
    std::size_t m_recordingBytes = 0;
    std::size_t m_recordingBudget;
    std::size_t m_textBytes = 0;
    std::size_t m_textBudget;
    quint64 m_textClock = 0;
    bool m_recordingStopsWithJob = false;
    std::unique_ptr<SecondHand> m_secondHand;
};

} // namespace qpdf::session

#endif

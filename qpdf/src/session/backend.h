#ifndef QPDF_SESSION_BACKEND_H
#define QPDF_SESSION_BACKEND_H

#include "scheduler.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace qpdf::session {

class Executor;

// Where a session's jobs are done: by the engine in this process, on the
// session's worker threads, or by helper processes that the worker threads
// talk to. The session and its scheduler are the same either way.
class Backend
{
public:
    virtual ~Backend() = default;

    // What one worker thread runs its jobs with.
    virtual std::unique_ptr<Scheduler::Worker> makeWorker() = 0;
    // Whether each worker keeps recordings of its own (so that the jobs of a
    // page had best go to one worker).
    virtual bool recordsPerWorker() const = 0;

    // A document is being opened from `file`: known to every worker from now
    // on, before the worker that opens it has answered.
    virtual void addDocument(DocumentId, std::shared_ptr<platform::UniqueHandle>, const QString &) {}
    // How to wake the workers when messages wait for them (see
    // Scheduler::Worker::hasMessages()); set before the first worker starts.
    virtual void setWake(std::function<void()>) {}
    virtual void closeDocument(DocumentId document) = 0;
    virtual void setFocusPage(DocumentId document, int page) = 0;
    // A page took too long: stop its recording under way.
    virtual void stopPage(DocumentId document, int page) = 0;
    // The workers have been idle a moment: memory goes back to the system.
    virtual void releaseMemory() = 0;
    // How the engine is kept apart from the widget, for the diagnostics.
    virtual QStringList diagnostics() const = 0;
    // Whether the engine has been started (a helper process has answered, or
    // failed to); until then an answer is waited for as long as starting takes.
    virtual bool isStarted() const { return true; }
    // The helper processes running now; none when the engine is here.
    virtual QList<qint64> processIds() const { return {}; }
    // The engine's executor, when it runs in this process.
    virtual Executor *executor() const { return nullptr; }
};

// The engine in this process: one executor shared by the worker threads.
// The one way the widget's side reaches the engine (see qpdf-layers).
std::unique_ptr<Backend> makeLocalBackend();
// The engine in helper processes started from `program`, one per worker.
// `helpers`: how many will run side by side, to share the memory between.
std::unique_ptr<Backend> makeHelperBackend(const QString &program, int helpers);
// The helper program beside the application, in the installed place, or
// where this library's build made it; empty when there is none.
QString findHelperProgram();

// A new document's id, unique across all sessions.
DocumentId newDocumentId();

// Starts the helpers a session of `helpers` workers (0: one per core) will
// want, ahead of it: they get ready while the program starts, and the next
// helper backend takes them over. Given the name of a document (in the
// system's form), they also open it and record its first page, for the
// next Session::open() of that file; *opened is then its id. Does nothing
// while a helper backend exists, when early helpers are waiting already, or
// without a helper program. Answers how many were started.
int startEarlyHelpers(int helpers, const QByteArray &document = QByteArray(), DocumentId *opened = nullptr);
// The early helpers not yet taken over.
QList<qint64> earlyHelperIds();
// The document the early helpers opened, for the first document a session
// opens after them: its file and id when it is `path` and unchanged since,
// and whether the session's helpers have it open with its first page
// recorded (they are the early ones). Empty otherwise. Asked once for each
// start: later calls answer empty.
struct EarlyDocument
{
    std::shared_ptr<platform::UniqueHandle> file;
    DocumentId id = 0;
    bool inHelpers = false;
};
EarlyDocument takeEarlyDocument(const QString &path);

} // namespace qpdf::session

#endif

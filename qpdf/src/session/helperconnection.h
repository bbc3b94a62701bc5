#ifndef QPDF_SESSION_HELPERCONNECTION_H
#define QPDF_SESSION_HELPERCONNECTION_H

// One helper process and everything about it, owned by one worker thread of
// the scheduler: the process, its channel, the documents open in it, and the
// messages waiting to go to it. Only the worker thread reads or writes the
// channel; other threads leave messages (merged, never queued without bound)
// and wake it, or end the process, and none of them takes a lock that is
// held across the channel's I/O.

#include "answercheck.h"
#include "earlyhelpers.h"
#include "imagepool.h"
#include "protocol.h"
#include "scheduler.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace qpdf::session {

// What the connections of one backend share.
struct HelperHost
{
    QString program;
    int helpers = 1;
    std::shared_ptr<ImagePool> images = std::make_shared<ImagePool>();

    // What the widget knows of each open document, for the helpers that
    // have not opened it yet: the file's handle, and the password that
    // unlocked it.
    // And, to check the helpers' answers by, what answers checked so far
    // tell of it (its page count once one is final).
    struct Document
    {
        std::shared_ptr<platform::UniqueHandle> file;
        QString password;
        KnownDocument known;
        // Processor time helpers have spent opening it and reading its
        // structure (page tree, outline, labels), whichever helper did: a
        // helper that opens it after another was ended is given only what
        // is left of the time the engine allows for that.
        double walkedSeconds = 0;
    };
    std::mutex documentsLock; // held for lookups only
    std::map<DocumentId, Document> documents;
    bool hasDocument(DocumentId document);
    // What the document's structure has been read for so far, in the
    // milliseconds an Open job carries; and more of it.
    int walkedMs(DocumentId document);
    void chargeWalk(DocumentId document, double seconds);
    // Whether a helper's answer to `job` keeps the rules (answercheck.h);
    // what a kept one tells of its document is learnt. A document closed
    // meanwhile is checked against what any document may be.
    bool check(const Job &job, const Result &answer);

    // Helpers started before the backend, for its connections' first helpers.
    std::mutex earlyLock;
    std::vector<StartedHelper> early;
    StartedHelper takeEarly();

    // A helper has said it is ready (or could not be started).
    std::atomic<bool> started{false};
    std::mutex lockdownLock;
    QString lockdown; // as the last helper that started reported it
    void noteReady(const protocol::Ready &ready);
};

class HelperConnection : public Scheduler::Worker
{
public:
    explicit HelperConnection(std::shared_ptr<HelperHost> host);
    ~HelperConnection() override;

    // On the worker thread.
    Result run(const Job &job, engine::Cookie *cookie) override;
    void prepare() override;
    void sendMessages() override;

    // From any thread, without waiting.
    double cpuSeconds() const override;
    bool kill() override;
    bool hasMessages() const override { return m_pending.load(); }
    bool spinsWhileIdle() const override;
    void condemn() override;
    // The helper's process id once it has said it is ready (locked down); 0 before.
    qint64 processId() const;

    // Messages for the helper, from any thread: sent by the worker thread
    // between jobs, when the helper reads. A close goes to a helper that has
    // the document open (also one whose open is under way now); only the
    // latest focus counts; one trim stands for any number.
    void postClose(DocumentId document);
    void postFocus(DocumentId document, int page);
    void postTrim();

private:
    struct Outbox
    {
        std::set<DocumentId> closes;
        bool focus = false;
        protocol::Focus focusAt;
        bool trim = false;
    };

    std::shared_ptr<platform::HelperProcess> process() const;
    bool ensureRunning();
    // The helper is gone, or no longer to be trusted: it is ended, and the
    // next job starts another.
    void lose();
    // A document has just been opened in the helper (with `password`): one
    // the widget has closed since is closed again, and the reader's place
    // in it is told.
    void openedHere(DocumentId document, const QString &password);
    // Sends what waits in the outbox; false when the helper did not read it
    // in time (it is lost then).
    bool flushOutbox();
    // Sends a job and waits for its answer; false when the helper went away
    // or said something it should not have.
    bool exchange(const Job &job, std::vector<platform::NativeHandle> handles, engine::Cookie *cookie,
                  Result *result);
    // Opens the job's document in this helper, or gives it the password that
    // unlocked it elsewhere. A document still locked is fine for an Unlock.
    bool ensureOpened(const Job &job, engine::Cookie *cookie, Result *failure);
    // exchange(), with the helper's processor time over it charged to the
    // document when the job reads its structure; an Open job is told what
    // was charged before.
    bool exchangeCharged(const Job &job, std::vector<platform::NativeHandle> handles, engine::Cookie *cookie,
                         Result *result);

    std::shared_ptr<HelperHost> m_host;

    // Published for the threads that end the helper or read its time; the
    // worker thread alone replaces it.
    std::shared_ptr<platform::HelperProcess> m_process;
    std::atomic<bool> m_killRequested{false}; // also for a helper being started now
    std::atomic<bool> m_condemned{false};     // spun while idle: replaced before the next job
    std::atomic<double> m_cpuBefore{0};       // of the helpers this connection had before
    std::atomic<double> m_idleSince{-1};      // the helper's time when its last job ended; -1 while busy
    std::atomic<qint64> m_readyId{0};

    // The worker thread's alone.
    std::unique_ptr<platform::SharedMemory> m_control; // the running job's stop flag
    std::map<DocumentId, QString> m_opened;             // by this helper, with the password it was given
    protocol::Focus m_focus;                            // the latest the widget told

    mutable std::mutex m_outboxLock; // held to change the outbox only
    Outbox m_outbox;
    std::atomic<bool> m_pending{false};
};

} // namespace qpdf::session

#endif

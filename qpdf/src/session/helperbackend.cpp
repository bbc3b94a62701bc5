// The session's jobs done in helper processes: one helper per worker thread,
// each with the engine and recordings of its own, each owned by its
// connection (helperconnection.cpp). The backend keeps what the connections
// share and hands them the widget's messages, which never wait for a helper.

#include "backend.h"

#include "helperconnection.h"

#include <mutex>
#include <set>

namespace qpdf::session {
namespace {

class HelperBackend : public Backend
{
public:
    HelperBackend(const QString &program, int helpers);
    // The base destructor also needs m_host, which stays alive as long as any connection holds its
    // shared pointer.
    ~HelperBackend() override { backendGone(); }

    std::unique_ptr<Scheduler::Worker> makeWorker() override;
    bool recordsPerWorker() const override { return true; }
    void setWake(std::function<void()> wake) override { m_wake = std::move(wake); }
    void addDocument(DocumentId document, std::shared_ptr<platform::UniqueHandle> file,
                     const QString &password) override;
    void closeDocument(DocumentId document) override;
    void setFocusPage(DocumentId document, int page) override;
    void stopPage(DocumentId, int) override {} // a helper's recording stops with its job
    void releaseMemory() override;
    QStringList diagnostics() const override;
    QList<qint64> processIds() const override;
    bool isStarted() const override { return m_host->started.load(); }

private:
    // The connections alive: each forgets itself as it goes.
    class Tracked;
    void forEach(const std::function<void(HelperConnection &)> &visit) const;

    // Shared by every connection makeWorker() creates: the program, the helper count, the open
    // documents, the image pool and any helpers started early.
    std::shared_ptr<HelperHost> m_host = std::make_shared<HelperHost>();
    std::function<void()> m_wake;
    mutable std::mutex m_lock; // guards the set only; nothing is sent under it
    // Tracked's constructor and destructor add and remove entries under m_lock, so the set only
    // holds connections that have not been destroyed yet.
    std::set<HelperConnection *> m_connections;
};

class HelperBackend::Tracked : public HelperConnection
{
public:
    Tracked(HelperBackend *backend, std::shared_ptr<HelperHost> host)
        : HelperConnection(std::move(host))
        , m_backend(backend)
    {
        // Registered under the lock so that forEach() and processIds() see the connection from the
        // moment it exists.
        std::lock_guard<std::mutex> guard(m_backend->m_lock);
        m_backend->m_connections.insert(this);
    }
    ~Tracked() override
    {
        // Removed in the derived destructor, before the HelperConnection base is torn down, so a
        // visit never reaches a half-destroyed connection.
        std::lock_guard<std::mutex> guard(m_backend->m_lock);
        m_backend->m_connections.erase(this);
    }

private:
    HelperBackend *m_backend;
};

HelperBackend::HelperBackend(const QString &program, int helpers)
{
    m_host->program = program;
    m_host->helpers = helpers;
    // The connections' first helpers come from these, handed out from the back by
    // HelperHost::takeEarly(); a connection starts its own helper only once none are left.
    m_host->early = takeEarlyHelpers(program, helpers);
}

// No helper is started here; the connection starts one on its worker thread, in prepare() or
// run().
std::unique_ptr<Scheduler::Worker> HelperBackend::makeWorker() { return std::make_unique<Tracked>(this, m_host); }

void HelperBackend::forEach(const std::function<void(HelperConnection &)> &visit) const
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (HelperConnection *connection : m_connections)
            visit(*connection);
    }
    // Called after the lock is released, once per call even when there are no connections, so that
    // the woken workers send what was posted.
    if (m_wake)
        m_wake();
}

void HelperBackend::addDocument(DocumentId document, std::shared_ptr<platform::UniqueHandle> file,
                                const QString &password)
{
    std::lock_guard<std::mutex> guard(m_host->documentsLock);
    // Replaces any earlier entry for the same id, which resets its known facts and its walked time
    // to zero.
    m_host->documents[document] = {std::move(file), password, {}};
}

void HelperBackend::closeDocument(DocumentId document)
{
    {
        std::lock_guard<std::mutex> guard(m_host->documentsLock);
        // Erased before the closes are posted, so a connection whose open is still under way sees
        // that the document is gone in openedHere() and closes it itself.
        m_host->documents.erase(document);
    }
    forEach([document](HelperConnection &c) { c.postClose(document); });
}

void HelperBackend::setFocusPage(DocumentId document, int page)
{
    // Each outbox keeps only the latest focus; a helper that opens the document later is told it
    // by openedHere().
    forEach([document, page](HelperConnection &c) { c.postFocus(document, page); });
}

void HelperBackend::releaseMemory()
{
    // Trims merge, so several calls before one flush send one trim.
    forEach([](HelperConnection &c) { c.postTrim(); });
}

QList<qint64> HelperBackend::processIds() const
{
    QList<qint64> ids;
    std::lock_guard<std::mutex> guard(m_lock);
    for (HelperConnection *connection : m_connections)
        if (const qint64 id = connection->processId())
            ids.append(id);
    return ids;
}

QStringList HelperBackend::diagnostics() const
{
    QStringList lines{QStringLiteral("engine: in helper processes (%1)").arg(m_host->program)};
    // noteReady() writes this text from worker threads; it stays empty until a helper has reported
    // ready.
    std::lock_guard<std::mutex> guard(m_host->lockdownLock);
    if (!m_host->lockdown.isEmpty())
        lines << m_host->lockdown;
    return lines;
}

} // namespace

std::unique_ptr<Backend> makeHelperBackend(const QString &program, int helpers)
{
    return std::make_unique<HelperBackend>(program, helpers);
}

} // namespace qpdf::session

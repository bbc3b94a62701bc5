// The session's jobs done in helper processes: one helper per worker thread,
// each with the engine and recordings of its own. The worker thread sends
// its helper a job and waits for the answer; images come back in memory the
// widget made and shares with the helper, so they reach the screen without
// a copy. Nothing a helper says is believed without checking it.

#include "backend.h"

#include "answercheck.h"
#include "executor.h"
#include "protocol.h"

#include "../platform/platform.h"
#include "../platform/process.h"
#include "../tuning.h"

#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace qpdf::session {
namespace {

using platform::Channel;

// Shared image memory, kept for the next images of about the same size.
class ImagePool : public std::enable_shared_from_this<ImagePool>
{
public:
    std::unique_ptr<platform::SharedMemory> take(std::size_t bytes)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_kept.lower_bound(bytes);
            if (it != m_kept.end() && double(it->first) <= double(bytes) * tuning::kImageSlack) {
                std::unique_ptr<platform::SharedMemory> memory = std::move(it->second);
                m_keptBytes -= it->first;
                m_kept.erase(it);
                return memory;
            }
        }
        return platform::SharedMemory::create(bytes);
    }

    void give(std::unique_ptr<platform::SharedMemory> memory)
    {
        std::vector<std::unique_ptr<platform::SharedMemory>> displaced;
        std::lock_guard<std::mutex> guard(m_lock);
        const std::size_t size = memory->size();
        if (size > tuning::kKeptImageBytes)
            return;
        // What the memory just released displaces is of sizes used before.
        while (m_keptBytes + size > tuning::kKeptImageBytes && !m_kept.empty()) {
            auto largest = std::prev(m_kept.end());
            m_keptBytes -= largest->first;
            displaced.push_back(std::move(largest->second));
            m_kept.erase(largest);
        }
        m_keptBytes += size;
        m_kept.emplace(size, std::move(memory));
    }

    // An image over the memory; the memory comes back here when the image
    // (and every copy of it) goes.
    QImage wrap(std::unique_ptr<platform::SharedMemory> memory, QSize size)
    {
        struct Held
        {
            std::shared_ptr<ImagePool> pool;
            std::unique_ptr<platform::SharedMemory> memory;
        };
        auto *held = new Held{shared_from_this(), std::move(memory)};
        return QImage(held->memory->data(), size.width(), size.height(), qsizetype(size.width()) * 4,
                      QImage::Format_RGB32,
                      [](void *info) {
                          auto *h = static_cast<Held *>(info);
                          h->pool->give(std::move(h->memory));
                          delete h;
                      },
                      held);
    }

private:
    std::mutex m_lock;
    std::multimap<std::size_t, std::unique_ptr<platform::SharedMemory>> m_kept;
    std::size_t m_keptBytes = 0;
};

// What the widget knows of each open document, for the helpers that have
// not opened it yet: the file's handle, and the password that unlocked it;
// and, to check the helpers' answers by, its page count once one is final.
struct Documents
{
    struct Entry
    {
        std::shared_ptr<platform::UniqueHandle> file;
        QString password;
        KnownDocument known;
    };
    std::mutex lock;
    std::map<DocumentId, Entry> entries;

    // Whether a helper's answer to `job` keeps the rules (answercheck.h);
    // what a kept one tells of its document is learnt. A document closed
    // meanwhile is checked against what any document may be.
    bool check(const Job &job, const Result &answer)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = entries.find(job.document);
        if (it == entries.end())
            return checkAnswer(job, answer, KnownDocument());
        if (!checkAnswer(job, answer, it->second.known))
            return false;
        learnFrom(answer, &it->second.known);
        return true;
    }
};

// A helper started and greeted, whose Ready is still to be read: what
// startEarlyHelpers() makes, and what a worker starts on its own.
struct StartedHelper
{
    std::unique_ptr<platform::HelperProcess> process;
    std::unique_ptr<platform::SharedMemory> control; // the stop flag of its running job
    DocumentId ahead = 0; // opened and its first page recorded before any worker: two answers to read
};

StartedHelper startHelper(const QString &program, int helpers)
{
    StartedHelper started;
    QString error;
    started.process = platform::HelperProcess::start(program, &error);
    if (!started.process)
        return {};
    started.control = platform::SharedMemory::create(engine::Cookie::kSharedBytes);
    protocol::Hello hello;
    hello.helpers = quint16(std::clamp(helpers, 1, tuning::kMaxWorkers));
    if (!started.control || !started.process->channel().send(protocol::encode(hello), {started.control->handle()}))
        return {};
    return started;
}

// Helpers started ahead of the first session, for the first helper backend
// to take over.
struct EarlyHelpers
{
    std::mutex lock;
    QString program;
    int helpers = 0;
    std::vector<StartedHelper> started;
    int backends = 0; // helper backends alive: none are started early meanwhile
    bool taken = false; // the early helpers went to a backend
    // The document the program named, opened ahead by every early helper,
    // until the first document the program opens takes it (or not).
    DocumentId document = 0;
    std::shared_ptr<platform::UniqueHandle> file;
    QByteArray native; // its name, as the system has it
    QByteArray stamp;  // and the file's change stamp then
};

// Job ids for the jobs sent ahead, out of the way of any session's.
constexpr quint64 kOpenAhead = ~quint64(0);
constexpr quint64 kRecordAhead = ~quint64(0) - 1;

// Has a greeted helper open the early document and record its first page,
// as the opening of a document does; false when it could not be asked.
bool sendAhead(StartedHelper &started, const EarlyHelpers &early)
{
    Job open;
    open.id = kOpenAhead;
    open.kind = JobKind::Open;
    open.document = early.document;
    open.page = 0;
    platform::UniqueHandle file = early.file->duplicate();
    if (!file.isValid() || !started.process->channel().send(protocol::encodeRun(open), {file.get()}))
        return false;
    Job record = open;
    record.id = kRecordAhead;
    record.kind = JobKind::Record;
    if (!started.process->channel().send(protocol::encodeRun(record)))
        return false;
    started.ahead = early.document;
    return true;
}

EarlyHelpers &earlyHelpers()
{
    static EarlyHelpers early;
    return early;
}

class HelperWorker;

class HelperBackend : public Backend
{
public:
    HelperBackend(QString program, int helpers);
    ~HelperBackend() override;

    std::unique_ptr<Scheduler::Worker> makeWorker() override;
    bool recordsPerWorker() const override { return true; }
    void addDocument(DocumentId document, std::shared_ptr<platform::UniqueHandle> file,
                     const QString &password) override;
    void closeDocument(DocumentId document) override;
    void setFocusPage(DocumentId document, int page) override;
    void stopPage(DocumentId, int) override {} // a helper's recording stops with its job
    void releaseMemory() override;
    QStringList diagnostics() const override;
    QList<qint64> processIds() const override;
    bool isStarted() const override { return m_started.load(); }
    void noteStarted() { m_started.store(true); }

    const QString &program() const { return m_program; }
    int helpers() const { return m_helpers; }
    Documents &documents() { return m_documents; }
    ImagePool &images() { return *m_images; }
    void forget(HelperWorker *worker);
    void noteReady(qint64 pid, const protocol::Ready &ready);
    // A helper started early, for a worker's first helper; empty when none is left.
    StartedHelper takeEarlyHelper();

private:
    void broadcast(const QByteArray &frame);

    QString m_program;
    int m_helpers;
    Documents m_documents;
    std::shared_ptr<ImagePool> m_images = std::make_shared<ImagePool>();
    mutable std::mutex m_lock;
    std::set<HelperWorker *> m_workers;
    std::vector<StartedHelper> m_early; // started before this backend, not yet taken by a worker
    QString m_lockdown; // as the last helper that started reported it
    std::atomic<bool> m_started{false};
};

class HelperWorker : public Scheduler::Worker
{
public:
    explicit HelperWorker(HelperBackend *backend) : m_backend(backend) {}
    ~HelperWorker() override { m_backend->forget(this); }

    Result run(const Job &job, engine::Cookie *cookie) override;
    void prepare() override
    {
        if (!ensureRunning())
            lose();
        m_backend->noteStarted();
    }

    double cpuSeconds() const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cpuBefore + (m_process ? m_process->cpuSeconds() : 0);
    }

    bool kill() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_process)
            m_process->kill();
        return true;
    }

    // From any thread: a message that needs no answer, for a running helper.
    void post(const QByteArray &frame)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_process)
            m_process->channel().send(frame);
    }
    qint64 processId() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_process ? m_process->processId() : 0;
    }
    void forgetDocument(DocumentId document)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_opened.erase(document);
    }
    // Whether this helper has the document open, and with which password.
    bool openedWith(DocumentId document, QString *password) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_opened.find(document);
        if (it == m_opened.end())
            return false;
        *password = it->second;
        return true;
    }
    void setOpened(DocumentId document, const QString &password)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_opened[document] = password;
    }

private:
    bool ensureRunning();
    void lose();
    // Sends a job and waits for its answer; false when the helper went away
    // or said something it should not have.
    bool exchange(const Job &job, std::vector<platform::NativeHandle> handles, engine::Cookie *cookie,
                  Result *result);
    // Opens the job's document in this helper, or gives it the password that
    // unlocked it elsewhere. A document still locked is fine for an Unlock.
    bool ensureOpened(const Job &job, engine::Cookie *cookie, Result *failure);

    HelperBackend *m_backend;
    mutable std::mutex m_lock; // guards the process, its time and its documents against other threads
    std::unique_ptr<platform::HelperProcess> m_process;
    std::unique_ptr<platform::SharedMemory> m_control; // the running job's stop flag
    double m_cpuBefore = 0;                             // of helpers this worker had before
    std::map<DocumentId, QString> m_opened;             // by this helper, with the password it was given
};

Result answer(const Job &job, engine::RenderStatus status, bool lost = false)
{
    Result r = answerTo(job, status);
    r.lost = lost;
    return r;
}

bool HelperWorker::ensureRunning()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_process)
            return true;
    }
    StartedHelper started = m_backend->takeEarlyHelper();
    if (!started.process)
        started = startHelper(m_backend->program(), m_backend->helpers());
    if (!started.process)
        return false;
    std::unique_ptr<platform::HelperProcess> process = std::move(started.process);
    m_control = std::move(started.control);
    QByteArray frame;
    // The next frame, of the type wanted and with nothing beside it.
    auto next = [&](protocol::Type wanted) {
        std::vector<platform::UniqueHandle> handles;
        protocol::Type type;
        return process->channel().receive(&frame, &handles, tuning::kReadyTimeoutMs) == Channel::Status::Ok
               && handles.empty() && protocol::peek(frame, &type) && type == wanted;
    };
    protocol::Ready ready;
    if (!next(protocol::Type::Ready) || !protocol::decode(frame, &ready))
        return false;
    // Started: whoever waits for the engine to start need not wait for what
    // follows, which takes as long as the document does.
    m_backend->noteStarted();
    // What an early helper did ahead stays in it (the document open, its
    // first page recorded); the answers only say it is done. A document the
    // session did not take after all is closed.
    if (started.ahead) {
        for (quint64 id : {kOpenAhead, kRecordAhead}) {
            Result done;
            if (!next(protocol::Type::Done) || !protocol::decodeDone(frame, &done) || done.job != id)
                return false;
        }
        bool known;
        {
            std::lock_guard<std::mutex> guard(m_backend->documents().lock);
            known = m_backend->documents().entries.count(started.ahead) > 0;
        }
        if (!known && !process->channel().send(protocol::encodeClose(started.ahead)))
            return false;
    }
    m_backend->noteReady(process->processId(), ready);
    std::lock_guard<std::mutex> guard(m_lock);
    m_process = std::move(process);
    m_opened.clear();
    return true;
}

// The helper is gone, or no longer to be trusted: it is ended, and the next
// job starts another.
void HelperWorker::lose()
{
    std::unique_ptr<platform::HelperProcess> gone;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_process) {
            m_cpuBefore += m_process->cpuSeconds();
            m_process->kill();
        }
        gone = std::move(m_process);
        m_opened.clear();
    }
    // Reaped here, outside the lock.
}

bool HelperWorker::exchange(const Job &job, std::vector<platform::NativeHandle> handles, engine::Cookie *cookie,
                            Result *result)
{
    platform::HelperProcess *process;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        process = m_process.get();
    }
    // The stop flag is the first int of the shared cookie.
    auto *stop = reinterpret_cast<std::atomic<int> *>(m_control->data());
    stop->store(0);
    if (!process || !process->channel().send(protocol::encodeRun(job), handles))
        return false;
    QByteArray frame;
    std::vector<platform::UniqueHandle> received;
    for (;;) {
        const Channel::Status status = process->channel().receive(&frame, &received, tuning::kStopPollMs);
        if (status == Channel::Status::Closed)
            return false;
        if (status == Channel::Status::Ok)
            break;
        if (cookie && cookie->isCancelled())
            stop->store(1);
    }
    protocol::Type type;
    // Only the answer to this very job, with nothing beside it, is taken.
    if (!received.empty() || !protocol::peek(frame, &type) || type != protocol::Type::Done
        || !protocol::decodeDone(frame, result) || result->job != job.id || result->kind != job.kind
        || result->document != job.document || !m_backend->documents().check(job, *result))
        return false;
    // What the widget knows of the job is what it asked, not what came back.
    result->page = job.page;
    result->client = job.client;
    result->key = job.key;
    result->search = job.search;
    result->order = job.order;
    result->image.reset();
    result->lost = false;
    return true;
}

bool HelperWorker::ensureOpened(const Job &job, engine::Cookie *cookie, Result *failure)
{
    Documents::Entry entry;
    {
        std::lock_guard<std::mutex> guard(m_backend->documents().lock);
        auto it = m_backend->documents().entries.find(job.document);
        if (it == m_backend->documents().entries.end()) {
            *failure = answer(job, engine::RenderStatus::Cancelled);
            return false; // closed meanwhile
        }
        entry = it->second;
    }
    QString password;
    const bool opened = openedWith(job.document, &password);
    if (opened && (password == entry.password || job.kind == JobKind::Unlock))
        return true;
    Job open;
    open.id = job.id; // answered for this job, never seen by anyone else
    open.document = job.document;
    open.password = entry.password;
    open.kind = opened ? JobKind::Unlock : JobKind::Open;
    platform::UniqueHandle file = open.kind == JobKind::Open ? entry.file->duplicate() : platform::UniqueHandle();
    std::vector<platform::NativeHandle> handles;
    if (file.isValid())
        handles.push_back(file.get());
    Result result;
    if (!exchange(open, handles, cookie, &result)) {
        lose();
        *failure = answer(job, engine::RenderStatus::Failed, true);
        return false;
    }
    const bool locked = open.kind == JobKind::Open ? result.open.needsPassword : result.unlock != UnlockError::None;
    const bool ok = result.status == engine::RenderStatus::Ok && result.open.error == engine::OpenError::None
                 && (!locked || job.kind == JobKind::Unlock);
    if (!ok) {
        *failure = answer(job, result.status == engine::RenderStatus::Ok ? engine::RenderStatus::Failed : result.status);
        return false;
    }
    setOpened(job.document, locked ? QString() : entry.password);
    return true;
}

Result HelperWorker::run(const Job &job, engine::Cookie *cookie)
{
    if (!ensureRunning()) {
        lose();
        // Not the job's doing: a loaded machine (or an emulator) can take
        // longer to start a helper than it is given.
        Result failure = answer(job, engine::RenderStatus::Failed, true);
        failure.notStarted = true;
        return failure;
    }
    std::vector<platform::NativeHandle> handles;
    platform::UniqueHandle file;
    std::unique_ptr<platform::SharedMemory> canvas;
    const QSize imageSize = job.key.rect.size();
    if (job.kind == JobKind::Open) {
        // The other helpers know the document already (addDocument()).
        file = job.file ? job.file->duplicate() : platform::UniqueHandle();
        if (!file.isValid())
            return answer(job, engine::RenderStatus::Failed);
        handles.push_back(file.get());
    } else if (job.kind == JobKind::Unlock) {
        Result failure;
        if (!ensureOpened(job, cookie, &failure))
            return failure;
    } else {
        Result failure;
        if (!ensureOpened(job, cookie, &failure))
            return failure;
        if (job.kind == JobKind::Tile || job.kind == JobKind::PrintBand) {
            canvas = m_backend->images().take(std::size_t(imageSize.width()) * 4 * std::size_t(imageSize.height()));
            if (!canvas)
                return answer(job, engine::RenderStatus::OutOfMemory);
            handles.push_back(canvas->handle());
        }
    }
    Result result;
    if (!exchange(job, handles, cookie, &result)) {
        lose();
        if (canvas)
            m_backend->images().give(std::move(canvas));
        return answer(job, engine::RenderStatus::Failed, true);
    }
    switch (job.kind) {
    case JobKind::Open:
        if (result.open.error == engine::OpenError::None)
            setOpened(job.document, result.open.needsPassword ? QString() : job.password);
        break;
    case JobKind::Unlock:
        if (result.unlock == UnlockError::None) {
            setOpened(job.document, job.password);
            std::lock_guard<std::mutex> guard(m_backend->documents().lock);
            auto it = m_backend->documents().entries.find(job.document);
            if (it != m_backend->documents().entries.end())
                it->second.password = job.password;
        }
        break;
    case JobKind::Tile:
    case JobKind::PrintBand:
        if (result.status == engine::RenderStatus::Ok)
            result.image = std::make_shared<const QImage>(m_backend->images().wrap(std::move(canvas), imageSize));
        else
            m_backend->images().give(std::move(canvas));
        break;
    default: break;
    }
    return result;
}

HelperBackend::HelperBackend(QString program, int helpers)
    : m_program(std::move(program))
    , m_helpers(helpers)
{
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    // Helpers greeted for another program or another count are of no use
    // here, and end now.
    if (early.program == m_program && early.helpers == m_helpers && !early.started.empty()) {
        m_early = std::move(early.started);
        early.taken = true;
    }
    early.started.clear();
    ++early.backends;
}

HelperBackend::~HelperBackend()
{
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    --early.backends;
}

StartedHelper HelperBackend::takeEarlyHelper()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_early.empty())
        return {};
    StartedHelper helper = std::move(m_early.back());
    m_early.pop_back();
    return helper;
}

std::unique_ptr<Scheduler::Worker> HelperBackend::makeWorker()
{
    auto worker = std::make_unique<HelperWorker>(this);
    std::lock_guard<std::mutex> guard(m_lock);
    m_workers.insert(worker.get());
    return worker;
}

void HelperBackend::forget(HelperWorker *worker)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_workers.erase(worker);
}

void HelperBackend::broadcast(const QByteArray &frame)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (HelperWorker *worker : m_workers)
        worker->post(frame);
}

void HelperBackend::addDocument(DocumentId document, std::shared_ptr<platform::UniqueHandle> file,
                                const QString &password)
{
    std::lock_guard<std::mutex> guard(m_documents.lock);
    m_documents.entries[document] = {std::move(file), password, {}};
}

void HelperBackend::closeDocument(DocumentId document)
{
    {
        std::lock_guard<std::mutex> guard(m_documents.lock);
        m_documents.entries.erase(document);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const QByteArray frame = protocol::encodeClose(document);
    for (HelperWorker *worker : m_workers) {
        worker->post(frame);
        worker->forgetDocument(document);
    }
}

void HelperBackend::setFocusPage(DocumentId document, int page) { broadcast(protocol::encode(protocol::Focus{document, page})); }

void HelperBackend::releaseMemory() { broadcast(protocol::encodeTrim()); }

void HelperBackend::noteReady(qint64, const protocol::Ready &ready)
{
    QStringList parts;
    if (ready.sandbox & protocol::NoNewPrivileges)
        parts << QStringLiteral("no new privileges");
    if (ready.sandbox & protocol::SystemCallFilter)
        parts << QStringLiteral("system call filter");
    if (ready.sandbox & protocol::FilesystemRuleset)
        parts << QStringLiteral("no filesystem access");
    if (ready.sandbox & protocol::ResourceLimits)
        parts << QStringLiteral("resource limits");
    QString text = QStringLiteral("helpers locked down: %1").arg(parts.isEmpty() ? QStringLiteral("nothing") : parts.join(QStringLiteral(", ")));
    if (!ready.notes.isEmpty())
        text += QStringLiteral("; ") + ready.notes;
    std::lock_guard<std::mutex> guard(m_lock);
    m_lockdown = text;
}

QList<qint64> HelperBackend::processIds() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    QList<qint64> ids;
    for (HelperWorker *worker : m_workers)
        if (const qint64 id = worker->processId())
            ids.append(id);
    return ids;
}

QStringList HelperBackend::diagnostics() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    QStringList lines{QStringLiteral("engine: in helper processes (%1)").arg(m_program)};
    if (!m_lockdown.isEmpty())
        lines << m_lockdown;
    return lines;
}

} // namespace

std::unique_ptr<Backend> makeHelperBackend(const QString &program, int helpers)
{
    return std::make_unique<HelperBackend>(program, helpers);
}

int startEarlyHelpers(int helpers, const QByteArray &native, DocumentId *opened)
{
    if (opened)
        *opened = 0;
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    if (early.backends > 0 || !early.started.empty())
        return 0;
    early.program = findHelperProgram();
    early.helpers = Scheduler::workersFor(helpers);
    if (early.program.isEmpty())
        return 0;
    early.file.reset();
    early.taken = false;
    if (!native.isEmpty()) {
        // Opened here exactly as a document the widget opens, by the name's
        // bytes: the locale that would decode it may not be known yet.
        platform::FileError error;
        platform::UniqueHandle file = platform::openNativeForReading(native, &error);
        if (file.isValid()) {
            early.document = newDocumentId();
            early.file = std::make_shared<platform::UniqueHandle>(std::move(file));
            early.native = native;
            early.stamp = platform::fileStamp(native);
            if (opened)
                *opened = early.document;
        }
    }
    for (int i = 0; i < early.helpers; ++i) {
        StartedHelper started = startHelper(early.program, early.helpers);
        if (!started.process)
            break;
        if (early.file && !sendAhead(started, early))
            break;
        early.started.push_back(std::move(started));
    }
    return int(early.started.size());
}

EarlyDocument takeEarlyDocument(const QString &path)
{
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    EarlyDocument taken;
    std::shared_ptr<platform::UniqueHandle> file = std::move(early.file); // asked once
    if (!file)
        return taken;
    const QByteArray native = platform::nativePath(path);
    if (native != early.native || platform::fileStamp(native) != early.stamp)
        return taken;
    taken.file = std::move(file);
    taken.id = early.document;
    taken.inHelpers = early.taken;
    return taken;
}

QList<qint64> earlyHelperIds()
{
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    QList<qint64> ids;
    for (const StartedHelper &started : early.started)
        ids.append(started.process->processId());
    return ids;
}

} // namespace qpdf::session

namespace qpdf::session {

QString findHelperProgram()
{
    const QString name = platform::executableName(QStringLiteral(QPDF_HELPER_NAME));
    QStringList candidates;
    // Asked of the system: this may run before the application object exists.
    const QString dir = platform::programDirectory();
    if (!dir.isEmpty())
        candidates << dir + QLatin1Char('/') + name
                   << dir + QStringLiteral("/../" QPDF_HELPER_RELATIVE_DIR "/") + name;
    candidates << QStringLiteral(QPDF_HELPER_INSTALL_PATH) << QStringLiteral(QPDF_HELPER_PACKAGED_PATH)
               << QStringLiteral(QPDF_HELPER_BUILD_PATH);
    for (const QString &candidate : qAsConst(candidates)) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QString();
}

} // namespace qpdf::session

// A helper's connection: the worker thread sends its helper a job and waits
// for the answer; images come back in memory the widget made and shares
// with the helper, so they reach the screen without a copy. Nothing a
// helper says is believed without checking it, and nothing it does (or
// fails to do) holds another thread.

#include "helperconnection.h"

#include "../tuning.h"

#include <QImage>

#include <algorithm>
#include <climits>

namespace qpdf::session {

using platform::Channel;

bool HelperHost::hasDocument(DocumentId document)
{
    std::lock_guard<std::mutex> guard(documentsLock);
    return documents.count(document) > 0;
}

int HelperHost::walkedMs(DocumentId document)
{
    std::lock_guard<std::mutex> guard(documentsLock);
    auto it = documents.find(document);
    return it == documents.end() ? 0 : int(std::min(it->second.walkedSeconds * 1000.0, double(INT_MAX)));
}

void HelperHost::chargeWalk(DocumentId document, double seconds)
{
    if (!(seconds > 0))
        return;
    std::lock_guard<std::mutex> guard(documentsLock);
    auto it = documents.find(document);
    if (it != documents.end())
        it->second.walkedSeconds += seconds;
}

bool HelperHost::check(const Job &job, const Result &answer)
{
    std::lock_guard<std::mutex> guard(documentsLock);
    auto it = documents.find(job.document);
    if (it == documents.end())
        return checkAnswer(job, answer, KnownDocument());
    if (!checkAnswer(job, answer, it->second.known))
        return false;
    learnFrom(answer, &it->second.known);
    return true;
}

StartedHelper HelperHost::takeEarly()
{
    std::lock_guard<std::mutex> guard(earlyLock);
    if (early.empty())
        return {};
    StartedHelper helper = std::move(early.back());
    early.pop_back();
    return helper;
}

namespace {

QString stepName(quint32 step)
{
    switch (step) {
    case platform::NoNewPrivileges: return QStringLiteral("no new privileges");
    case platform::SystemCallFilter: return QStringLiteral("system call filter");
    case platform::FilesystemRuleset: return QStringLiteral("no filesystem access");
    case platform::ResourceLimits: return QStringLiteral("resource limits");
    case platform::RestrictedToken: return QStringLiteral("restricted token");
    case platform::PrivilegesDropped: return QStringLiteral("no privileges");
    case platform::LowIntegrity: return QStringLiteral("low integrity");
    case platform::JobLimits: return QStringLiteral("job limits");
    case platform::UiRestrictions: return QStringLiteral("desktop restrictions");
    case platform::NoChildProcesses: return QStringLiteral("no child processes");
    case platform::NoDynamicCode: return QStringLiteral("no dynamic code");
    case platform::StrictHandleChecks: return QStringLiteral("strict handle checks");
    case platform::NoExtensionPoints: return QStringLiteral("no extension points");
    case platform::ImageLoadPolicy: return QStringLiteral("no remote or low-label images");
    case platform::SystemFontsOnly: return QStringLiteral("system fonts only");
    }
    return QString();
}

} // namespace

// Checked already (checkReady()): every step the helper's system takes is
// named, on or missing, so that a helper is never taken for locked down
// when it is not.
void HelperHost::noteReady(const protocol::Ready &ready)
{
    QStringList on, missing;
    for (quint32 step = 1; step != 0; step <<= 1) {
        if (ready.steps & step)
            (ready.sandbox & step ? on : missing) << stepName(step);
    }
    QString text = QStringLiteral("helpers locked down: %1")
                       .arg(on.isEmpty() ? QStringLiteral("nothing") : on.join(QStringLiteral(", ")));
    if (!missing.isEmpty())
        text += QStringLiteral("; missing: ") + missing.join(QStringLiteral(", "));
    if (!ready.notes.isEmpty())
        text += QStringLiteral("; ") + ready.notes;
    std::lock_guard<std::mutex> guard(lockdownLock);
    lockdown = text;
}

namespace {

Result answer(const Job &job, engine::RenderStatus status, bool lost = false)
{
    Result r = answerTo(job, status);
    r.lost = lost;
    return r;
}

} // namespace

HelperConnection::HelperConnection(std::shared_ptr<HelperHost> host)
    : m_host(std::move(host))
{
}

HelperConnection::~HelperConnection() { lose(); }

std::shared_ptr<platform::HelperProcess> HelperConnection::process() const { return std::atomic_load(&m_process); }

qint64 HelperConnection::processId() const { return m_readyId.load(); }

double HelperConnection::cpuSeconds() const
{
    const std::shared_ptr<platform::HelperProcess> p = process();
    return m_cpuBefore.load() + (p ? p->cpuSeconds() : 0);
}

bool HelperConnection::kill()
{
    // A helper being started now is ended as soon as it is published.
    m_killRequested.store(true);
    if (const std::shared_ptr<platform::HelperProcess> p = process())
        p->kill();
    return true;
}

bool HelperConnection::spinsWhileIdle() const
{
    const double since = m_idleSince.load();
    const std::shared_ptr<platform::HelperProcess> p = process();
    return p && since >= 0 && !m_condemned.load() && p->cpuSeconds() - since > tuning::kIdleHelperCpuSeconds;
}

void HelperConnection::condemn()
{
    m_condemned.store(true);
    if (const std::shared_ptr<platform::HelperProcess> p = process())
        p->kill();
}

void HelperConnection::postClose(DocumentId document)
{
    std::lock_guard<std::mutex> guard(m_outboxLock);
    m_outbox.closes.insert(document);
    if (m_outbox.focus && m_outbox.focusAt.document == document)
        m_outbox.focus = false;
    m_pending.store(true);
}

void HelperConnection::postFocus(DocumentId document, int page)
{
    std::lock_guard<std::mutex> guard(m_outboxLock);
    m_outbox.focus = true;
    m_outbox.focusAt = {document, page};
    m_pending.store(true);
}

void HelperConnection::postTrim()
{
    std::lock_guard<std::mutex> guard(m_outboxLock);
    m_outbox.trim = true;
    m_pending.store(true);
}

void HelperConnection::prepare()
{
    if (!ensureRunning())
        lose();
    m_host->started.store(true);
}

void HelperConnection::sendMessages()
{
    if (!flushOutbox())
        lose();
}

bool HelperConnection::flushOutbox()
{
    Outbox out;
    {
        std::lock_guard<std::mutex> guard(m_outboxLock);
        std::swap(out, m_outbox);
        m_pending.store(false);
    }
    const std::shared_ptr<platform::HelperProcess> p = process();
    if (!p)
        return true; // nothing to tell a helper that is not there: a new one knows none of it
    Channel &channel = p->channel();
    // Between jobs a helper reads its channel at once; one that does not
    // within the time is stuck or no longer ours.
    for (DocumentId document : out.closes) {
        if (!m_opened.erase(document))
            continue;
        if (!channel.send(protocol::encodeClose(document), {}, tuning::kHelperReadTimeoutMs))
            return false;
    }
    if (out.focus)
        m_focus = out.focusAt;
    if (out.focus && m_opened.count(out.focusAt.document)
        && !channel.send(protocol::encode(out.focusAt), {}, tuning::kHelperReadTimeoutMs))
        return false;
    if (out.trim && !channel.send(protocol::encodeTrim(), {}, tuning::kHelperReadTimeoutMs))
        return false;
    return true;
}

void HelperConnection::openedHere(DocumentId document, const QString &password)
{
    m_opened[document] = password;
    // Closed while its open was under way here: closed in the helper next.
    if (!m_host->hasDocument(document))
        postClose(document);
    // The reader's place, told before this helper had the document.
    else if (m_focus.document == document)
        postFocus(m_focus.document, m_focus.page);
}

bool HelperConnection::ensureRunning()
{
    if (process() && !m_condemned.load())
        return true;
    lose();
    StartedHelper started = m_host->takeEarly();
    if (!started.process)
        started = startHelper(m_host->program, m_host->helpers);
    if (!started.process)
        return false;
    m_control = std::move(started.control);
    m_opened.clear();
    // Published before the handshake, so that it can be ended while it
    // starts; a kill asked for meanwhile ends it now.
    std::atomic_store(&m_process, started.process);
    if (m_killRequested.load())
        started.process->kill();
    Channel &channel = started.process->channel();
    QByteArray frame;
    // The next frame, of the type wanted and with nothing beside it.
    auto next = [&](protocol::Type wanted) {
        std::vector<platform::UniqueHandle> handles;
        protocol::Type type;
        return channel.receive(&frame, &handles, tuning::kReadyTimeoutMs, tuning::kFrameTimeoutMs) == Channel::Status::Ok
               && handles.empty() && protocol::peek(frame, &type) && type == wanted;
    };
    protocol::Ready ready;
    if (!next(protocol::Type::Ready) || !protocol::decode(frame, &ready) || !checkReady(ready))
        return false;
    // Started: whoever waits for the engine to start need not wait for what
    // follows, which takes as long as the document does.
    m_host->started.store(true);
    // What an early helper did speculatively stays in it (the document open,
    // its first page recorded); the answers only say it is done. A document
    // the session did not take after all is closed.
    if (started.speculative) {
        for (quint64 id : {kSpeculativeOpen, kSpeculativeRecord}) {
            Result done;
            if (!next(protocol::Type::Done) || !protocol::decodeDone(frame, &done) || done.job != id)
                return false;
        }
        if (!m_host->hasDocument(started.speculative)
            && !channel.send(protocol::encodeClose(started.speculative), {}, tuning::kHelperReadTimeoutMs))
            return false;
    }
    m_host->noteReady(ready);
    m_idleSince.store(started.process->cpuSeconds());
    m_readyId.store(started.process->processId());
    return true;
}

void HelperConnection::lose()
{
    std::shared_ptr<platform::HelperProcess> gone = std::atomic_exchange(&m_process, std::shared_ptr<platform::HelperProcess>());
    m_idleSince.store(-1);
    m_readyId.store(0);
    m_condemned.store(false);
    m_opened.clear();
    if (!gone)
        return;
    m_cpuBefore.store(m_cpuBefore.load() + gone->cpuSeconds());
    gone->kill();
    // Reaped without waiting, once the last thread looking at it lets go.
}

bool HelperConnection::exchange(const Job &job, std::vector<platform::NativeHandle> handles, engine::Cookie *cookie,
                                Result *result)
{
    const std::shared_ptr<platform::HelperProcess> p = process();
    if (!p || !m_control)
        return false;
    // The stop flag is the first int of the shared cookie.
    auto *stop = reinterpret_cast<std::atomic<int> *>(m_control->data());
    stop->store(0);
    Channel &channel = p->channel();
    if (!channel.send(protocol::encodeRun(job), handles, tuning::kHelperReadTimeoutMs))
        return false;
    m_idleSince.store(-1);
    QByteArray frame;
    std::vector<platform::UniqueHandle> received;
    for (;;) {
        const Channel::Status status = channel.receive(&frame, &received, tuning::kStopPollMs, tuning::kFrameTimeoutMs);
        if (status == Channel::Status::Closed)
            return false;
        if (status == Channel::Status::Ok)
            break;
        if (cookie && cookie->isCancelled())
            stop->store(1);
    }
    m_idleSince.store(p->cpuSeconds());
    protocol::Type type;
    // Only the answer to this very job, with nothing beside it, is taken.
    if (!received.empty() || !protocol::peek(frame, &type) || type != protocol::Type::Done
        || !protocol::decodeDone(frame, result) || result->job != job.id || result->kind != job.kind
        || result->document != job.document || !m_host->check(job, *result))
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

bool HelperConnection::ensureOpened(const Job &job, engine::Cookie *cookie, Result *failure)
{
    HelperHost::Document entry;
    {
        std::lock_guard<std::mutex> guard(m_host->documentsLock);
        auto it = m_host->documents.find(job.document);
        if (it == m_host->documents.end()) {
            *failure = answer(job, engine::RenderStatus::Cancelled);
            return false; // closed meanwhile
        }
        entry = it->second;
    }
    auto opened = m_opened.find(job.document);
    if (opened != m_opened.end() && (opened->second == entry.password || job.kind == JobKind::Unlock))
        return true;
    Job open;
    open.id = job.id; // answered for this job, never seen by anyone else
    open.document = job.document;
    open.password = entry.password;
    open.kind = opened != m_opened.end() ? JobKind::Unlock : JobKind::Open;
    platform::UniqueHandle file = open.kind == JobKind::Open ? entry.file->duplicate() : platform::UniqueHandle();
    std::vector<platform::NativeHandle> handles;
    if (file.isValid())
        handles.push_back(file.get());
    Result result;
    if (!exchangeCharged(open, handles, cookie, &result)) {
        *failure = answer(job, engine::RenderStatus::Failed, true);
        return false;
    }
    const bool locked = open.kind == JobKind::Open ? result.open.needsPassword : result.unlock != UnlockError::None;
    const bool ok = result.status == engine::RenderStatus::Ok && result.open.error == engine::OpenError::None
                 && (!locked || job.kind == JobKind::Unlock);
    // Open in the helper now, whether or not it did what was needed: a
    // close must reach it.
    if (result.status == engine::RenderStatus::Ok && result.open.error == engine::OpenError::None)
        openedHere(job.document, locked ? QString() : entry.password);
    if (!ok) {
        *failure = answer(job, result.status == engine::RenderStatus::Ok ? engine::RenderStatus::Failed : result.status);
        return false;
    }
    return true;
}

namespace {

// Jobs whose time is mostly the reading of the document's structure, which
// the engine allows a document so much processor time for in all.
bool readsStructure(JobKind kind)
{
    return kind == JobKind::Open || kind == JobKind::Unlock || kind == JobKind::Sizes || kind == JobKind::Outline
           || kind == JobKind::Labels;
}

} // namespace

// A helper that fails the exchange is lost here, before its time is read:
// the time of one that died or was ended counts as well (see lose()).
bool HelperConnection::exchangeCharged(const Job &job, std::vector<platform::NativeHandle> handles,
                                       engine::Cookie *cookie, Result *result)
{
    Job sent = job;
    if (job.kind == JobKind::Open)
        sent.count = m_host->walkedMs(job.document);
    const double before = cpuSeconds();
    const bool ok = exchange(sent, std::move(handles), cookie, result);
    if (!ok)
        lose();
    if (readsStructure(job.kind))
        m_host->chargeWalk(job.document, cpuSeconds() - before);
    return ok;
}

Result HelperConnection::run(const Job &job, engine::Cookie *cookie)
{
    // A kill asked for the job before this one has been done.
    m_killRequested.store(false);
    bool ready = ensureRunning();
    // Messages left while the helper was busy go first: it reads them now,
    // or it is replaced.
    if (ready && hasMessages() && !flushOutbox()) {
        lose();
        ready = ensureRunning();
    }
    if (!ready) {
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
    } else {
        Result failure;
        if (!ensureOpened(job, cookie, &failure))
            return failure;
        if (job.kind == JobKind::Tile || job.kind == JobKind::PrintBand) {
            canvas = m_host->images->take(std::size_t(imageSize.width()) * 4 * std::size_t(imageSize.height()));
            if (!canvas)
                return answer(job, engine::RenderStatus::OutOfMemory);
            handles.push_back(canvas->handle());
        }
    }
    Result result;
    if (!exchangeCharged(job, handles, cookie, &result)) {
        if (canvas)
            m_host->images->give(std::move(canvas));
        return answer(job, engine::RenderStatus::Failed, true);
    }
    switch (job.kind) {
    case JobKind::Open:
        if (result.open.error == engine::OpenError::None)
            openedHere(job.document, result.open.needsPassword ? QString() : job.password);
        break;
    case JobKind::Unlock:
        if (result.unlock == UnlockError::None) {
            m_opened[job.document] = job.password;
            std::lock_guard<std::mutex> guard(m_host->documentsLock);
            auto it = m_host->documents.find(job.document);
            if (it != m_host->documents.end())
                it->second.password = job.password;
        }
        break;
    case JobKind::Tile:
    case JobKind::PrintBand:
        if (result.status == engine::RenderStatus::Ok)
            result.image = std::make_shared<const QImage>(m_host->images->wrap(std::move(canvas), imageSize));
        else
            m_host->images->give(std::move(canvas));
        break;
    default: break;
    }
    return result;
}

} // namespace qpdf::session

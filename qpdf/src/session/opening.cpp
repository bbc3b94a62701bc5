// Session: opening documents and unlocking them, handing over the answers
// (from a worker, or at once for a file that cannot be read), the page count
// each document is known to have, and closing.

#include "session.h"

#include "backend.h"
#include "scheduler.h"

#include "../platform/platform.h"
#include "../tuning.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace qpdf::session {
namespace {

// Unique across all widgets, so that no answer can be mistaken for another's.
std::atomic<DocumentId> g_nextDocument{1};

} // namespace

DocumentId newDocumentId() { return g_nextDocument++; }

DocumentId Session::open(const QString &path, const QString &password, int firstPage)
{
    // The document the program named may be open in its helpers already.
    EarlyDocument ahead = takeEarlyDocument(path);
    const DocumentId document = ahead.file ? ahead.id : newDocumentId();
    Job j = job(JobKind::Open, document, std::max(firstPage, 0));
    j.path = path;
    j.password = password;
    // The file is opened here, without waiting (a FIFO in its place cannot
    // hold the caller), and only this handle goes to the engine.
    platform::FileError fileError = platform::FileError::None;
    platform::UniqueHandle file = ahead.file ? platform::UniqueHandle() : platform::openForReading(path, &fileError);
    const bool readable = ahead.file || file.isValid();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open.insert(document);
        m_answerJobs[document] = j.id;
        if (!readable) {
            // Answered at once: no job is needed to know.
            Result answer;
            answer.job = j.id;
            answer.kind = JobKind::Open;
            answer.document = document;
            answer.status = engine::RenderStatus::Failed;
            answer.open.error = engine::openErrorOf(fileError);
            m_answers[j.id] = std::move(answer);
        }
    }
    if (!readable) {
        QMetaObject::invokeMethod(this, [this, id = j.id] { onAnswer(id); }, Qt::QueuedConnection);
        return document;
    }
    j.file = ahead.file ? std::move(ahead.file) : std::make_shared<platform::UniqueHandle>(std::move(file));
    m_backend->addDocument(document, j.file, password);
    m_scheduler->holdSizesFor(document);
    m_scheduler->submit(j);
    if (ahead.inHelpers && j.page == 0) {
        // Every helper opened the document and recorded its first page ahead.
        m_scheduler->holdEverywhere(document, 0);
    } else if (m_backend->recordsPerWorker()) {
        // While one helper opens the document, another opens it too and
        // records the first page shown: the first screen's images are then
        // drawn by two processes side by side, each on a core of its own.
        Job beside = job(JobKind::Record, document, j.page);
        beside.beside = true;
        m_scheduler->submit(beside);
    }
    return document;
}

void Session::unlock(DocumentId document, const QString &password)
{
    Job j = job(JobKind::Unlock, document);
    j.password = password;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_open.count(document))
            return;
        m_answerJobs[document] = j.id;
    }
    m_unlockPasswords.insert(j.id, password);
    m_scheduler->submit(j);
}

OpenInfo Session::openAndWait(const QString &path, DocumentId *document, int ms)
{
    OpenInfo info;
    info.error = engine::OpenError::TimedOut;
    const DocumentId id = open(path);
    QMetaObject::Connection taken = connect(this, &Session::opened, this, [&](DocumentId opened, const OpenInfo &answer) {
        if (opened == id)
            info = answer;
    });
    waitForAnswer(id, ms);
    disconnect(taken);
    *document = info.error == engine::OpenError::None ? id : 0;
    return info;
}

bool Session::waitForAnswer(DocumentId document, int ms)
{
    quint64 job;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_answerJobs.find(document);
        if (it == m_answerJobs.end())
            return false;
        job = it->second;
        // The time allowed counts from when the engine is there: starting the
        // helpers (quick here, seconds on a loaded machine or under an
        // emulator) is not the document's doing. Bounded all the same.
        const auto answered = [&] { return m_answers.count(job) > 0; };
        using Clock = std::chrono::steady_clock;
        const auto allowed = std::chrono::milliseconds(ms);
        const Clock::time_point latest = Clock::now() + allowed + std::chrono::milliseconds(tuning::kEngineStartWaitMs);
        Clock::time_point deadline = Clock::now() + allowed;
        while (!m_answered.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)), answered)) {
            const Clock::time_point now = Clock::now();
            if (!m_backend->isStarted())
                deadline = std::min(latest, now + allowed);
            if (now >= deadline)
                return false;
        }
    }
    onAnswer(job);
    return true;
}

void Session::onAnswer(quint64 job)
{
    Result result;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_answers.find(job);
        if (it == m_answers.end())
            return; // already given
        result = std::move(it->second);
        m_answers.erase(it);
        auto waiting = m_answerJobs.find(result.document);
        if (waiting != m_answerJobs.end() && waiting->second == job)
            m_answerJobs.erase(waiting);
        if (!m_open.count(result.document))
            return;
    }
    if (result.kind == JobKind::Open) {
        if (result.status == engine::RenderStatus::TimedOut)
            result.open.error = engine::OpenError::TimedOut;
        else if (result.status != engine::RenderStatus::Ok && result.open.error == engine::OpenError::None)
            result.open.error = engine::OpenError::Damaged; // it took the engine down twice
        if (result.open.error != engine::OpenError::None)
            close(result.document);
        else
            mergePageCount(result.document, &result.open);
        emit opened(result.document, result.open);
    } else {
        if (result.unlock == UnlockError::None)
            mergePageCount(result.document, &result.open);
        emit unlocked(result.document, result.unlock, result.open, m_unlockPasswords.take(result.job));
    }
}

void Session::close(DocumentId document)
{
    if (!document)
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_open.erase(document))
            return;
        m_answerJobs.erase(document);
        for (Stream &stream : m_streams)
            if (stream.isActive() && stream.pattern.document == document)
                stream = Stream();
    }
    m_pageCounts.remove(document);
    m_pageLabels.remove(document);
    m_scheduler->forgetDocument(document);
    m_backend->closeDocument(document);
    if (document == m_textDocument)
        useTextDocument(0);
    for (auto it = m_recordings.begin(); it != m_recordings.end();)
        it = it.key().first == document ? m_recordings.erase(it) : std::next(it);
}

// Each worker reads the page tree on its own, as far as it was asked to:
// until one has read all of it, the counts they give may differ (each at
// least the pages it found), and the largest holds; a final one holds for
// good. Sizes may be read before the open's answer is taken in.
bool Session::mergePageCount(DocumentId document, OpenInfo *info)
{
    PageCount &known = m_pageCounts[document];
    // Never more pages than the engine reads, whoever says so.
    info->pageCount = std::min(info->pageCount, tuning::kMaxPages);
    const bool better = !known.final && info->pageCount > 0 && (info->pagesCounted || info->pageCount > known.count);
    const bool changed = better && known.count != info->pageCount;
    if (better)
        known = {info->pageCount, info->pagesCounted, info->pagesCounted && info->pagesCut};
    info->pageCount = known.count;
    info->pagesCounted = known.final;
    info->pagesCut = known.cut;
    return changed;
}

void Session::takePageCount(DocumentId document, OpenInfo info)
{
    const bool told = m_pageCounts.contains(document);
    const bool cutBefore = told && m_pageCounts.value(document).cut;
    if (mergePageCount(document, &info) && told)
        emit pageCountChanged(document, info.pageCount);
    if (told && info.pagesCut && !cutBefore)
        emit pagesCutShort(document);
}

} // namespace qpdf::session

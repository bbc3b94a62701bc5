#include "backend.h"

#include "executor.h"

#include "../engine/imagebuffers_p.h"
#include "../platform/platform.h"
#include "../tuning.h"

#include <QImage>

#include <atomic>
#include <mutex>

namespace qpdf::session {
namespace {

class LocalWorker : public Scheduler::Worker
{
public:
    explicit LocalWorker(std::shared_ptr<Executor> executor) : m_executor(std::move(executor)) {}

    Result run(const Job &job, engine::Cookie *cookie) override
    {
        {
            // The clock is the thread's that runs the jobs: it is known once
            // the first job arrives there.
            std::lock_guard<std::mutex> guard(m_clockLock);
            if (m_clock < 0)
                m_clock = platform::threadClock();
        }
        if (job.kind != JobKind::Tile && job.kind != JobKind::PrintBand)
            return m_executor->run(job, cookie);
        auto image = std::make_shared<QImage>(engine::newImage(job.key.rect.size()));
        const Executor::Canvas canvas{image->bits(), image->bytesPerLine()};
        Result result = m_executor->run(job, cookie, image->isNull() ? nullptr : &canvas);
        if (image->isNull())
            result.status = engine::RenderStatus::OutOfMemory;
        if (result.status == engine::RenderStatus::Ok)
            result.image = std::move(image);
        return result;
    }

    double cpuSeconds() const override
    {
        std::lock_guard<std::mutex> guard(m_clockLock);
        return m_clock < 0 ? 0 : std::max(0.0, platform::threadClockSeconds(m_clock));
    }

    // A thread cannot be ended from outside; the scheduler gives it up.
    bool kill() override { return false; }

private:
    std::shared_ptr<Executor> m_executor;
    mutable std::mutex m_clockLock;
    long long m_clock = -1;
};

class LocalBackend : public Backend
{
public:
    explicit LocalBackend(std::shared_ptr<Executor> executor) : m_executor(std::move(executor)) {}

    std::unique_ptr<Scheduler::Worker> makeWorker() override { return std::make_unique<LocalWorker>(m_executor); }
    bool recordsPerWorker() const override { return false; }
    // Dropping a document and its recordings is engine work, and can take a
    // while for a big one: done on a thread of its own, never the caller's
    // (the GUI thread).
    void closeDocument(DocumentId document) override
    {
        std::shared_ptr<Executor> executor = m_executor;
        if (!platform::startThread(tuning::kEngineStackBytes, [executor, document] { executor->closeDocument(document); }))
            executor->closeDocument(document);
    }
    void setFocusPage(DocumentId document, int page) override { m_executor->setFocusPage(document, page); }
    void stopPage(DocumentId document, int page) override { m_executor->stopPage(document, page); }
    void releaseMemory() override { engine::releaseFreeMemory(); }
    Executor *executor() const override { return m_executor.get(); }
    QStringList diagnostics() const override
    {
        return {QStringLiteral("engine: in this process, on worker threads")};
    }

private:
    std::shared_ptr<Executor> m_executor;
};

} // namespace

std::unique_ptr<Backend> makeLocalBackend()
{
    return std::make_unique<LocalBackend>(std::make_shared<Executor>());
}

} // namespace qpdf::session

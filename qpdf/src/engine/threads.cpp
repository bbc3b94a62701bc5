// Threads that run engine work, all with one stack size.

#include "engine.h"

#include <QThread>
#include <QThreadPool>

namespace qpdf::engine {
namespace {

Q_GLOBAL_STATIC_WITH_ARGS(QThreadPool, g_pool, (nullptr))

} // namespace

std::unique_ptr<QThread> startEngineThread(std::function<void()> work)
{
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    thread->setStackSize(kEngineThreadStackBytes);
    thread->start();
    return thread;
}

QThreadPool *enginePool()
{
    QThreadPool *pool = g_pool();
    if (pool && pool->stackSize() != kEngineThreadStackBytes)
        pool->setStackSize(kEngineThreadStackBytes);
    return pool;
}

} // namespace qpdf::engine

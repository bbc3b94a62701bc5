/*
 * Runs one piece of work at a time on a single thread that is made on first need. start() stores
 * the function in State::work and sets busy under the lock; serve() takes the function, runs it
 * without the lock, then clears busy and wakes wait(). The thread holds a shared_ptr to State, so
 * the state outlives the SecondHand if need be. The destructor only sets ending, and serve()
 * returns once no work is left.
 */
#include "secondhand.h"

#include "../platform/platform.h"
#include "../tuning.h"

#include <condition_variable>
#include <mutex>

namespace qpdf::session {

struct SecondHand::State
{
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> work;
    bool busy = false;
    bool started = false;
    bool failed = false; // no thread could be made
    bool ending = false;

    // The thread holds the state, which outlives its SecondHand if need be.
    bool startLocked(const std::shared_ptr<State> &self)
    {
        if (!started && !failed) {
            // A failure is remembered, so later calls answer false at once without trying again.
            if (platform::startThread(tuning::kEngineStackBytes, [self] { self->serve(); }))
                started = true;
            else
                failed = true;
        }
        return started;
    }

    void serve()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return ending || work; });
            if (!work)
                return; // ending, with nothing left to do
            std::function<void()> next = std::move(work);
            work = nullptr;
            guard.unlock();
            next();
            // The work's captures are dropped here, before busy is cleared, so nothing the work
            // held is still alive when wait() returns.
            next = nullptr;
            guard.lock();
            busy = false;
            changed.notify_all();
        }
    }
};

SecondHand::SecondHand()
    : m_state(std::make_shared<State>())
{
}

SecondHand::~SecondHand()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->ending = true;
    m_state->changed.notify_all();
}

bool SecondHand::startThread()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->startLocked(m_state);
}

bool SecondHand::start(std::function<void()> work)
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    if (m_state->busy || !m_state->startLocked(m_state))
        return false;
    m_state->work = std::move(work);
    m_state->busy = true;
    m_state->changed.notify_all();
    return true;
}

void SecondHand::wait()
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    m_state->changed.wait(guard, [this] { return !m_state->busy; });
}

} // namespace qpdf::session

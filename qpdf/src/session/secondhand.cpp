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

bool SecondHand::start(std::function<void()> work)
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    if (m_state->failed || m_state->busy)
        return false;
    if (!m_state->started) {
        // The thread holds the state, which outlives this object if need be.
        std::shared_ptr<State> state = m_state;
        if (!platform::startThread(tuning::kEngineStackBytes, [state] { state->serve(); })) {
            m_state->failed = true;
            return false;
        }
        m_state->started = true;
    }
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

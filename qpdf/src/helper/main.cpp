// The engine helper: a process of its own that opens the documents the
// widget sends it, as handles to files already open, and does the widget's
// jobs on them, locked down before it reads the first byte of a document.
// Whatever a document does to the engine stays in here.

#include "service.h"

#include "../platform/process.h"
#include "../platform/sandbox.h"
#include "../platform/platform.h"
#include "../tuning.h"

#include <condition_variable>
#include <mutex>

int main(int argc, char **argv)
{
    // A helper outlives nothing: not the widget's process, even killed.
    if (!qpdf::platform::endWithParent(argc, argv))
        return 2;
    qpdf::platform::prepareForLockdown();
    std::unique_ptr<qpdf::platform::Channel> channel = qpdf::platform::channelToParent(argc, argv);
    if (!channel)
        return 2;
    // The jobs run on a thread with a stack sized for the engine's deepest
    // recursion; this thread only waits for it.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    int status = 0;
    const bool started = qpdf::platform::startThread(qpdf::tuning::kEngineStackBytes, [&] {
        const int code = qpdf::helper::serve(*channel);
        std::lock_guard<std::mutex> guard(lock);
        status = code;
        done = true;
        ended.notify_one();
    });
    if (!started)
        return 3;
    std::unique_lock<std::mutex> wait(lock);
    ended.wait(wait, [&] { return done; });
    return status;
}

#ifndef QPDF_SESSION_SECONDHAND_H
#define QPDF_SESSION_SECONDHAND_H

#include <functional>
#include <memory>

namespace qpdf::session {

// A second thread for an image that has the machine to itself (nothing
// else runs, and nothing waiting can go to another worker: the first
// screen's images, say): while the job's own thread draws one part, this
// one draws the other, on a core that would otherwise wait. The thread is made when first needed, with a stack sized for the
// engine, or ahead by startThread() (a helper process makes it before it
// locks itself down, and may make no thread after).
class SecondHand
{
public:
    SecondHand();
    // The thread ends once the work it has is done.
    ~SecondHand();
    SecondHand(const SecondHand &) = delete;
    SecondHand &operator=(const SecondHand &) = delete;

    // Runs `work` on the second thread and returns at once; false when there
    // is no second thread (it could not be made), or it is still busy.
    bool start(std::function<void()> work);
    // Makes the thread now; false when it could not be made.
    bool startThread();
    // Returns once the work started last is done.
    void wait();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace qpdf::session

#endif

#ifndef QPDF_SESSION_EARLYHELPERS_H
#define QPDF_SESSION_EARLYHELPERS_H

// Helpers started before the first session wants them (see
// startEarlyHelpers() in backend.h): started and greeted while the program
// starts, handed to the first helper backend, one to each of its
// connections.

#include "jobs.h"

#include "../platform/process.h"

#include <memory>

namespace qpdf::session {

// A helper started and greeted, whose Ready is still to be read.
struct StartedHelper
{
    std::shared_ptr<platform::HelperProcess> process;
    std::unique_ptr<platform::SharedMemory> control; // the stop flag of its running job
    // A document it was asked to open, and record the first page of, before
    // any session existed: two answers to read after Ready.
    DocumentId speculative = 0;
};

// Job ids of the speculative open and record, out of the way of any session's.
constexpr quint64 kSpeculativeOpen = ~quint64(0);
constexpr quint64 kSpeculativeRecord = ~quint64(0) - 1;

// Starts `program` and greets it as one of `helpers`; empty when it could
// not be started or greeted.
StartedHelper startHelper(const QString &program, int helpers);

// For a helper backend of `helpers` helpers of `program`, made now: the
// early helpers it takes over (none when they were started for another
// program or count). Counts the backend as alive until backendGone().
std::vector<StartedHelper> takeEarlyHelpers(const QString &program, int helpers);
void backendGone();

} // namespace qpdf::session

#endif

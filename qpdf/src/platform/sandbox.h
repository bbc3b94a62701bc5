#ifndef QPDF_PLATFORM_SANDBOX_H
#define QPDF_PLATFORM_SANDBOX_H

// Locking down a helper process before it reads the first byte of a
// document, so that a document that takes the engine over finds itself in a
// process that can reach nothing.

#include "process.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace qpdf::platform {

// What a helper's lockdown achieved, as it reports it to the widget.
enum SandboxFlag : quint32 {
    NoNewPrivileges = 1,
    SystemCallFilter = 2,
    FilesystemRuleset = 4, // no filesystem access at all
    ResourceLimits = 8,
};

struct Lockdown
{
    quint32 flags = 0; // SandboxFlag
    QString notes;     // what could not be done, and why
};

// Limits of a locked-down helper.
struct LockdownLimits
{
    std::size_t addressSpace = 0; // bytes of address space, 0: unlimited
    long processorSeconds = 0;    // a backstop for the process as a whole, 0: unlimited
};

// Called first thing in a helper, before any thread of its own is made.
void prepareForLockdown();

// Locks the calling process down, for the rest of its life and for all its
// threads: standard input and output lead nowhere, every descriptor but
// `keep` is closed, no new privileges can be had, resources are capped, no
// file can be opened, and only the system calls that reading the channel,
// computing and mapping memory need are allowed; anything else ends the
// process. On systems without such means it does what it can and says
// what it could not.
Lockdown lockDown(const std::vector<NativeHandle> &keep, const LockdownLimits &limits);

} // namespace qpdf::platform

#endif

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
    // Windows: what the helper reads back of its own process.
    RestrictedToken = 1u << 4,    // restricted SIDs, the user's and groups' deny-only
    PrivilegesDropped = 1u << 5,  // none left but bypassing traverse checks
    LowIntegrity = 1u << 6,       // low or untrusted integrity level
    JobLimits = 1u << 7,          // one process, memory capped, ended with the widget
    UiRestrictions = 1u << 8,     // none of the user's desktop, clipboard, atoms, settings
    NoChildProcesses = 1u << 9,   // child process creation refused by policy
    NoDynamicCode = 1u << 10,     // no executable memory made or changed
    StrictHandleChecks = 1u << 11,
    NoExtensionPoints = 1u << 12, // no injected libraries through hooks or AppInit
    ImageLoadPolicy = 1u << 13,   // no images from remote shares or of low label
    SystemFontsOnly = 1u << 14,
};

// The steps each system's lockdown takes, all of which a helper reports.
constexpr quint32 kLinuxSteps = NoNewPrivileges | SystemCallFilter | FilesystemRuleset | ResourceLimits;
constexpr quint32 kWindowsSteps = RestrictedToken | PrivilegesDropped | LowIntegrity | JobLimits | UiRestrictions
                                | NoChildProcesses | NoDynamicCode | StrictHandleChecks | NoExtensionPoints
                                | ImageLoadPolicy | SystemFontsOnly;

struct Lockdown
{
    quint32 flags = 0; // SandboxFlag: the steps that are on
    quint32 steps = 0; // SandboxFlag: the steps this system's lockdown takes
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

#include "sandbox.h"
#include "token_win_p.h"

#include <QStringList>

#include <windows.h>

namespace qpdf::platform {
namespace {

// The widget makes each helper with its lockdown (process_win.cpp): a
// restricted token at low integrity, its mitigations, in a job object. What
// a helper reports is what it reads back of its own process, not what was
// asked for: a system that refused a step is named.

// Newer than some MinGW headers.
#ifndef SE_GROUP_INTEGRITY
#define SE_GROUP_INTEGRITY 0x00000020L
#endif

// Windows 8 and later; looked up, so that the helper still starts (and
// says what it could not read) where they are missing.
using GetPolicy = BOOL(WINAPI *)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
using SetPolicy = BOOL(WINAPI *)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

template<typename Function>
Function kernelFunction(const char *name)
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name))) : nullptr;
}

// Restricted SIDs, and the user's and every group's SID good only for
// denying access.
bool restrictedToken(HANDLE token)
{
    if (!IsTokenRestricted(token))
        return false;
    const std::vector<char> user = tokenInformation(token, TokenUser);
    const std::vector<char> groups = tokenInformation(token, TokenGroups);
    if (user.empty() || groups.empty()
        || !(reinterpret_cast<const TOKEN_USER *>(user.data())->User.Attributes & SE_GROUP_USE_FOR_DENY_ONLY))
        return false;
    const auto *list = reinterpret_cast<const TOKEN_GROUPS *>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        if (!(list->Groups[i].Attributes & (SE_GROUP_USE_FOR_DENY_ONLY | SE_GROUP_INTEGRITY)))
            return false;
    }
    return true;
}

// None left but the one every token keeps (bypassing traverse checks);
// the number of others in `left`.
bool privilegesDropped(HANDLE token, int *left)
{
    const std::vector<char> data = tokenInformation(token, TokenPrivileges);
    LUID traverse;
    *left = -1;
    if (data.empty() || !LookupPrivilegeValueW(nullptr, L"SeChangeNotifyPrivilege", &traverse))
        return false;
    const auto *privileges = reinterpret_cast<const TOKEN_PRIVILEGES *>(data.data());
    *left = 0;
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID &id = privileges->Privileges[i].Luid;
        if (id.LowPart != traverse.LowPart || id.HighPart != traverse.HighPart)
            ++*left;
    }
    return *left == 0;
}

// The token's integrity level, or -1 where it has none to read.
long integrityLevel(HANDLE token)
{
    const std::vector<char> data = tokenInformation(token, TokenIntegrityLevel);
    if (data.empty())
        return -1;
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL *>(data.data())->Label.Sid;
    if (!IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0)
        return -1;
    return long(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1));
}

// One process, memory capped no higher than asked, ended with the widget.
bool jobLimits(const LockdownLimits &limits, QStringList *notes)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
        *notes << QStringLiteral("job limits unreadable (error %1)").arg(GetLastError());
        return false;
    }
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    const bool memory = limits.addressSpace == 0
        || ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) && job.ProcessMemoryLimit <= limits.addressSpace);
    const bool on = (flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) && (flags & JOB_OBJECT_LIMIT_ACTIVE_PROCESS)
        && job.BasicLimitInformation.ActiveProcessLimit == 1 && memory;
    if (!on)
        *notes << QStringLiteral("job limits %1, %2 processes, %3 bytes")
                      .arg(flags, 0, 16)
                      .arg(job.BasicLimitInformation.ActiveProcessLimit)
                      .arg(quint64(job.ProcessMemoryLimit));
    return on;
}

bool uiRestrictions()
{
    constexpr DWORD all = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS
                        | JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS | JOB_OBJECT_UILIMIT_HANDLES
                        | JOB_OBJECT_UILIMIT_READCLIPBOARD | JOB_OBJECT_UILIMIT_WRITECLIPBOARD
                        | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS;
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    return QueryInformationJobObject(nullptr, JobObjectBasicUIRestrictions, &ui, sizeof ui, nullptr)
        && (ui.UIRestrictionsClass & all) == all;
}

// Each mitigation, read back; those a process may turn on for itself and
// that were not on from its creation are turned on now (a system that took
// no mitigations when the helper was made may still take them here).
struct Mitigations
{
    GetPolicy get = kernelFunction<GetPolicy>("GetProcessMitigationPolicy");
    SetPolicy set = kernelFunction<SetPolicy>("SetProcessMitigationPolicy");

    template<typename Policy>
    bool read(PROCESS_MITIGATION_POLICY kind, Policy *policy) const
    {
        *policy = Policy{};
        return get && get(GetCurrentProcess(), kind, policy, sizeof *policy);
    }

    // Whether `on` holds of the policy, turning it on with `turnOn` if not.
    template<typename Policy, typename On, typename TurnOn>
    bool ensure(PROCESS_MITIGATION_POLICY kind, On on, TurnOn turnOn) const
    {
        Policy policy;
        if (read(kind, &policy) && on(policy))
            return true;
        if (!set)
            return false;
        policy = Policy{};
        turnOn(&policy);
        set(kind, &policy, sizeof policy);
        return read(kind, &policy) && on(policy);
    }
};

quint32 mitigations()
{
    const Mitigations m;
    quint32 flags = 0;
    if (m.ensure<PROCESS_MITIGATION_DYNAMIC_CODE_POLICY>(
            ProcessDynamicCodePolicy, [](const auto &p) { return p.ProhibitDynamicCode != 0; },
            [](auto *p) { p->ProhibitDynamicCode = 1; }))
        flags |= NoDynamicCode;
    if (m.ensure<PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY>(
            ProcessStrictHandleCheckPolicy,
            [](const auto &p) { return p.RaiseExceptionOnInvalidHandleReference && p.HandleExceptionsPermanentlyEnabled; },
            [](auto *p) {
                p->RaiseExceptionOnInvalidHandleReference = 1;
                p->HandleExceptionsPermanentlyEnabled = 1;
            }))
        flags |= StrictHandleChecks;
    if (m.ensure<PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY>(
            ProcessExtensionPointDisablePolicy, [](const auto &p) { return p.DisableExtensionPoints != 0; },
            [](auto *p) { p->DisableExtensionPoints = 1; }))
        flags |= NoExtensionPoints;
    if (m.ensure<PROCESS_MITIGATION_IMAGE_LOAD_POLICY>(
            ProcessImageLoadPolicy, [](const auto &p) { return p.NoRemoteImages && p.NoLowMandatoryLabelImages; },
            [](auto *p) {
                p->NoRemoteImages = 1;
                p->NoLowMandatoryLabelImages = 1;
            }))
        flags |= ImageLoadPolicy;
    if (m.ensure<PROCESS_MITIGATION_FONT_DISABLE_POLICY>(
            ProcessFontDisablePolicy, [](const auto &p) { return p.DisableNonSystemFonts != 0; },
            [](auto *p) { p->DisableNonSystemFonts = 1; }))
        flags |= SystemFontsOnly;
    // Only ever set when the process is made.
    PROCESS_MITIGATION_CHILD_PROCESS_POLICY child;
    if (m.read(ProcessChildProcessPolicy, &child) && child.NoChildProcessCreation)
        flags |= NoChildProcesses;
    return flags;
}

bool g_hadStartupToken = false;

} // namespace

// The first thread starts with the token it loads its libraries with
// (process_win.cpp); from here on the process's own, locked-down token is
// all any of its threads has.
void prepareForLockdown()
{
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        CloseHandle(token);
        g_hadStartupToken = true;
    }
    RevertToSelf();
}

Lockdown lockDown(const std::vector<NativeHandle> &, const LockdownLimits &limits)
{
    Lockdown result;
    result.steps = kWindowsSteps;
    // Standard input and output lead nowhere already: a helper is made with
    // none but its channel inherited.
    RevertToSelf();
    // The token's own access rules may keep a locked-down process from
    // opening it; the pseudo-handle of Windows 8 and later always reads.
    HANDLE token = reinterpret_cast<HANDLE>(LONG_PTR(-4));
    HANDLE opened = nullptr;
    if (tokenInformation(token, TokenUser).empty())
        token = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened) ? opened : nullptr;
    QStringList notes;
    if (token) {
        if (restrictedToken(token))
            result.flags |= RestrictedToken;
        int privileges = 0;
        if (privilegesDropped(token, &privileges))
            result.flags |= PrivilegesDropped;
        else
            notes << QStringLiteral("%1 privileges left").arg(privileges);
        const long integrity = integrityLevel(token);
        if (integrity >= 0 && integrity <= long(SECURITY_MANDATORY_LOW_RID))
            result.flags |= LowIntegrity;
        else
            notes << QStringLiteral("integrity level %1").arg(integrity, 0, 16);
    } else {
        notes << QStringLiteral("own token unreadable (error %1)").arg(GetLastError());
    }
    if (opened)
        CloseHandle(opened);
    if (jobLimits(limits, &notes))
        result.flags |= JobLimits;
    if (uiRestrictions())
        result.flags |= UiRestrictions;
    result.flags |= mitigations();

    if (!g_hadStartupToken)
        notes << QStringLiteral("started without a start-up token");
    if (!kernelFunction<GetPolicy>("GetProcessMitigationPolicy"))
        notes << QStringLiteral("mitigation policies unreadable on this system");
    result.notes = notes.join(QStringLiteral("; "));
    return result;
}

} // namespace qpdf::platform

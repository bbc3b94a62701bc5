#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <malloc.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer looks for leaks at exit from a task it clones to trace the
// process; the system-call filter rightly ends that task and the process
// with it. Locked-down processes (the helpers) are therefore not checked for
// leaks; the sanitizers' other checks stay.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace qpdf::platform {
namespace {

// Descriptors the helper may hold at once: the channel, a document or two,
// an image's memory.
constexpr rlim_t kMaxDescriptors = 64;

void closeRange(unsigned first, unsigned last)
{
    if (first > last)
        return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0)
        return;
#endif
    const long open = ::sysconf(_SC_OPEN_MAX);
    for (unsigned fd = first; fd <= last && long(fd) < (open > 0 ? open : 65536); ++fd)
        ::close(int(fd));
}

// Standard input and output lead nowhere, and every descriptor but `keep` is
// closed: a library that prints goes unheard, and nothing the process was
// started with is within reach.
bool closeDescriptors(std::vector<NativeHandle> keep)
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return false;
    // A sanitizer build keeps its standard error: its reports must be seen.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    constexpr int kLastSilenced = 1;
#else
    constexpr int kLastSilenced = 2;
#endif
    for (int fd = 0; fd <= kLastSilenced; ++fd)
        ::dup2(null, fd);
    ::close(null);
    keep.push_back(2);
    std::sort(keep.begin(), keep.end());
    unsigned next = 3;
    for (NativeHandle fd : keep) {
        if (fd < next)
            continue;
        closeRange(next, unsigned(fd) - 1);
        next = unsigned(fd) + 1;
    }
    closeRange(next, ~0u);
    return true;
}

bool limit(int resource, rlim_t value)
{
    const rlimit r{value, value};
    return ::setrlimit(resource, &r) == 0;
}

// No filesystem access at all: a ruleset that handles every right the
// kernel knows of and grants none. Answers the kernel's Landlock version, or
// 0 (with errno) when it has none.
int restrictFilesystem()
{
#if defined(SYS_landlock_create_ruleset) && defined(SYS_landlock_restrict_self)
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi <= 0)
        return 0;
    // The rights of each version, by their bits (newer ones may be missing
    // from these headers).
    struct
    {
        quint64 fs;
        quint64 net;
        quint64 scoped;
    } attr = {};
    attr.fs = (1ull << 13) - 1; // version 1: execute .. make symlink
    if (abi >= 2)
        attr.fs |= 1ull << 13; // refer
    if (abi >= 3)
        attr.fs |= 1ull << 14; // truncate
    if (abi >= 5)
        attr.fs |= 1ull << 15; // ioctl on devices
    std::size_t size = sizeof attr.fs;
    if (abi >= 4) {
        attr.net = 3; // bind and connect over TCP
        size += sizeof attr.net;
    }
    if (abi >= 6) {
        attr.scoped = 3; // abstract UNIX sockets and signals outside this process
        size += sizeof attr.scoped;
    }
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0)
        return 0;
    const bool done = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return done ? int(abi) : 0;
#else
    errno = ENOSYS;
    return 0;
#endif
}

// The system calls a helper needs once it is running: its channel, memory,
// clocks, locks and ending. Everything else ends the process.
bool filterSystemCalls(QString *why)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) {
        *why = QStringLiteral("system call filter: cannot be made");
        return false;
    }
    // Every thread of the process, now and later, is filtered.
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
    int failed = 0;
    const auto allow = [&](int call) { failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) != 0; };
    for (int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev),
                     SCMP_SYS(recvmsg), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(close), SCMP_SYS(lseek),
                     SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(brk), SCMP_SYS(futex),
                     SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
                     SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(sched_yield), SCMP_SYS(getpid),
                     SCMP_SYS(gettid), SCMP_SYS(getrandom), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask),
                     SCMP_SYS(restart_syscall), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        allow(call);
    // Memory may be mapped, but never made executable: no code can be
    // brought in.
    failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) != 0;
    failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                               SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) != 0;
    // Sending and receiving on the connected channel only, never to or
    // from an address.
    failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(sendto), 1, SCMP_A4(SCMP_CMP_EQ, 0)) != 0;
    failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(recvfrom), 1, SCMP_A4(SCMP_CMP_EQ, 0)) != 0;
    // No new thread, let alone another process: the helper makes every
    // thread it needs before it locks down (a document that took the engine
    // over could otherwise start thousands, and take every process id of
    // the system). clone and clone3 end the process like any call not named.
    // A thread made just before may still be starting, and registers its
    // own areas with the kernel as it does.
    allow(SCMP_SYS(rseq));
    allow(SCMP_SYS(set_robust_list));
    // Asking about a descriptor and copying one, nothing else of fcntl.
    for (int cmd : {F_GETFL, F_GETFD, F_DUPFD_CLOEXEC})
        failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(cmd))) != 0;
    // abort() signals the process itself, and nobody else.
    const pid_t self = ::getpid();
    failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self))) != 0;
    failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self))) != 0;
    failed += seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(rt_sigaction), 0) != 0;
    // Questions about the machine that libraries ask in passing (sorting
    // asks how much memory there is) get no answer rather than the end.
    for (int call : {SCMP_SYS(sysinfo), SCMP_SYS(uname), SCMP_SYS(sched_getaffinity), SCMP_SYS(getrusage)})
        failed += seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0) != 0;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's own needs, in its builds only (its careful
    // stack unwinder checks memory through a pipe).
    for (int call : {SCMP_SYS(sigaltstack), SCMP_SYS(prctl), SCMP_SYS(pipe2), SCMP_SYS(pipe)})
        allow(call);
#endif
    const int loaded = failed ? -1 : seccomp_load(ctx);
    seccomp_release(ctx);
    if (failed || loaded != 0) {
        *why = QStringLiteral("system call filter: the kernel refused it (%1)").arg(std::strerror(-loaded));
        return false;
    }
    return true;
}

} // namespace

void prepareForLockdown()
{
    // One allocator arena for the whole process: the allocator's other
    // arenas read a file of the kernel's when they shrink, which the filter
    // would answer by ending the process. (A helper does one job at a time.)
    mallopt(M_ARENA_MAX, 1);
}

Lockdown lockDown(const std::vector<NativeHandle> &keep, const LockdownLimits &limits)
{
    Lockdown result;
    result.steps = kLinuxSteps;
    QStringList notes;
    if (!closeDescriptors(keep))
        notes << QStringLiteral("standard streams: /dev/null cannot be opened");
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        result.flags |= SandboxFlag::NoNewPrivileges;
    bool limited = limit(RLIMIT_CORE, 0) && limit(RLIMIT_FSIZE, 0) && limit(RLIMIT_NOFILE, kMaxDescriptors)
                && limit(RLIMIT_MEMLOCK, 0);
#if !defined(__SANITIZE_ADDRESS__) // which reserves terabytes of address space for itself
    if (limits.addressSpace)
        limited = limit(RLIMIT_AS, limits.addressSpace) && limited;
#endif
    if (limits.processorSeconds)
        limited = limit(RLIMIT_CPU, rlim_t(limits.processorSeconds)) && limited;
    if (limited)
        result.flags |= SandboxFlag::ResourceLimits;
    if (restrictFilesystem())
        result.flags |= SandboxFlag::FilesystemRuleset;
    else
        notes << QStringLiteral("filesystem ruleset: this kernel has no Landlock (%1); the system call filter "
                                "still allows no file to be opened")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
    QString why;
    if (filterSystemCalls(&why))
        result.flags |= SandboxFlag::SystemCallFilter;
    else
        notes << why;
    result.notes = notes.join(QStringLiteral("; "));
    return result;
}

} // namespace qpdf::platform

#include "process.h"

#include "platform.h"
#include "token_win_p.h"

#include "../tuning.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <algorithm>
#include <vector>

namespace qpdf::platform {
namespace {

// Handles sent with one frame, at most.
constexpr quint32 kMaxHandles = 4;

HANDLE asHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle asNative(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

const wchar_t *wide(const QString &text) { return reinterpret_cast<const wchar_t *>(text.utf16()); }

QString systemMessage(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(buffer);
    return text;
}

// A point in time to wait until, or none.
class Deadline
{
public:
    explicit Deadline(int ms) : m_none(ms < 0), m_at(GetTickCount64() + ULONGLONG(ms < 0 ? 0 : ms)) {}
    DWORD left() const
    {
        if (m_none)
            return INFINITE;
        const ULONGLONG now = GetTickCount64();
        return now >= m_at ? 0 : DWORD(std::min<ULONGLONG>(m_at - now, INFINITE - 1));
    }

private:
    bool m_none;
    ULONGLONG m_at;
};

// One overlapped transfer at a time, waited for up to a deadline: a peer
// that stops reading (or writing mid-frame) holds the caller no longer.
class Transfer
{
public:
    Transfer() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Transfer()
    {
        if (m_event)
            CloseHandle(m_event);
    }
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    enum class Outcome { Done, TimedOut, Failed };

    // Reads or writes exactly `size` bytes: the first byte by `first`, the
    // rest by `rest`.
    Outcome read(HANDLE pipe, char *data, DWORD size, const Deadline &first, const Deadline &rest)
    {
        return run(pipe, data, size, first, rest, false);
    }
    bool write(HANDLE pipe, const char *data, DWORD size, const Deadline &deadline)
    {
        return run(pipe, const_cast<char *>(data), size, deadline, deadline, true) == Outcome::Done;
    }

private:
    Outcome run(HANDLE pipe, char *data, DWORD size, const Deadline &firstBy, const Deadline &restBy, bool writing)
    {
        if (!m_event)
            return Outcome::Failed;
        bool first = true;
        while (size > 0) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = m_event;
            ResetEvent(m_event);
            const BOOL started = writing ? WriteFile(pipe, data, size, nullptr, &overlapped)
                                         : ReadFile(pipe, data, size, nullptr, &overlapped);
            if (!started && GetLastError() != ERROR_IO_PENDING)
                return Outcome::Failed;
            bool timedOut = false;
            if (WaitForSingleObject(m_event, (first ? firstBy : restBy).left()) == WAIT_TIMEOUT) {
                // What was transferred before the cancel took effect counts.
                CancelIoEx(pipe, &overlapped);
                timedOut = true;
            }
            DWORD n = 0;
            if (!GetOverlappedResult(pipe, &overlapped, &n, TRUE) && n == 0)
                return timedOut && GetLastError() == ERROR_OPERATION_ABORTED ? Outcome::TimedOut : Outcome::Failed;
            if (n == 0)
                return timedOut ? Outcome::TimedOut : Outcome::Failed;
            data += n;
            size -= n;
            // Part of it came: the rest must follow, a frame is not left half read.
            if (timedOut && size > 0)
                return Outcome::Failed;
            first = false;
        }
        return Outcome::Done;
    }

    HANDLE m_event;
};

// A channel over one end of a duplex named pipe. Windows passes no handles
// through a pipe: the widget's side copies them into the helper's process
// (it holds the helper's process handle) and sends their values there,
// before the frame. The helper has no handle of the widget's process and
// sends none; handles it claims to send are refused, since their values
// would name the widget's own handles.
class PipeChannel : public Channel
{
public:
    PipeChannel(UniqueHandle pipe, HANDLE peerProcess) : m_pipe(std::move(pipe)), m_peer(peerProcess) {}

    bool send(const QByteArray &frame, const std::vector<NativeHandle> &handles, int timeoutMs) override
    {
        if (frame.isEmpty() || handles.size() > kMaxHandles || (!handles.empty() && !m_peer))
            return false;
        QByteArray wire(int(sizeof(quint32) + handles.size() * sizeof(quint64)), '\0');
        const quint32 count = quint32(handles.size());
        std::memcpy(wire.data(), &count, sizeof count);
        for (std::size_t i = 0; i < handles.size(); ++i) {
            HANDLE copy = nullptr;
            if (!DuplicateHandle(GetCurrentProcess(), asHandle(handles[i]), m_peer, &copy, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS))
                return false; // copies made so far go with the helper
            const quint64 value = quint64(reinterpret_cast<quintptr>(copy));
            std::memcpy(wire.data() + sizeof count + i * sizeof value, &value, sizeof value);
        }
        wire += frame;
        return m_writer.write(asHandle(m_pipe.get()), wire.constData(), DWORD(wire.size()), Deadline(timeoutMs));
    }

    Status receive(QByteArray *frame, std::vector<UniqueHandle> *handles, int timeoutMs, int frameTimeoutMs) override
    {
        handles->clear();
        const HANDLE pipe = asHandle(m_pipe.get());
        quint32 count = 0;
        const Deadline first(timeoutMs);
        // Once the frame has begun: the rest of it comes within its own time.
        const Deadline none(-1);
        Deadline rest(-1);
        switch (m_reader.read(pipe, reinterpret_cast<char *>(&count), sizeof count, first, none)) {
        case Transfer::Outcome::Done: break;
        case Transfer::Outcome::TimedOut: return Status::TimedOut;
        case Transfer::Outcome::Failed: return Status::Closed;
        }
        rest = Deadline(frameTimeoutMs);
        if (count > kMaxHandles || (count > 0 && m_peer))
            return Status::Closed;
        for (quint32 i = 0; i < count; ++i) {
            quint64 value = 0;
            if (m_reader.read(pipe, reinterpret_cast<char *>(&value), sizeof value, rest, rest) != Transfer::Outcome::Done)
                return Status::Closed;
            handles->emplace_back(asNative(reinterpret_cast<HANDLE>(quintptr(value))));
        }
        char header[4];
        if (m_reader.read(pipe, header, sizeof header, rest, rest) != Transfer::Outcome::Done)
            return Status::Closed;
        const quint32 length = frameLength(header);
        if (length == 0)
            return Status::Closed;
        frame->resize(int(length + 4));
        std::memcpy(frame->data(), header, 4);
        if (m_reader.read(pipe, frame->data() + 4, DWORD(length), rest, rest) != Transfer::Outcome::Done)
            return Status::Closed;
        return Status::Ok;
    }

    std::vector<NativeHandle> ownHandles() const override { return {m_pipe.get()}; }

private:
    UniqueHandle m_pipe;
    HANDLE m_peer; // the helper's process, on the widget's side; null in the helper
    Transfer m_writer;
    Transfer m_reader;
};

class WindowsHelper : public HelperProcess
{
public:
    WindowsHelper(UniqueHandle process, UniqueHandle job, qint64 id, UniqueHandle pipe)
        : m_process(std::move(process)), m_job(std::move(job)), m_id(id),
          m_channel(std::move(pipe), asHandle(m_process.get()))
    {
    }

    // Ended, not waited for: closing the process handle leaves nothing behind.
    ~WindowsHelper() override { kill(); }

    Channel &channel() override { return m_channel; }

    double cpuSeconds() const override
    {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(asHandle(m_process.get()), &created, &exited, &kernel, &user))
            return 0;
        const auto ticks = [](const FILETIME &t) { return (quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        return double(ticks(kernel) + ticks(user)) / 1e7;
    }

    void kill() override { TerminateProcess(asHandle(m_process.get()), 1); }
    qint64 processId() const override { return m_id; }

private:
    UniqueHandle m_process;
    UniqueHandle m_job; // closing it ends the helper, also when the widget's process dies
    qint64 m_id;
    PipeChannel m_channel;
};

} // namespace

void UniqueHandle::reset(NativeHandle handle)
{
    if (m_handle != kNoHandle)
        CloseHandle(asHandle(m_handle));
    m_handle = handle;
}

UniqueHandle UniqueHandle::duplicate() const
{
    HANDLE copy = nullptr;
    if (m_handle == kNoHandle
        || !DuplicateHandle(GetCurrentProcess(), asHandle(m_handle), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
        return UniqueHandle();
    return UniqueHandle(asNative(copy));
}

// Through the wide-character call, so that names outside the ANSI code page
// arrive whole; shared for writing and deleting, so that an editor or a
// compiler can still save over a document on screen.
UniqueHandle openNativeForReading(const QByteArray &native, FileError *error)
{
    return openForReading(QString::fromUtf8(native), error);
}

UniqueHandle openForReading(const QString &path, FileError *error)
{
    *error = FileError::None;
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE file = CreateFileW(wide(native), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: *error = FileError::NotFound; break;
        case ERROR_ACCESS_DENIED:
            // What a folder opened as a file answers.
            *error = QFileInfo(path).isDir() ? FileError::NotAFile : FileError::PermissionDenied;
            break;
        case ERROR_CANT_RESOLVE_FILENAME: *error = FileError::Loop; break;
        case ERROR_FILENAME_EXCED_RANGE: *error = FileError::NameTooLong; break;
        case ERROR_TOO_MANY_OPEN_FILES: *error = FileError::TooManyOpen; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: *error = FileError::NoMemory; break;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: *error = FileError::Busy; break;
        case ERROR_NOT_READY:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST: *error = FileError::NoDevice; break;
        case ERROR_FILE_TOO_LARGE: *error = FileError::TooLarge; break;
        default: *error = FileError::ReadFailed; break;
        }
        return UniqueHandle();
    }
    UniqueHandle result(asNative(file));
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = FileError::NotAFile;
        return UniqueHandle();
    }
    return result;
}

long long fileSize(NativeHandle handle)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(asHandle(handle), &size) ? size.QuadPart : -1;
}

// At the given offset, whatever the handle's own position (which its copies
// share).
long long readAt(NativeHandle handle, long long offset, char *data, long long size)
{
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD n = 0;
    if (!ReadFile(asHandle(handle), data, DWORD(std::min<long long>(size, 1 << 30)), &n, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return n;
}

QString executableName(const QString &name) { return name + QStringLiteral(".exe"); }

QByteArray commandLineArgument(int index)
{
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return QByteArray();
    // File names are kept in UTF-8 here (see nativePath()).
    const QByteArray argument =
        index >= 0 && index < count ? QString::fromWCharArray(arguments[index]).toUtf8() : QByteArray();
    LocalFree(arguments);
    return argument;
}

QString programDirectory()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return QString();
        if (n < buffer.size()) {
            const QString path = QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(n)));
            return path.left(path.lastIndexOf(QLatin1Char('/')));
        }
        // Cut short: the longest name the system has is 32767 characters.
        if (buffer.size() > 32768)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
}

// --- A helper's rights ---

// Constants of newer SDKs than some MinGW headers are.
#ifndef PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY
#define PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY 0x00020007
#endif
#ifndef PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY
#define PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY 0x0002000E
#endif
#ifndef PROCESS_CREATION_CHILD_PROCESS_RESTRICTED
#define PROCESS_CREATION_CHILD_PROCESS_RESTRICTED 0x01
#endif
#ifndef SE_GROUP_INTEGRITY
#define SE_GROUP_INTEGRITY 0x00000020L
#endif
#ifndef DISABLE_MAX_PRIVILEGE
#define DISABLE_MAX_PRIVILEGE 0x1
#endif

// The mitigations a helper is made with: it makes no executable memory,
// loads no image from a share or of low label, takes no library through a
// system extension point and no font that is not the system's, and a
// handle it misuses ends it rather than failing quietly (what a program
// taken over probes with).
constexpr DWORD64 kMitigations = (0x1ULL << 24)  // strict handle checks
                               | (0x1ULL << 32)  // extension points disabled
                               | (0x1ULL << 36)  // dynamic code prohibited
                               | (0x1ULL << 48)  // non-system fonts disabled
                               | (0x1ULL << 52)  // no remote images
                               | (0x1ULL << 56); // no low-label images

// A SID made by the system, freed with the object.
class Sid
{
public:
    Sid(SID_IDENTIFIER_AUTHORITY authority, DWORD rid)
    {
        if (!AllocateAndInitializeSid(&authority, 1, rid, 0, 0, 0, 0, 0, 0, 0, &m_sid))
            m_sid = nullptr;
    }
    ~Sid()
    {
        if (m_sid)
            FreeSid(m_sid);
    }
    Sid(const Sid &) = delete;
    Sid &operator=(const Sid &) = delete;
    PSID get() const { return m_sid; }

private:
    PSID m_sid = nullptr;
};

bool setLowIntegrity(HANDLE token)
{
    const Sid low(SECURITY_MANDATORY_LABEL_AUTHORITY, SECURITY_MANDATORY_LOW_RID);
    if (!low.get())
        return false;
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    label.Label.Sid = low.get();
    return SetTokenInformation(token, TokenIntegrityLevel, &label, DWORD(sizeof label + GetLengthSid(low.get())));
}

// The two tokens a helper is made with. It runs with `lockdown`: no
// privileges, low integrity, the user's and every group's SID good only
// for denying access, and a restricted SID list of the null SID, which no
// object grants anything to, so that every access check fails. Its first
// thread starts impersonating `startup` (no privileges, low integrity, the
// user's groups), which loading its libraries and connecting to the
// desktop need; the helper drops it before it reads anything
// (prepareForLockdown()). Either may be missing: the helper then runs with
// what the rest of the lockdown gives and says so.
struct HelperTokens
{
    UniqueHandle lockdown;
    UniqueHandle startup; // for impersonation
};

HelperTokens helperTokens()
{
    HelperTokens tokens;
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &own))
        return tokens;
    const UniqueHandle ownToken(asNative(own));
    const std::vector<char> user = tokenInformation(own, TokenUser);
    const std::vector<char> groups = tokenInformation(own, TokenGroups);
    const Sid nobody(SECURITY_NULL_SID_AUTHORITY, SECURITY_NULL_RID);
    if (user.empty() || groups.empty() || !nobody.get())
        return tokens;
    std::vector<SID_AND_ATTRIBUTES> deny{{reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid, 0}};
    const auto *list = reinterpret_cast<const TOKEN_GROUPS *>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        if (!(list->Groups[i].Attributes & SE_GROUP_INTEGRITY))
            deny.push_back({list->Groups[i].Sid, 0});
    }
    SID_AND_ATTRIBUTES restrict{nobody.get(), 0};
    HANDLE lockdown = nullptr;
    if (CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, DWORD(deny.size()), deny.data(), 0, nullptr, 1, &restrict,
                              &lockdown)) {
        tokens.lockdown.reset(asNative(lockdown));
        setLowIntegrity(lockdown); // the helper reads back whether it took
    }
    HANDLE startup = nullptr, impersonation = nullptr;
    if (CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &startup)) {
        const UniqueHandle primary(asNative(startup));
        if (setLowIntegrity(startup)
            && DuplicateTokenEx(startup, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation,
                                TokenImpersonation, &impersonation))
            tokens.startup.reset(asNative(impersonation));
    }
    return tokens;
}

// The attributes a helper is made with: the handles it inherits and,
// where asked, its mitigations and that it may start no process.
class HelperAttributes
{
public:
    HelperAttributes(HANDLE *inherited, bool policies)
    {
        const DWORD count = policies ? 3 : 1;
        SIZE_T bytes = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &bytes);
        m_memory.resize(bytes);
        m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_memory.data());
        if (!InitializeProcThreadAttributeList(m_list, count, 0, &bytes)) {
            m_list = nullptr;
            return;
        }
        m_ok = UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof *inherited,
                                         nullptr, nullptr);
        if (!m_ok || !policies)
            return;
        // A system that takes no mitigations, or no child process policy,
        // makes the helper without them (and the helper says so).
        UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, &m_mitigations,
                                  sizeof m_mitigations, nullptr, nullptr);
        UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY, &m_childPolicy,
                                  sizeof m_childPolicy, nullptr, nullptr);
    }
    ~HelperAttributes()
    {
        if (m_list)
            DeleteProcThreadAttributeList(m_list);
    }
    HelperAttributes(const HelperAttributes &) = delete;
    HelperAttributes &operator=(const HelperAttributes &) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return m_ok ? m_list : nullptr; }

private:
    std::vector<char> m_memory;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
    bool m_ok = false;
    DWORD64 m_mitigations = kMitigations;
    DWORD m_childPolicy = PROCESS_CREATION_CHILD_PROCESS_RESTRICTED;
};


std::unique_ptr<HelperProcess> HelperProcess::start(const QString &program, QString *error)
{
    static std::atomic<unsigned> serial{0};
    const QString name = QStringLiteral("\\\\.\\pipe\\qpdfwidget-%1-%2-%3")
                             .arg(GetCurrentProcessId())
                             .arg(++serial)
                             .arg(GetTickCount64());
    UniqueHandle ours(asNative(CreateNamedPipeW(
        wide(name), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 16, 1 << 16, 0, nullptr)));
    if (ours.get() == asNative(INVALID_HANDLE_VALUE)) {
        ours.release();
        *error = systemMessage(GetLastError());
        return nullptr;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueHandle theirs(asNative(CreateFileW(wide(name), GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED, nullptr)));
    if (theirs.get() == asNative(INVALID_HANDLE_VALUE)) {
        theirs.release();
        *error = systemMessage(GetLastError());
        return nullptr;
    }

    // The helper inherits its end of the pipe and nothing else; the
    // documents and the memory it draws into are copied into it later, one
    // by one (PipeChannel::send()).
    HANDLE inherited = asHandle(theirs.get());
    QString command = QLatin1Char('"') + QDir::toNativeSeparators(program) + QStringLiteral("\" --channel=")
        + QString::number(quint64(reinterpret_cast<quintptr>(inherited)));
    std::vector<wchar_t> commandLine(std::size_t(command.size()) + 1, 0);
    const HelperTokens tokens = helperTokens();
    // Made with as much of the lockdown as this system takes: its token and
    // its policies, then without the policies, then with neither. What is
    // missing the helper finds for itself and reports.
    PROCESS_INFORMATION created{};
    DWORD failure = ERROR_SUCCESS;
    bool ok = false;
    for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
        const bool restricted = attempt < 2, policies = attempt % 2 == 0;
        if (restricted && !tokens.lockdown.isValid())
            continue;
        HelperAttributes attributes(&inherited, policies);
        if (!attributes.list()) {
            failure = GetLastError();
            continue;
        }
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = attributes.list();
        command.toWCharArray(commandLine.data());
        const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
        ok = restricted ? CreateProcessAsUserW(asHandle(tokens.lockdown.get()), wide(QDir::toNativeSeparators(program)),
                                               commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                               &startup.StartupInfo, &created)
                        : CreateProcessW(wide(QDir::toNativeSeparators(program)), commandLine.data(), nullptr, nullptr,
                                         TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &created);
        if (!ok)
            failure = GetLastError();
    }
    if (!ok) {
        *error = systemMessage(failure);
        return nullptr;
    }
    UniqueHandle process(asNative(created.hProcess));
    UniqueHandle thread(asNative(created.hThread));
    // Its first thread loads its libraries as the user's groups (at low
    // integrity, with no privileges); without that token the helper runs
    // with its lockdown token from the start, which may not be enough to
    // start on every system.
    if (tokens.startup.isValid()) {
        HANDLE startupToken = asHandle(tokens.startup.get());
        HANDLE mainThread = created.hThread;
        SetThreadToken(&mainThread, startupToken);
    }

    // Ended with its job object, which goes with this object or with the
    // widget's process.
    UniqueHandle job(asNative(CreateJobObjectW(nullptr, nullptr)));
    // One process, no more memory than a Linux helper's address space, and
    // nothing of the user's desktop: no other windows' handles, clipboard,
    // atoms, display or system settings, and no logging off. Ending with
    // the job is what cannot be done without; a system that refuses the
    // other limits still gets a helper with that.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
                                            | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION capped = limits;
    capped.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    capped.BasicLimitInformation.ActiveProcessLimit = 1;
    capped.ProcessMemoryLimit = SIZE_T(tuning::kHelperAddressSpace);
    const HANDLE jobHandle = asHandle(job.get());
    if (!job.get()
        || (!SetInformationJobObject(jobHandle, JobObjectExtendedLimitInformation, &capped, sizeof capped)
            && !SetInformationJobObject(jobHandle, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        || !AssignProcessToJobObject(jobHandle, asHandle(process.get()))) {
        if (!job.get())
            job.release();
        *error = systemMessage(GetLastError());
        TerminateProcess(asHandle(process.get()), 1);
        return nullptr;
    }
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS
                           | JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS
                           | JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD
                           | JOB_OBJECT_UILIMIT_WRITECLIPBOARD | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS;
    SetInformationJobObject(jobHandle, JobObjectBasicUIRestrictions, &ui, sizeof ui);
    ResumeThread(asHandle(thread.get()));
    return std::make_unique<WindowsHelper>(std::move(process), std::move(job), qint64(created.dwProcessId),
                                           std::move(ours));
}

std::unique_ptr<Channel> channelToParent(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--channel=")) {
            bool ok;
            const quint64 value = arg.mid(10).toULongLong(&ok);
            const HANDLE pipe = reinterpret_cast<HANDLE>(quintptr(value));
            if (ok && GetFileType(pipe) == FILE_TYPE_PIPE)
                return std::make_unique<PipeChannel>(UniqueHandle(asNative(pipe)), nullptr);
        }
    }
    return nullptr;
}

// The helper's job object ends it with the widget's process (see start()).
bool endWithParent(int, char **) { return true; }

std::unique_ptr<SharedMemory> SharedMemory::create(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(quint64(bytes) >> 32),
                                              DWORD(quint64(bytes) & 0xffffffffu), nullptr);
    if (!mapping)
        return nullptr;
    UniqueHandle handle(asNative(mapping));
    void *data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    if (!data)
        return nullptr;
    std::unique_ptr<SharedMemory> memory(new SharedMemory);
    memory->m_handle = std::move(handle);
    memory->m_data = static_cast<unsigned char *>(data);
    memory->m_size = bytes;
    return memory;
}

std::unique_ptr<SharedMemory> SharedMemory::map(UniqueHandle handle, std::size_t bytes)
{
    if (!handle.isValid() || bytes == 0)
        return nullptr;
    void *data = MapViewOfFile(asHandle(handle.get()), FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    if (!data)
        return nullptr;
    std::unique_ptr<SharedMemory> memory(new SharedMemory);
    memory->m_handle = std::move(handle);
    memory->m_data = static_cast<unsigned char *>(data);
    memory->m_size = bytes;
    return memory;
}

SharedMemory::~SharedMemory()
{
    if (m_data)
        UnmapViewOfFile(m_data);
}

} // namespace qpdf::platform

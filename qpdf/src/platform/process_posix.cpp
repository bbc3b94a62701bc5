#include "process.h"

#include "platform.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qpdf::platform {
namespace {

// Handles sent with one frame, at most.
constexpr int kMaxHandles = 4;
// The descriptor the helper finds its channel on.
constexpr int kChannelDescriptor = 3;

// Room for the handles of one frame, aligned as the kernel wants it.
union ControlBuffer
{
    cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(int) * kMaxHandles)];
};

using Clock = std::chrono::steady_clock;

// A point in time to wait until, or none (wait as long as it takes).
class Deadline
{
public:
    explicit Deadline(int ms)
        : m_none(ms < 0)
        , m_at(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms))
    {
    }
    // Milliseconds left for poll(): -1 for no deadline, 0 once it has passed.
    int left() const
    {
        if (m_none)
            return -1;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now()).count();
        return ms > 0 ? int(std::min<long long>(ms, 1 << 30)) : 0;
    }

private:
    bool m_none;
    Clock::time_point m_at;
};

enum class Ready { Yes, TimedOut, Failed };

Ready waitFor(int fd, short events, const Deadline &deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, deadline.left());
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? Ready::Yes : n == 0 ? Ready::TimedOut : Ready::Failed;
    }
}

// Every transfer is asked for without blocking, and waited for with poll()
// up to its deadline: a peer that stops reading (or writing mid-frame) holds
// the caller no longer than that. `transfer` moves what it can of the rest.
template<class Transfer>
bool transferAll(int fd, short events, std::size_t size, const Deadline &deadline, Transfer transfer)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(fd, events, deadline) != Ready::Yes)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool writeAll(int fd, const char *data, std::size_t size, const Deadline &deadline)
{
    return transferAll(fd, POLLOUT, size, deadline, [&](std::size_t done) {
        return ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
}

bool readAll(int fd, char *data, std::size_t size, const Deadline &deadline)
{
    return transferAll(fd, POLLIN, size, deadline,
                       [&](std::size_t done) { return ::recv(fd, data + done, size - done, MSG_DONTWAIT); });
}

class SocketChannel : public Channel
{
public:
    explicit SocketChannel(UniqueHandle socket) : m_socket(std::move(socket)) {}

    bool send(const QByteArray &frame, const std::vector<NativeHandle> &handles, int timeoutMs) override
    {
        if (frame.isEmpty() || handles.size() > std::size_t(kMaxHandles))
            return false;
        const Deadline deadline(timeoutMs);
        const int fd = int(m_socket.get());
        if (handles.empty())
            return writeAll(fd, frame.constData(), std::size_t(frame.size()), deadline);
        // The handles ride with the frame's first bytes.
        iovec iov{const_cast<char *>(frame.constData()), std::size_t(frame.size())};
        ControlBuffer control{};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * handles.size());
        cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * handles.size());
        int fds[kMaxHandles];
        for (std::size_t i = 0; i < handles.size(); ++i)
            fds[i] = int(handles[i]);
        // The data sits right after the header: written through the buffer
        // itself, which the compiler can see the size of.
        std::memcpy(control.bytes + (CMSG_DATA(cmsg) - reinterpret_cast<unsigned char *>(control.bytes)), fds,
                    sizeof(int) * handles.size());
        const char *data = frame.constData();
        const std::size_t size = std::size_t(frame.size());
        return transferAll(fd, POLLOUT, size, deadline, [&](std::size_t done) {
            return done == 0 ? ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        });
    }

    Status receive(QByteArray *frame, std::vector<UniqueHandle> *handles, int timeoutMs, int frameTimeoutMs) override
    {
        handles->clear();
        const int fd = int(m_socket.get());
        const Deadline begin(timeoutMs);
        char header[4];
        iovec iov{header, sizeof header};
        ControlBuffer control{};
        msghdr msg{};
        ssize_t n;
        for (;;) {
            switch (waitFor(fd, POLLIN, begin)) {
            case Ready::Yes: break;
            case Ready::TimedOut: return Status::TimedOut;
            case Ready::Failed: return Status::Closed;
            }
            msg = msghdr{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control.bytes;
            msg.msg_controllen = sizeof control.bytes;
            n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            break;
        }
        // Handles are taken first, so that they are closed whatever follows.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int h;
                std::memcpy(&h, CMSG_DATA(c) + i * sizeof(int), sizeof h);
                handles->emplace_back(h);
            }
        }
        // Once a frame has begun, all of it must come within its own time.
        const Deadline rest(frameTimeoutMs);
        // Data that came with handles ends where they do: the header's
        // other bytes follow on their own.
        if (n <= 0 || (msg.msg_flags & MSG_CTRUNC) || !readAll(fd, header + n, sizeof header - std::size_t(n), rest))
            return Status::Closed;
        const quint32 length = frameLength(header);
        if (length == 0)
            return Status::Closed;
        frame->resize(int(length + 4));
        std::memcpy(frame->data(), header, 4);
        if (!readAll(fd, frame->data() + 4, length, rest))
            return Status::Closed;
        return Status::Ok;
    }

    std::vector<NativeHandle> ownHandles() const override { return {m_socket.get()}; }

private:
    UniqueHandle m_socket;
};

// Waits for a helper that was sent SIGKILL, on a thread of its own, so that
// it is never left a zombie and nobody else waits for the system to tear
// it down.
void reap(pid_t pid)
{
    const auto wait = [pid] {
        pid_t done;
        do
            done = ::waitpid(pid, nullptr, 0);
        while (done < 0 && errno == EINTR);
    };
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR))
        return;
    if (!startThread(64 * 1024, wait))
        wait(); // no thread to be had: this one waits, as it must
}

class PosixHelper : public HelperProcess
{
public:
    PosixHelper(pid_t pid, UniqueHandle socket) : m_pid(pid), m_channel(std::move(socket)) {}

    ~PosixHelper() override
    {
        kill();
        reap(m_pid);
    }

    Channel &channel() override { return m_channel; }

    double cpuSeconds() const override
    {
        clockid_t clock;
        timespec ts{};
        if (clock_getcpuclockid(m_pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
            return 0;
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

    // The process id stays this helper's until it is reaped, which only
    // this object's destructor starts.
    void kill() override { ::kill(m_pid, SIGKILL); }
    qint64 processId() const override { return m_pid; }

private:
    pid_t m_pid;
    SocketChannel m_channel;
};

} // namespace

void UniqueHandle::reset(NativeHandle handle)
{
    if (m_handle != kNoHandle)
        ::close(int(m_handle));
    m_handle = handle;
}

UniqueHandle UniqueHandle::duplicate() const
{
    if (m_handle == kNoHandle)
        return UniqueHandle();
    const int copy = ::fcntl(int(m_handle), F_DUPFD_CLOEXEC, 0);
    return UniqueHandle(copy < 0 ? kNoHandle : copy);
}

UniqueHandle openForReading(const QString &path, FileError *error) { return openNativeForReading(nativePath(path), error); }

UniqueHandle openNativeForReading(const QByteArray &name, FileError *error)
{
    *error = FileError::None;
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR: *error = FileError::NotFound; break;
        case EACCES:
        case EPERM:
        case EROFS: *error = FileError::PermissionDenied; break;
        case ELOOP: *error = FileError::Loop; break;
        case EISDIR: *error = FileError::NotAFile; break;
        case ENAMETOOLONG: *error = FileError::NameTooLong; break;
        case EMFILE:
        case ENFILE: *error = FileError::TooManyOpen; break;
        case ENOMEM: *error = FileError::NoMemory; break;
        case EBUSY:
        case ETXTBSY:
        case EAGAIN: // a lease held by another program
            *error = FileError::Busy;
            break;
        case ENODEV:
        case ENXIO: *error = FileError::NoDevice; break;
        case EOVERFLOW:
        case EFBIG: *error = FileError::TooLarge; break;
        default: *error = FileError::ReadFailed; break; // EIO, ESTALE, EINVAL, EOPNOTSUPP, ...
        }
        return UniqueHandle();
    }
    UniqueHandle file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = FileError::NotAFile;
        return UniqueHandle();
    }
    // A regular file: reading it may wait for the disk, never for a writer.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

// The end, found by seeking there: the handle's own position is shared with
// its copies and never used for reading.
long long fileSize(NativeHandle handle) { return ::lseek(int(handle), 0, SEEK_END); }

long long readAt(NativeHandle handle, long long offset, char *data, long long size)
{
    ssize_t n;
    do
        n = ::pread(int(handle), data, std::size_t(size), off_t(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

QString executableName(const QString &name) { return name; }

QByteArray commandLineArgument(int index)
{
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    UniqueHandle file(fd);
    QByteArray all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buffer, int(n));
    }
    // The arguments, each ended by a zero byte.
    const QList<QByteArray> arguments = all.split('\0');
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index) : QByteArray();
}

QString programDirectory()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || std::size_t(n) >= sizeof buffer)
        return QString();
    const QString path = QFile::decodeName(QByteArray(buffer, int(n)));
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

std::unique_ptr<HelperProcess> HelperProcess::start(const QString &program, QString *error)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    UniqueHandle ours(sv[0]), theirs(sv[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the copy open across exec: the helper's only way back.
    posix_spawn_file_actions_adddup2(&actions, sv[1], kChannelDescriptor);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray path = QFile::encodeName(program);
    const QByteArray channelArg = "--channel=" + QByteArray::number(kChannelDescriptor);
    const QByteArray parentArg = "--parent=" + QByteArray::number(qint64(::getpid()));
    char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>(channelArg.constData()),
                    const_cast<char *>(parentArg.constData()), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (failed) {
        *error = QString::fromLocal8Bit(std::strerror(failed));
        return nullptr;
    }
    return std::make_unique<PosixHelper>(pid, std::move(ours));
}

std::unique_ptr<Channel> channelToParent(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--channel=")) {
            bool ok;
            const int fd = arg.mid(10).toInt(&ok);
            if (ok && fd >= 0 && ::fcntl(fd, F_GETFD) != -1)
                return std::make_unique<SocketChannel>(UniqueHandle(fd));
        }
    }
    return nullptr;
}

bool endWithParent(int argc, char **argv)
{
    qint64 parent = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--parent="))
            parent = arg.mid(9).toLongLong();
    }
#ifdef __linux__
    // Sent when the thread that started this process ends, which the
    // widget's process does at the latest; SIGKILL, since nothing here
    // needs to be tidied away.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
#endif
    // A parent that died before the call above is not told about: this
    // process has been handed to another by then.
    return parent > 0 && qint64(::getppid()) == parent;
}

std::unique_ptr<SharedMemory> SharedMemory::create(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const int fd = ::memfd_create("qpdf-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    UniqueHandle handle(fd);
    // Sealed at its size: a helper cannot shrink the memory under the
    // widget's mapping (reading past a file's end ends a process), nor
    // change the seals.
    if (::ftruncate(fd, off_t(bytes)) != 0
        || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return nullptr;
    void *data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return nullptr;
    std::unique_ptr<SharedMemory> memory(new SharedMemory);
    memory->m_handle = std::move(handle);
    memory->m_data = static_cast<unsigned char *>(data);
    memory->m_size = bytes;
    return memory;
}

std::unique_ptr<SharedMemory> SharedMemory::map(UniqueHandle handle, std::size_t bytes)
{
    // The widget made the memory this long; a helper asks the system nothing
    // about it (its filter would not allow that).
    if (!handle.isValid() || bytes == 0)
        return nullptr;
    void *data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, int(handle.get()), 0);
    if (data == MAP_FAILED)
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
        ::munmap(m_data, m_size);
}

} // namespace qpdf::platform

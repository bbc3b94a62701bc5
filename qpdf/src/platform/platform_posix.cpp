/*
 * POSIX side of the operating-system layer declared in platform.h, built on libc, pthreads and Qt.
 * nativePath undoes lossy decoding of file names by walking folders, and fileStamp turns a stat()
 * into a comparable string. keepBusFromStarting and openExternally share g_busAddressReplaced, so
 * the opener gets the user's original environment back. Threads are detached pthreads that own a
 * heap copy of their body, and per-thread exit calls ride on one thread_local list.
 */
#include "platform.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace qpdf::platform {
namespace {

// Set when keepBusFromStarting() had to point the bus library nowhere: the
// opener, a program the user asked for, gets the environment as it was.
bool g_busAddressReplaced = false;

// lstat, so a dangling symbolic link counts as an existing name.
bool nameExists(const QByteArray &native)
{
    struct stat st;
    return ::lstat(native.constData(), &st) == 0;
}

// The entry of `folder` whose name decodes to `name`, when there is exactly one.
QByteArray entryDecodingTo(const QByteArray &folder, const QString &name)
{
    // An empty folder stands for a relative path's first component, looked up in the working
    // folder.
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir)
        return QByteArray();
    QByteArray found;
    int matches = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (QFile::decodeName(raw) == name) {
            found = raw;
            ++matches;
        }
    }
    ::closedir(dir);
    // Several raw names can decode to the same text when each bad byte became U+FFFD, and none of
    // them is then preferred.
    return matches == 1 ? found : QByteArray();
}

} // namespace

QByteArray nativePath(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // Only a name that does not exist and holds U+FFFD can have lost bytes; anything else goes out
    // as encoded.
    if (path.isEmpty() || nameExists(encoded) || !path.contains(QChar::ReplacementCharacter))
        return encoded;
    // Component by component, from the root or the working folder.
    QByteArray resolved = path.startsWith(QLatin1Char('/')) ? QByteArray("/") : QByteArray();
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Avoids doubling the slash after the root: "/" plus "home" gives "/home".
        const QByteArray prefix = resolved.isEmpty() || resolved.endsWith('/') ? resolved : resolved + '/';
        const QByteArray direct = prefix + QFile::encodeName(part);
        if (nameExists(direct)) {
            resolved = direct;
            continue;
        }
        // A missing component without U+FFFD cannot be recovered, so the whole name goes back as
        // first encoded.
        if (!part.contains(QChar::ReplacementCharacter))
            return encoded;
        const QByteArray entry = entryDecodingTo(resolved, part);
        if (entry.isEmpty())
            return encoded; // none, or several that cannot be told apart
        resolved = prefix + entry;
    }
    return resolved;
}

QByteArray fileStamp(const QByteArray &native)
{
    struct stat st;
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QByteArray();
    // Size, modification and status-change times to the nanosecond, then the inode, separated by
    // spaces; a file replaced under the same name differs at least by inode.
    return QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec))
        + '.' + QByteArray::number(qint64(st.st_ctim.tv_nsec)) + ' ' + QByteArray::number(quint64(st.st_ino));
}

bool openExternally(const QString &address)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    QProcess process;
    process.setProgram(opener);
    process.setArguments({address});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing the placeholder address lets the opener's own bus library find the user's bus as if
    // it had never been set.
    if (g_busAddressReplaced)
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

void keepBusFromStarting()
{
    if (g_busAddressReplaced || !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // The bus library's own default before starting one: the user's bus socket.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st;
    // The library would connect to this socket rather than start a daemon, so nothing needs
    // disabling.
    if (!runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        return;
    // An address of a kind the bus library does not know: the request fails
    // at once and quietly, and nothing is started.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    g_busAddressReplaced = true;
}

std::size_t heapBlockSize(void *block) { return malloc_usable_size(block); }

void trimHeap()
{
#ifdef __GLIBC__
    // glibc only; other C libraries keep freed memory as they see fit.
    malloc_trim(0);
#endif
}

std::size_t pageSize()
{
    // Asked once; a function-local static is initialised thread-safely.
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return page;
}

void *mapPages(std::size_t bytes)
{
    void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void unmapPages(void *pages, std::size_t bytes) { munmap(pages, bytes); }

namespace {

void *runBody(void *arg)
{
    // Takes over the function allocated in startThread and frees it when the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(arg));
    (*body)();
    return nullptr;
}

} // namespace

bool startThread(std::size_t stackBytes, std::function<void()> body)
{
    // On the heap because the thread may start after this call returns; freed here only when no
    // thread was made.
    auto *heapBody = new std::function<void()>(std::move(body));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the system's default stack size.
    if (stackBytes)
        pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    const bool ok = pthread_create(&thread, &attr, runBody, heapBody) == 0;
    pthread_attr_destroy(&attr);
    if (!ok)
        delete heapBody;
    return ok;
}

long long threadClock()
{
    clockid_t id;
    // The clockid_t travels as a long long, so threadClockSeconds can read it from any thread.
    return pthread_getcpuclockid(pthread_self(), &id) == 0 ? static_cast<long long>(id) : -1;
}

double threadClockSeconds(long long clock)
{
    timespec ts{};
    if (clock == -1 || clock_gettime(clockid_t(clock), &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void atThreadExit(void (*function)(void *), void *argument)
{
    struct Exits
    {
        std::vector<std::pair<void (*)(void *), void *>> calls;
        ~Exits()
        {
            // Reverse order gives later registrations first.
            for (auto it = calls.rbegin(); it != calls.rend(); ++it)
                it->first(it->second);
        }
    };
    // Destroyed when the thread ends, which runs the recorded calls.
    thread_local Exits exits;
    exits.calls.emplace_back(function, argument);
}

void setBatchScheduling()
{
#ifdef __linux__
    sched_param param{};
    // SCHED_BATCH takes priority 0, which the zeroed parameters give; a refusal is ignored.
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

} // namespace qpdf::platform

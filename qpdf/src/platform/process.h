#ifndef QPDF_PLATFORM_PROCESS_H
#define QPDF_PLATFORM_PROCESS_H

// Helper processes and what passes between them and the widget: a channel
// for framed messages with operating-system handles beside them, memory
// shared by both sides, and files opened for reading without blocking.

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qpdf::platform {

// A file descriptor (POSIX) or a HANDLE (Windows); kNoHandle when none.
using NativeHandle = std::intptr_t;
constexpr NativeHandle kNoHandle = -1;

// Owns one handle and closes it.
class UniqueHandle
{
public:
    UniqueHandle() = default;
    explicit UniqueHandle(NativeHandle handle) : m_handle(handle) {}
    UniqueHandle(UniqueHandle &&other) noexcept : m_handle(other.release()) {}
    UniqueHandle &operator=(UniqueHandle &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    ~UniqueHandle() { reset(); }

    NativeHandle get() const { return m_handle; }
    bool isValid() const { return m_handle != kNoHandle; }
    NativeHandle release()
    {
        const NativeHandle h = m_handle;
        m_handle = kNoHandle;
        return h;
    }
    void reset(NativeHandle handle = kNoHandle);
    // Another handle to the same object; invalid when that fails.
    UniqueHandle duplicate() const;

private:
    NativeHandle m_handle = kNoHandle;
};

// Why a file could not be opened for reading: each reason the system can
// give, so that the user is told the real one. ReadFailed stands for the
// device failing (an I/O error, a network file gone stale) and for whatever
// else the system answers.
enum class FileError {
    None,
    NotFound,
    PermissionDenied,
    NotAFile,
    Loop,
    NameTooLong,
    TooManyOpen, // the process's or the system's limit of open files
    NoMemory,
    Busy,        // held exclusively by another program
    NoDevice,    // a device file whose device is not there
    TooLarge,
    ReadFailed,
};

// Opens `path` (by its native name, see nativePath()) for reading. Never
// blocks on a FIFO or device put in the file's place: it is opened without
// waiting, and what was opened is checked (a regular file) on the open
// handle itself.
UniqueHandle openForReading(const QString &path, FileError *error);
// The same for a name already in the system's form (see nativePath()).
UniqueHandle openNativeForReading(const QByteArray &native, FileError *error);

// Reading a file through its handle, asking the system for nothing but
// reads and seeks: up to `size` bytes at `offset` (the count read, 0 at the
// end, -1 on error), and the file's size (-1 on error).
long long readAt(NativeHandle handle, long long offset, char *data, long long size);
long long fileSize(NativeHandle handle);

// What a channel carries: frames, each its length (four bytes, little
// endian, not counting themselves) and then that many bytes, at least
// kMinFrameBytes (what the protocol's header needs) and at most
// kMaxFrameBytes (the text of a dense page is a few hundred kilobytes, a
// long outline a few megabytes).
constexpr quint32 kMinFrameBytes = 8;
constexpr quint32 kMaxFrameBytes = 64u << 20;
// The length a frame announces in its first four bytes; 0 when it is out
// of range.
inline quint32 frameLength(const char header[4])
{
    quint32 length;
    std::memcpy(&length, header, 4);
    length = qFromLittleEndian(length);
    return length >= kMinFrameBytes && length <= kMaxFrameBytes ? length : 0;
}

// A channel to a process: frames each with handles beside it. Sending
// handles gives the peer handles of its own.
//
// A channel has one writer and one reader at a time, and no locks: the
// thread that owns a helper's connection does both.
class Channel
{
public:
    enum class Status { Ok, TimedOut, Closed };

    virtual ~Channel() = default;
    // Sends a frame whole, waiting at most `timeoutMs` (negative: as long as
    // it takes) for the peer to take it in. False when the peer has gone or
    // did not read in time; a frame sent in part leaves the channel of no
    // further use.
    virtual bool send(const QByteArray &frame, const std::vector<NativeHandle> &handles = {}, int timeoutMs = -1) = 0;
    // The next frame; waits at most `timeoutMs` (negative: as long as it
    // takes) for it to begin, and once it has begun at most `frameTimeoutMs`
    // (negative: no bound) for the rest of it. A frame whose length is out
    // of range, or that stops coming, closes the channel.
    virtual Status receive(QByteArray *frame, std::vector<UniqueHandle> *handles, int timeoutMs,
                           int frameTimeoutMs = -1) = 0;
    // The handles the channel itself is made of.
    virtual std::vector<NativeHandle> ownHandles() const = 0;
};

// The file name of the program built as `name` (on Windows, with ".exe").
QString executableName(const QString &name);
// The folder of this process's own program file, asked of the system (so
// also before there is an application object); empty when it will not say.
QString programDirectory();
// Argument `index` of this process's command line (0: the program) in the
// system's form of a file name, asked of the system; empty when there is no
// such argument. Touches nothing of the toolkit's locale, so it can run
// before the application object exists.
QByteArray commandLineArgument(int index);

// A helper process started by the widget, with a channel to it. Ends with
// this object (or with the widget's process, whichever is first); ending it
// never waits for the system to tear the process down.
class HelperProcess
{
public:
    // Starts `program`; null, with the reason, when it cannot be started.
    static std::unique_ptr<HelperProcess> start(const QString &program, QString *error);
    virtual ~HelperProcess() = default;

    virtual Channel &channel() = 0;
    // Processor time the process has used, in seconds. From any thread.
    virtual double cpuSeconds() const = 0;
    // Ends the process at once, whatever it is doing. From any thread, as
    // often as need be.
    virtual void kill() = 0;
    virtual qint64 processId() const = 0;
};

// In a helper: the channel to the widget that started it.
std::unique_ptr<Channel> channelToParent(int argc, char **argv);
// In a helper, first thing: the helper ends when the widget's process (the
// thread that started it) does, even when that is killed. False when the
// parent has gone already: the helper then ends at once.
bool endWithParent(int argc, char **argv);

// Memory shared by the widget and a helper, for one image: made by the
// widget, mapped by the helper from the handle it is sent.
class SharedMemory
{
public:
    // Memory for `bytes` bytes; null when it cannot be had.
    static std::unique_ptr<SharedMemory> create(std::size_t bytes);
    // In the helper: maps what the widget sent, exactly `bytes` long.
    static std::unique_ptr<SharedMemory> map(UniqueHandle handle, std::size_t bytes);
    ~SharedMemory();
    SharedMemory(const SharedMemory &) = delete;
    SharedMemory &operator=(const SharedMemory &) = delete;

    unsigned char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    NativeHandle handle() const { return m_handle.get(); }

private:
    SharedMemory() = default;
    UniqueHandle m_handle;
    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace qpdf::platform

#endif

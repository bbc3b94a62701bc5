#ifndef QPDF_PLATFORM_H
#define QPDF_PLATFORM_H

// What the widget needs from the operating system. One source per system
// (platform_posix.cpp, platform_win.cpp) implements it; nothing else in the
// library asks the system directly for these.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qpdf::platform {

// Files

// The name of `path` as the system's file calls want it. A name read from
// the command line that was not valid in the locale's encoding has lost its
// bytes on the way to a QString (each bad byte became U+FFFD); when the name
// as given does not exist, each such component is looked up in its folder,
// and the one entry whose name decodes to the same text is taken.
QByteArray nativePath(const QString &path);

// A change stamp of the file: size, modification and status-change times.
// Empty when there is no regular file.
QByteArray fileStamp(const QByteArray &native);

// The desktop

// Hands `address` (an absolute URL, fully encoded) to the desktop's opener,
// exactly as given, detached, its output kept from the terminal. False when
// the system has no opener.
bool openExternally(const QString &address);

// Without a session bus, the toolkit's accessibility bridge asks the bus
// library for one, and the bus library starts a bus daemon that outlives the
// program. This makes such a request fail instead; a session bus that exists
// is used as before. Call before the first widget is made.
void keepBusFromStarting();

// The heap

// Bytes a block from malloc() or realloc() really takes, which may be more
// than was asked for; the same for the block's whole life.
std::size_t heapBlockSize(void *block);
// Gives memory freed to the heap back to the system where the allocator
// would otherwise keep it. Slow: for moments without work.
void trimHeap();

// Page-mapped memory, for buffers so large that they should go straight
// back to the system when freed.

// The granularity of mapPages(); lengths are best rounded up to it.
std::size_t pageSize();
// `bytes` of zeroed read-write memory of its own, page-aligned; null when
// memory ran out.
void *mapPages(std::size_t bytes);
// Gives back a mapping made by mapPages() with the same length.
void unmapPages(void *pages, std::size_t bytes);

// Threads

// Runs `body` on a new thread with a stack of `stackBytes` (address space
// reserved, memory only as it is used). Nobody joins the thread: it ends
// when `body` returns. False when no thread could be made.
bool startThread(std::size_t stackBytes, std::function<void()> body);

// Names the calling thread's processor-time clock, for reading from any
// other thread while this one lives. -1 when the system has none.
long long threadClock();
// The processor time the thread of `clock` has used, in seconds; negative
// when it cannot be read.
double threadClockSeconds(long long clock);
// Calls `function(argument)` when the calling thread ends, after its own
// code has returned; later registrations first. For per-thread resources:
// MinGW's thread_local objects read their storage in their destructors
// after it has been freed.
void atThreadExit(void (*function)(void *), void *argument);
// Marks the calling thread as background work: it does not preempt
// interactive threads when it wakes, yet keeps its full share of the
// processor. Does nothing where the system has no such class.
void setBatchScheduling();

} // namespace qpdf::platform

#endif

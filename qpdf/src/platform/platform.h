#ifndef QPDF_PLATFORM_PLATFORM_H
#define QPDF_PLATFORM_PLATFORM_H

// What the library needs from the operating system and nothing else offers
// portably. Declared here, implemented once per system: platform_posix.cpp
// and platform_win.cpp; the build picks one.

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace qpdf::platform {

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

// Names the calling thread's processor-time clock, for reading from any
// other thread while this one lives. -1 when the system has none.
long long threadClock();
// The processor time the thread of `clock` has used, in seconds; negative
// when it cannot be read.
double threadClockSeconds(long long clock);
// Marks the calling thread as background work: it does not preempt
// interactive threads when it wakes, yet keeps its full share of the
// processor. Does nothing where the system has no such class.
void setBatchScheduling();

// Files

// `path` as the engine's file functions take it: in the encoding the file
// system uses, or UTF-8 where the engine converts the name itself.
QByteArray engineFileName(const QString &path);

} // namespace qpdf::platform

#endif

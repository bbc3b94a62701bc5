#ifndef QPDF_PLATFORM_PLATFORM_H
#define QPDF_PLATFORM_PLATFORM_H

// What the library needs from the operating system and nothing else offers
// portably. Declared here, implemented once per system: platform_posix.cpp
// and platform_win.cpp; the build picks one.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// Calls `function(argument)` when the calling thread ends, after its own
// code has returned; later registrations first. For per-thread resources:
// MinGW's thread_local objects read their storage in their destructors
// after it has been freed.
void atThreadExit(void (*function)(void *), void *argument);
// Marks the calling thread as background work: it does not preempt
// interactive threads when it wakes, yet keeps its full share of the
// processor. Does nothing where the system has no such class.
void setBatchScheduling();

// Files

// `path` opened for reading in binary mode, or null (errno says why). Other
// programs may meanwhile write the file, delete it or rename another file
// over it, as editors and compilers do when they save: the C library's
// fopen() forbids the last two on Windows for as long as the file is open.
std::FILE *openFile(const QString &path);
// fseek() and ftell() with 64-bit offsets.
bool seekFile(std::FILE *file, std::int64_t offset, int whence);
std::int64_t fileOffset(std::FILE *file);

} // namespace qpdf::platform

#endif

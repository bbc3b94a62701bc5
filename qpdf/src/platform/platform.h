#ifndef QPDF_PLATFORM_H
#define QPDF_PLATFORM_H

// What the widget needs from the operating system. One source per system
// (platform_posix.cpp, platform_win.cpp) implements it; nothing else in the
// library asks the system directly for these.

#include <QByteArray>
#include <QString>

namespace qpdf::platform {

// The name of `path` as the system's file calls want it. A name read from
// the command line that was not valid in the locale's encoding has lost its
// bytes on the way to a QString (each bad byte became U+FFFD); when the name
// as given does not exist, each such component is looked up in its folder,
// and the one entry whose name decodes to the same text is taken.
QByteArray nativePath(const QString &path);

enum class FileState {
    Regular,
    Missing,
    Loop,       // too many levels of symbolic links
    NoAccess,   // a folder on the way cannot be searched
    NotRegular, // a folder, a device, a pipe...
};

// What is at the native name, following symbolic links.
FileState fileState(const QByteArray &native);

// Reads up to `size` bytes from the start of the file, opened without
// blocking (a pipe put in its place does not hang the caller) and checked on
// the open descriptor. False when it cannot be opened or read.
bool readStart(const QByteArray &native, int size, QByteArray *bytes);

// A change stamp of the file: size, modification and status-change times.
// Empty when there is no regular file.
QByteArray fileStamp(const QByteArray &native);

// Hands `address` (an absolute URL, fully encoded) to the desktop's opener,
// exactly as given, detached, its output kept from the terminal. False when
// the system has no opener.
bool openExternally(const QString &address);

// Without a session bus, the toolkit's accessibility bridge asks the bus
// library for one, and the bus library starts a bus daemon that outlives the
// program. This makes such a request fail instead; a session bus that exists
// is used as before. Call before the first widget is made.
void keepBusFromStarting();

} // namespace qpdf::platform

#endif

// What of the engine's interface both sides of the helper boundary use:
// reasons, page sizes in device pixels, and the cookie that stops a job.
// Plain values only, with no engine inside: the widget's side links this
// and never the engine itself.

#include "engine.h"

#include "../platform/process.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qpdf::engine {

QString describe(OpenError error)
{
    switch (error) {
    case OpenError::None: return QString();
    case OpenError::NotFound: return QStringLiteral("not found");
    case OpenError::PermissionDenied: return QStringLiteral("permission denied");
    case OpenError::NotAFile: return QStringLiteral("not a file");
    case OpenError::SymlinkLoop: return QStringLiteral("too many levels of symbolic links");
    case OpenError::NotPdf: return QStringLiteral("not a PDF");
    case OpenError::Damaged: return QStringLiteral("damaged");
    case OpenError::NoPages: return QStringLiteral("no pages");
    case OpenError::OutOfMemory: return QStringLiteral("out of memory");
    case OpenError::TimedOut: return QStringLiteral("took too long to open");
    case OpenError::NameTooLong: return QStringLiteral("name too long");
    case OpenError::TooManyOpenFiles: return QStringLiteral("too many files open");
    case OpenError::Busy: return QStringLiteral("in use by another program");
    case OpenError::NoDevice: return QStringLiteral("no such device");
    case OpenError::TooLarge: return QStringLiteral("too large");
    case OpenError::ReadFailed: return QStringLiteral("could not be read");
    }
    return QString();
}

OpenError openErrorOf(platform::FileError error)
{
    switch (error) {
    case platform::FileError::None: return OpenError::None;
    case platform::FileError::NotFound: return OpenError::NotFound;
    case platform::FileError::PermissionDenied: return OpenError::PermissionDenied;
    case platform::FileError::NotAFile: return OpenError::NotAFile;
    case platform::FileError::Loop: return OpenError::SymlinkLoop;
    case platform::FileError::NameTooLong: return OpenError::NameTooLong;
    case platform::FileError::TooManyOpen: return OpenError::TooManyOpenFiles;
    case platform::FileError::NoMemory: return OpenError::OutOfMemory;
    case platform::FileError::Busy: return OpenError::Busy;
    case platform::FileError::NoDevice: return OpenError::NoDevice;
    case platform::FileError::TooLarge: return OpenError::TooLarge;
    case platform::FileError::ReadFailed: return OpenError::ReadFailed;
    }
    return OpenError::NotFound;
}

QSize deviceSize(QSizeF pagePoints, double scale, int quarterTurns)
{
    const bool turned = ((quarterTurns % 4) + 4) % 4 % 2 == 1;
    const double w = (turned ? pagePoints.height() : pagePoints.width()) * scale;
    const double h = (turned ? pagePoints.width() : pagePoints.height()) * scale;
    return QSize(std::max(1, int(std::ceil(w - 0.01))), std::max(1, int(std::ceil(h - 0.01))));
}

// The engine's own cookie is laid over these bytes (engineCookie()); its
// stop flag is the int at their start (checked where the engine is built).
struct Cookie::Impl
{
    alignas(8) unsigned char own[kSharedBytes];
    void *memory = own;
};

Cookie::Cookie()
    : d(new Impl)
{
    std::memset(d->own, 0, sizeof d->own);
}

Cookie::Cookie(void *memory)
    : d(new Impl)
{
    d->memory = memory;
    std::memset(memory, 0, kSharedBytes);
}

Cookie::~Cookie() = default;

void Cookie::cancel() { __atomic_store_n(static_cast<int *>(d->memory), 1, __ATOMIC_RELAXED); }
bool Cookie::isCancelled() const { return __atomic_load_n(static_cast<const int *>(d->memory), __ATOMIC_RELAXED) != 0; }
void *Cookie::engineCookie() { return d->memory; }

} // namespace qpdf::engine

// For a program that is a viewer and nothing else (see the qpdf-standalone
// target): what it needs to start quietly in a bare session, which an
// embedding program would not want done to its process unasked.

#include <QStandardPaths>
#include <QString>

#include <dlfcn.h>

// The toolkit's GUI start-up looks for a sandbox marker ("flatpak-info") in
// the user's runtime folder, before any code of this library or of the
// program can run. With no runtime folder in the environment, the toolkit
// then says "XDG_RUNTIME_DIR not set" on standard error and creates one under
// /tmp. A sandbox always sets the runtime folder, so without one the answer
// to any look-up in it is "nothing there": it is given here without touching
// the disk. Every other look-up goes to the toolkit unchanged. (The
// definition in the program takes precedence over the toolkit library's for
// the whole process.)
QString QStandardPaths::locate(StandardLocation type, const QString &fileName, LocateOptions options)
{
    using Locate = QString (*)(StandardLocation, const QString &, LocateOptions);
    static const Locate toolkit = reinterpret_cast<Locate>(
        ::dlsym(RTLD_NEXT, "_ZN14QStandardPaths6locateENS_16StandardLocationERK7QString6QFlagsINS_12LocateOptionEE"));
    if (type == RuntimeLocation && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return QString();
    return toolkit ? toolkit(type, fileName, options) : QString();
}

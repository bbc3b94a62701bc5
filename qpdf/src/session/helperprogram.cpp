// Where the helper program is: beside the application, in the installed
// place, or where this library's build made it.

#include "backend.h"

#include "../platform/process.h"

#include <QFileInfo>

namespace qpdf::session {

QString findHelperProgram()
{
    const QString name = platform::executableName(QStringLiteral(QPDF_HELPER_NAME));
    QStringList candidates;
    // Asked of the system: this may run before the application object exists.
    const QString dir = platform::programDirectory();
    if (!dir.isEmpty())
        candidates << dir + QLatin1Char('/') + name
                   << dir + QStringLiteral("/../" QPDF_HELPER_RELATIVE_DIR "/") + name;
    candidates << QStringLiteral(QPDF_HELPER_INSTALL_PATH) << QStringLiteral(QPDF_HELPER_PACKAGED_PATH)
               << QStringLiteral(QPDF_HELPER_BUILD_PATH);
    for (const QString &candidate : qAsConst(candidates)) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QString();
}

} // namespace qpdf::session

#include "platform.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace qpdf::platform {

// File names are UTF-16 here and reach the program whole; the engine takes
// them in UTF-8.
QByteArray nativePath(const QString &path) { return path.toUtf8(); }

FileState fileState(const QByteArray &native)
{
    const QFileInfo info(QString::fromUtf8(native));
    if (native.isEmpty() || !info.exists())
        return FileState::Missing;
    return info.isFile() ? FileState::Regular : FileState::NotRegular;
}

bool readStart(const QByteArray &native, int size, QByteArray *bytes)
{
    QFile file(QString::fromUtf8(native));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(size);
    return true;
}

QByteArray fileStamp(const QByteArray &native)
{
    const QFileInfo info(QString::fromUtf8(native));
    if (!info.isFile())
        return QByteArray();
    return QByteArray::number(info.size()) + ' '
        + QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' '
        + QByteArray::number(info.metadataChangeTime().toMSecsSinceEpoch());
}

// The shell opens the address without a console; the address is already
// fully encoded, so it is handed on as it is.
bool openExternally(const QString &address)
{
    return QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}

// There is no session bus to start here.
void keepBusFromStarting() {}

} // namespace qpdf::platform

#include "reloadwatcher.h"

#include "../platform/platform.h"
#include "../tuning.h"

#include <QFileInfo>

namespace qpdf::view {

ReloadWatcher::ReloadWatcher(QObject *parent)
    : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(tuning::kReloadQuietMs);
    m_settle.setSingleShot(true);
    m_settle.setInterval(tuning::kReloadSettleMs);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ReloadWatcher::onFileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ReloadWatcher::onDirectoryChanged);
    connect(&m_quiet, &QTimer::timeout, this, &ReloadWatcher::onQuiet);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!stampNow().isEmpty())
            emit changed(true);
    });
}

void ReloadWatcher::watch(const QString &path)
{
    m_quiet.stop();
    m_settle.stop();
    m_path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    arm();
    m_stamp = stampNow();
}

void ReloadWatcher::retryWhenSettled() { m_settle.start(); }

// The file by the bytes of its name: a name that is not valid in the
// locale's encoding is found too.
QByteArray ReloadWatcher::stampNow() const { return platform::fileStamp(platform::nativePath(m_path)); }

// A watch ends when what it watches is deleted or replaced, so the list is
// made anew each time: the file if it is there, and its folder or, while
// that is gone, the nearest folder above it, which tells when it comes back.
void ReloadWatcher::arm()
{
    const QStringList files = m_watcher.files(), dirs = m_watcher.directories();
    if (!files.isEmpty())
        m_watcher.removePaths(files);
    if (!dirs.isEmpty())
        m_watcher.removePaths(dirs);
    if (m_path.isEmpty())
        return;
    QString folder = QFileInfo(m_path).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            return;
        folder = up;
    }
    m_watcher.addPath(folder);
    if (QFileInfo(m_path).isFile())
        m_watcher.addPath(m_path);
}

void ReloadWatcher::onFileChanged()
{
    arm();
    m_settle.stop();
    m_quiet.start();
}

void ReloadWatcher::onDirectoryChanged()
{
    arm();
    if (stampNow() == m_stamp)
        return; // another file in the folder
    m_settle.stop();
    m_quiet.start();
}

void ReloadWatcher::onQuiet()
{
    arm();
    const QByteArray now = stampNow();
    if (now.isEmpty())
        return; // deleted: what is shown stays until the file is back
    if (now == m_stamp)
        return; // touched, not changed: reading the file, say
    m_stamp = now;
    emit changed(false);
}

} // namespace qpdf::view

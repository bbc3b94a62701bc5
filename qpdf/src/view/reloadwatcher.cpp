#include "reloadwatcher.h"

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
        if (stampNow().exists)
            emit changed(true);
    });
}

void ReloadWatcher::watch(const QString &path)
{
    const QStringList files = m_watcher.files(), dirs = m_watcher.directories();
    if (!files.isEmpty())
        m_watcher.removePaths(files);
    if (!dirs.isEmpty())
        m_watcher.removePaths(dirs);
    m_quiet.stop();
    m_settle.stop();
    m_path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (m_path.isEmpty())
        return;
    // The folder tells when the file comes back after being replaced or deleted.
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    ensureWatched();
    m_stamp = stampNow();
}

void ReloadWatcher::retryWhenSettled() { m_settle.start(); }

ReloadWatcher::Stamp ReloadWatcher::stampNow() const
{
    Stamp s;
    const QFileInfo info(m_path);
    s.exists = info.isFile();
    if (s.exists) {
        s.size = info.size();
        s.modified = info.lastModified();
        s.metadataChanged = info.metadataChangeTime();
    }
    return s;
}

// A file replaced by a rename or deleted drops out of the watch list; it is
// put back as soon as a file of that name is there again.
void ReloadWatcher::ensureWatched()
{
    if (!m_path.isEmpty() && !m_watcher.files().contains(m_path) && QFileInfo(m_path).isFile())
        m_watcher.addPath(m_path);
}

void ReloadWatcher::onFileChanged()
{
    ensureWatched();
    m_settle.stop();
    m_quiet.start();
}

void ReloadWatcher::onDirectoryChanged()
{
    ensureWatched();
    if (stampNow() == m_stamp)
        return; // another file in the folder
    m_settle.stop();
    m_quiet.start();
}

void ReloadWatcher::onQuiet()
{
    ensureWatched();
    const Stamp now = stampNow();
    if (!now.exists)
        return; // deleted: what is shown stays until the file is back
    if (now == m_stamp)
        return; // touched, not changed: reading the file, say
    m_stamp = now;
    emit changed(false);
}

} // namespace qpdf::view

#ifndef QPDF_VIEW_RELOADWATCHER_H
#define QPDF_VIEW_RELOADWATCHER_H

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace qpdf::view {

// Tells when the shown file has changed on disk and writing has settled:
// rewritten in place, replaced by a rename, or deleted and created again,
// also with its folder (the watch moves up to the nearest folder that is
// left, and back down as the folders come back). Other files changing in
// the same folder (a build's logs) are ignored.
class ReloadWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ReloadWatcher(QObject *parent = nullptr);

    // Starts watching this file; an empty path stops watching.
    void watch(const QString &path);
    QString path() const { return m_path; }

    // The last change could not be read yet (a half-written file): say so
    // again, with `settled` set, if the file then stays untouched a while.
    void retryWhenSettled();

signals:
    // The file exists and has been quiet for a moment. `settled`: it has been
    // quiet much longer, so what is there now is what the writer meant.
    void changed(bool settled);

private:
    // Size, times and file number of the file, empty when it is not there.
    QByteArray stampNow() const;
    void onFileChanged();
    void onDirectoryChanged();
    // Watches the file and its folder, or the nearest folder above that exists.
    void arm();
    void onQuiet();

    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
    QTimer m_settle;
    QString m_path;
    QByteArray m_stamp; // of the version last reported
};

} // namespace qpdf::view

#endif

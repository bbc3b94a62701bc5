// Find and copy on a text bomb: a small file whose pages hold a million
// letters each. The window's own memory must stay within a fixed budget
// while every match of "a" is counted, and its GUI thread must keep
// answering while the whole document is copied.
//
//   bombbench [--pages N] [--levels L]
//
// Prints the window's peak memory during find (VmHWM, reset before it
// starts; the helpers are processes of their own and not counted), how long
// the search took and what the counter says; then the longest gap between
// ticks of a 1 ms timer from Ctrl+C until the clipboard has the text, and
// how long that took, after three seconds of the same measure with the
// window idle (the machine's own noise). Events of over 50 ms during the
// copy are listed.

#include "../tests/hostilepdf.h"

#include "session/session.h"
#include "view/controllers/findcontroller.h"
#include "view/page/pageview.h"
#include "view/bars/findbar.h"

#include <qpdfwidget.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

template<typename Done>
bool waitFor(Done done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Times every event the GUI thread handles at the top of its loop and keeps
// those over 50 ms while `watching`: which event, for which object.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool watching = false;
    QStringList slow;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!watching || m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            if (watching)
                --m_depth;
            return handled;
        }
        QElapsedTimer t;
        t.start();
        const int type = event->type(); // the event may not outlive its delivery
        const QByteArray name = receiver->metaObject()->className();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        if (t.elapsed() > 50)
            slow << QStringLiteral("%1 ms: event %2 to %3").arg(t.elapsed()).arg(type).arg(QString::fromLatin1(name));
        return handled;
    }

private:
    int m_depth = 0;
};

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    int pages = 40, levels = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--pages"))
            pages = args[++i].toInt();
        else if (args[i] == QLatin1String("--levels"))
            levels = args[++i].toInt();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("textbomb.pdf"));
    const QByteArray pdf = HostilePdf::textBomb(pages, levels);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return 1;
    file.close();
    std::printf("text bomb: %d pages of %lld letters, %d bytes\n", pages, 10ll * qRound64(std::pow(10, levels)),
                int(pdf.size()));

    QPdfWidget widget;
    widget.resize(1280, 900);
    widget.show();
    if (!widget.loadFile(path) || !waitFor([&] { return widget.pageCount() == pages; }, 30000))
        return 2;
    auto *find = widget.findChild<qpdf::view::FindController *>();
    if (!find)
        return 3;
    waitFor([] { return false; }, 1000); // the first screen drawn

    const qint64 before = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer t;
    t.start();
    widget.find(QStringLiteral("a"));
    if (!waitFor([&] { return !find->isSearching(); }, 600000))
        return 4;
    const qint64 searchMs = t.elapsed();
    const qint64 peak = statusKb("VmHWM:");
    std::printf("find \"a\": %lld ms, %d matches counted, counter \"%s\", %d matches kept\n", searchMs,
                widget.findMatchCount(), qPrintable(find->bar()->status()), find->heldMatchCount());
    std::printf("window memory: %.1f MB before, peak %.1f MB during find (+%.1f MB)\n", before / 1024.0,
                peak / 1024.0, (peak - before) / 1024.0);

    // Copy: the GUI thread's longest gap between ticks of a 1 ms timer.
    find->close();
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    int failed = 0;
    QObject::connect(widget.findChild<qpdf::view::PageView *>()->session(), &qpdf::session::Session::textFailed,
                     [&] { ++failed; });
    bool copied = false;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] { copied = true; });
    widget.selectAll();
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    // The machine's own noise first: the same measure with the window idle.
    sinceTick.start();
    tick.start();
    waitFor([] { return false; }, 3000);
    const qint64 idle = std::max(longest, sinceTick.restart());
    longest = 0;
    t.restart();
    app.watching = true;
    widget.copy();
    longest = std::max(longest, sinceTick.restart()); // the press itself
    if (!waitFor([&] { return copied; }, 600000))
        return 5;
    tick.stop();
    app.watching = false;
    longest = std::max(longest, sinceTick.elapsed());
    const qint64 copyMs = t.elapsed();
    std::printf("copy: %lld ms to the clipboard, %d characters, %d pages whose text failed, longest GUI stall %lld ms "
                "(idle: %lld ms)\n",
                copyMs, int(QGuiApplication::clipboard()->text().size()), failed, longest, idle);
    for (const QString &line : qAsConst(app.slow))
        std::printf("  %s\n", qPrintable(line));
    std::printf("window memory: peak %.1f MB (since find began)\n", statusKb("VmHWM:") / 1024.0);
    return 0;
}

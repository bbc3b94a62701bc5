// Live reload of a heavy document, as a LaTeX build saves it: the file is
// written anew beside the shown one and renamed over it, and the widget
// opens the new version, puts it in the old one's place and draws it. The
// GUI thread must stay free all along: a 1 ms timer measures the longest gap
// between its ticks from the save until the new version is drawn.
//
//   reloadbench [--rounds N] [FILE]
//
// Prints each round's longest stall and time to the new version, then the
// medians.

#include "session/scheduler.h"
#include "session/session.h"
#include "view/page/pageview.h"

#include <qpdfwidget.h>

#include "stallprobe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the event loop until the view has nothing left to render (or `limitMs`).
void waitIdle(qpdf::view::PageView *view, int limitMs)
{
    QElapsedTimer t, quiet;
    t.start();
    quiet.start();
    while (t.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (view->session()->scheduler()->pendingCount(qpdf::session::JobKind::Tile) > 0)
            quiet.restart();
        else if (quiet.elapsed() > 300)
            return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int rounds = 7;
    QString source = QStringLiteral("/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = args[++i].toInt();
        else
            source = args[i];
    }
    QFile original(source);
    if (!original.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(source));
        return 1;
    }
    const QByteArray bytes = original.readAll();
    QTemporaryDir dir;
    const QString shown = dir.filePath(QStringLiteral("shown.pdf"));
    const auto save = [&] {
        const QString next = dir.filePath(QStringLiteral("next.pdf"));
        QFile out(next);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return false;
        out.close();
        return std::rename(QFile::encodeName(next).constData(), QFile::encodeName(shown).constData()) == 0;
    };
    if (!save())
        return 1;

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pdf = new QPdfWidget;
    layout->addWidget(pdf);
    window.resize(1920, 1080);
    if (!pdf->loadFile(shown))
        return 1;
    window.show();
    auto *view = pdf->findChild<qpdf::view::PageView *>();
    waitIdle(view, 20000);
    pdf->goToPage(std::min(40, pdf->pageCount() - 1)); // somewhere in the middle, as an author would be
    waitIdle(view, 20000);

    StallProbe probe;

    std::vector<double> stalls, times;
    for (int round = 0; round < rounds; ++round) {
        bool reloaded = false;
        const QMetaObject::Connection c =
            QObject::connect(pdf, &QPdfWidget::documentReloaded, [&] { reloaded = true; });
        QCoreApplication::processEvents();
        probe.reset();
        QElapsedTimer took;
        took.start();
        if (!save())
            return 1;
        while (!reloaded && took.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double toNewVersion = took.elapsed();
        waitIdle(view, 20000);
        QObject::disconnect(c);
        stalls.push_back(probe.longestMs());
        times.push_back(toNewVersion);
        std::printf("round %d: longest GUI stall %.1f ms, new version shown after %.0f ms%s\n", round + 1,
                    probe.longestMs(), toNewVersion, reloaded ? "" : " (never)");
    }
    std::printf("reload_longest_stall_median_ms %.1f\n", median(stalls));
    std::printf("reload_longest_stall_max_ms    %.1f\n", *std::max_element(stalls.begin(), stalls.end()));
    std::printf("reload_shown_median_ms         %.0f\n", median(times));
    return 0;
}

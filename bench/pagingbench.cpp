// Paging as fast as a held key repeats through a document whose every other
// page takes the engine seconds (tests/heavypdf.h): Page Down posted to
// the view every millisecond, thousands of times. The GUI thread must never
// wait on the helpers: a 1 ms timer measures the longest gap between its
// ticks while the keys arrive and until the last page asked for is drawn.
//
//   pagingbench [--rounds N] [--presses N] [--pages N]
//
// Prints each round's longest stall, then the median and the largest.

#include "session/scheduler.h"
#include "session/session.h"
#include "view/page/pageview.h"

#include <qpdfwidget.h>

#include "heavypdf.h"
#include "stallprobe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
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

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int rounds = 3, presses = 3000, pages = 1500;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--presses"))
            presses = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--pages"))
            pages = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("heavy.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(HeavyPdf::pages(pages)) < 0)
        return 1;
    file.close();

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pdf = new QPdfWidget;
    layout->addWidget(pdf);
    window.resize(1920, 1080);
    if (!pdf->loadFile(path))
        return 1;
    window.show();
    auto *view = pdf->findChild<qpdf::view::PageView *>();

    StallProbe probe;

    std::vector<double> stalls;
    for (int round = 0; round < rounds; ++round) {
        pdf->goToPage(0);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        probe.reset();
        int sent = 0;
        QTimer key;
        key.setTimerType(Qt::PreciseTimer);
        QObject::connect(&key, &QTimer::timeout, [&] {
            if (sent++ < presses)
                QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier));
        });
        key.start(1);
        QElapsedTimer took;
        took.start();
        while (sent < presses && took.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        key.stop();
        // And until what the view now shows is drawn (or given up on).
        while (view->session()->scheduler()->pendingCount(qpdf::session::JobKind::Tile) > 0 && took.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        stalls.push_back(probe.longestMs());
        std::printf("round %d: %d presses to page %d in %.1f s, longest GUI stall %.1f ms\n", round + 1, presses,
                    pdf->currentPage() + 1, took.elapsed() / 1000.0, probe.longestMs());
        std::fflush(stdout);
    }
    std::printf("paging_longest_stall_median_ms %.1f\n", median(stalls));
    std::printf("paging_longest_stall_max_ms    %.1f\n", *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}

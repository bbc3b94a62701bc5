// The side panel's thumbnails of a million pages: the window opens a
// document of N pages (two page objects listed in turn, portrait and
// landscape, so that every size read changes the layout), shows its
// thumbnails, and takes the sizes of every page as the background pass
// reads them. Measures the longest GUI-thread stall meanwhile (the longest
// gap between ticks of a 1 ms timer), the stalls over 16 ms, how long the
// pass took, and how long closing the window takes.
//
//   panelbench [--pages N] [--no-panel]

#include "view/page/pageview.h"
#include "view/panels/thumbnailpanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <qpdfwidget.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QByteArray millionPages(int pages)
{
    QByteArray kids;
    kids.reserve(pages * 6);
    for (int i = 0; i < pages; ++i)
        kids += i % 2 ? "4 0 R " : "3 0 R ";
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R >>",
        "<< /Length 26 >>\nstream\n0 0 1 rg 10 10 80 80 re f\nendstream"};
    QByteArray out = "%PDF-1.7\n";
    QVector<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
         + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QPdfWidget::startHelpers();
    QApplication app(argc, argv);
    int pages = 1000000;
    bool panel = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            pages = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-panel"))
            panel = false;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(millionPages(pages)) < 0)
        return 1;
    file.close();

    auto widget = std::make_unique<QPdfWidget>();
    widget->resize(1280, 800);
    widget->show();
    widget->setSidePanelVisible(panel);
    QElapsedTimer clock;
    clock.start();
    widget->loadFile(path);
    const auto *view = widget->findChild<qpdf::view::PageView *>();
    qint64 last = clock.elapsed(), longest = 0, sizesMs = -1;
    int over16 = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        over16 += now - last > 16;
        if (now - last > 50)
            std::printf("stall of %lld ms ending at %lld ms (pages %d)\n", now - last, now, view->pageCount());
        last = now;
        if (view->pageCount() == pages && view->pageLayout().pagePoints(pages - 1) == QSizeF(300, 200)) {
            sizesMs = now;
            app.quit();
        }
    });
    QTimer::singleShot(600000, &app, &QApplication::quit);
    tick.start();
    app.exec();
    tick.stop();
    const auto *thumbnails = widget->findChild<qpdf::view::ThumbnailPanel *>();
    const bool shown = thumbnails && thumbnails->isVisible();
    QElapsedTimer closing;
    closing.start();
    widget.reset();
    const qint64 closeMs = closing.elapsed();
    std::printf("pages %d, thumbnails %s\n", pages, shown ? "shown" : "hidden");
    std::printf("all sizes read after %lld ms\n", sizesMs);
    std::printf("longest GUI-thread stall %lld ms, stalls over 16 ms: %d\n", longest, over16);
    std::printf("closing %lld ms\n", closeMs);
    return sizesMs < 0;
}

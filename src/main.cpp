#include <QApplication>
#include <QString>

#include "teskpdfviewer.h"

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 1;

    QApplication app(argc, argv);
    TeskPdfViewer viewer;
#ifdef Q_OS_WIN
    // argv went through the ANSI code page on its way here, which loses any
    // character outside it; the application object kept the wide command line.
    const QStringList args = QCoreApplication::arguments();
    viewer.loadFile(args.size() > 1 ? args.at(1) : QString());
#else
    viewer.loadFile(QString::fromLocal8Bit(argv[1]));
#endif
    viewer.showMaximized();
    return app.exec();
}

#include <QApplication>
#include <qpdfwidget.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QPdfWidget pdf;
    if (argc > 1)
        pdf.loadFile(QString::fromLocal8Bit(argv[1]));
    pdf.resize(800, 1000);
    pdf.show();
    return app.exec();
}

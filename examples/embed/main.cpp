/*
 * Shows the PDF named by the first argument; exits 1 without one or on failure.
 */
#include <QApplication>
#include <qpdfwidget.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QPdfWidget pdf;
    if (argc < 2 || !pdf.loadFile(QString::fromLocal8Bit(argv[1])))
        return 1;
    pdf.show();
    return app.exec();
}

#include "teskpdfviewer.h"

#include <QFileInfo>
#include <QIcon>
#include <QVBoxLayout>

#include <qpdfwidget.h>

TeskPdfViewer::TeskPdfViewer()
    : QWidget(nullptr)
{
    setWindowIcon(QIcon(QString(":/icons/pdf.png")));
    QVBoxLayout *layout = new QVBoxLayout(this);
    m_pdfWidget = new QPdfWidget();
    layout->addWidget(m_pdfWidget);
}

void TeskPdfViewer::loadFile(QString path)
{
    if (!m_pdfWidget->loadFile(path))
        return;
    setWindowTitle(QFileInfo(path).baseName());
}

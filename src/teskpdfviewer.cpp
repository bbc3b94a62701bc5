#include "teskpdfviewer.h"

#include <QFileInfo>
#include <QIcon>
#include <QVBoxLayout>

#include <qpdfwidget.h>

namespace {
// Before main(): the widget's helper processes start while the toolkit loads
// and connects, and open the document named on the command line; the
// viewer's widget takes them and their work over. A viewer in a session
// without a message bus starts none for the accessibility bridge.
const bool processPrepared = (QPdfWidget::keepSessionBusFromStarting(), QPdfWidget::startHelpers(1), true);
} // namespace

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

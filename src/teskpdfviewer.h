#ifndef TESKPDFVIEWER_H
#define TESKPDFVIEWER_H

#include <QString>
#include <QWidget>

class QPdfWidget;

// The program's only window: the icon, and the PDF widget filling it.
class TeskPdfViewer : public QWidget
{
    Q_OBJECT

public:
    TeskPdfViewer();

public slots:
    // Loads the document into the PDF widget; on success the window is titled
    // with the file's base name. A failure changes nothing and is not reported.
    void loadFile(QString path);

private:
    QPdfWidget *m_pdfWidget;
};

#endif

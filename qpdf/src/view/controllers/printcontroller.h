#ifndef QPDF_VIEW_PRINTCONTROLLER_H
#define QPDF_VIEW_PRINTCONTROLLER_H

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPrinter;
class QProgressBar;
class QToolButton;

namespace qpdf::print {
class PrintJob;
enum class PrintStatus;
}

namespace qpdf::view {

class PageView;
class ViewActions;

// Printing from the widget: the system's print dialog, then the pages
// printed in the background while a slim strip shows progress and offers
// to stop. The strip is this widget; it shows while printing, and after a
// failure until dismissed.
class PrintController : public QWidget
{
    Q_OBJECT

public:
    PrintController(PageView *view, ViewActions *actions, QWidget *parent);
    ~PrintController() override;

    // Asks where and what to print, then prints.
    void print();
    // Prints pages [first, last] (0-based) without asking.
    void print(std::unique_ptr<QPrinter> printer, int first, int last);
    bool isPrinting() const { return m_job != nullptr; }
    // The shown document's file name: the print job's name in print queues,
    // and where printing to a file proposes to write ("report.pdf").
    void setDocumentName(const QString &name) { m_documentName = name; }
    QString documentName() const { return m_documentName; }
    void cancel();

signals:
    void printFinished(bool ok);

private:
    void onProgress(int done, int total);
    void onFinished(print::PrintStatus status);

    PageView *m_view;
    ViewActions *m_actions;
    print::PrintJob *m_job = nullptr;
    QLabel *m_label;
    QProgressBar *m_bar;
    QToolButton *m_stop;
    QString m_documentName;
};

} // namespace qpdf::view

#endif

/*
 * Runs one print job at a time, showing its progress in a strip that holds a label, a bar and a
 * button. The Print action opens the print dialog, whose chosen range becomes zero-based first and
 * last pages for a print::PrintJob. While the job runs the action is disabled and the button
 * cancels it. When the job finishes the strip hides; after a failure it instead keeps a message
 * and a Close button. printFinished reports whether the job succeeded.
 */
#include "printcontroller.h"

#include "../print/printjob.h"
#include "pageview.h"
#include "viewactions.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QToolButton>

namespace qpdf::view {

PrintController::PrintController(PageView *view, ViewActions *actions, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_actions(actions)
    , m_label(new QLabel(this))
    , m_bar(new QProgressBar(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_label);
    layout->addWidget(m_bar, 1);
    m_stop = new QToolButton(this);
    layout->addWidget(m_stop);
    // Cancel while printing; Close once a failure has been said.
    connect(m_stop, &QToolButton::clicked, this, [this] { m_job ? cancel() : hide(); });
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // a strip, never a share of the pages' room
    hide();

    QAction *action = actions->create(ActionId::Print, tr("Print..."), ViewActions::ToolsSection,
                                      {QKeySequence::Print});
    connect(action, &QAction::triggered, this, [this] { print(); });
}

PrintController::~PrintController() { delete m_job; }

void PrintController::print()
{
    const int count = m_view->pageCount();
    // Ignored while a job runs, and for a document with no pages.
    if (!m_view->hasDocument() || count <= 0 || m_job)
        return;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), this);
    // The dialog counts pages from 1, up to count.
    dialog.setMinMax(1, count);
    printer->setFromTo(1, count);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage);
    // With Selection off, the dialog returns all pages, a range or the current page.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    if (dialog.exec() != QDialog::Accepted)
        return;
    int first = 0, last = count - 1;
    switch (printer->printRange()) {
    case QPrinter::PageRange:
        // The dialog's one-based pages become zero-based and clamped: with 10 pages, 3 to 20 gives
        // first 2 and last 9, and a "to" below "from" is raised to "from".
        first = std::clamp(printer->fromPage(), 1, count) - 1;
        last = std::clamp(printer->toPage(), first + 1, count) - 1;
        break;
    // A negative current page prints the first page.
    case QPrinter::CurrentPage: first = last = std::max(0, m_view->currentPage()); break;
    case QPrinter::AllPages:
    // Both print the whole document, 0 to count - 1.
    case QPrinter::Selection: break;
    }
    print(std::move(printer), first, last);
}

void PrintController::print(std::unique_ptr<QPrinter> printer, int first, int last)
{
    if (m_job || !m_view->hasDocument())
        return;
    m_job = new print::PrintJob(m_view->session(), m_view->documentId(), std::move(printer), first, last, this);
    connect(m_job, &print::PrintJob::progress, this, &PrintController::onProgress);
    connect(m_job, &print::PrintJob::finished, this, &PrintController::onFinished);
    // Disabled so that the shortcut cannot start a second job; onFinished enables it again.
    if (QAction *action = m_actions->action(ActionId::Print))
        action->setEnabled(false);
    // Shows "page 1 of N" with an empty bar before the first progress signal.
    onProgress(0, m_job->pageTotal());
    m_bar->show();
    m_stop->setText(tr("Cancel"));
    show();
    m_job->start();
}

void PrintController::cancel()
{
    if (m_job)
        m_job->cancel();
}

void PrintController::onProgress(int done, int total)
{
    // done + 1 is the page being printed, capped at the total so that the last step reads "N of
    // N", not N+1.
    m_label->setText(tr("Printing page %1 of %2").arg(std::min(done + 1, total)).arg(total));
    m_bar->setRange(0, total);
    m_bar->setValue(done);
}

void PrintController::onFinished(print::PrintStatus status)
{
    const int failed = m_job->failedPages();
    m_job->deleteLater(); // its thread has ended: joining it is quick
    // Cleared so that print() accepts a new job and the button's click hides the strip instead of
    // cancelling.
    m_job = nullptr;
    if (QAction *action = m_actions->action(ActionId::Print))
        action->setEnabled(true);
    if (status == print::PrintStatus::Failed) {
        // A failure is said and stays until dismissed.
        m_label->setText(failed > 0 ? tr("Printed, but %n page(s) could not be drawn and were left blank", nullptr, failed)
                                    : tr("Printing failed"));
        m_bar->hide();
        m_stop->setText(tr("Close"));
    } else {
        hide();
    }
    // Only Ok reports true.
    emit printFinished(status == print::PrintStatus::Ok);
}

} // namespace qpdf::view

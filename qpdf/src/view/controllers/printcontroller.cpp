#include "printcontroller.h"

#include "print/printjob.h"
#include "view/page/pageview.h"
#include "viewactions.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QProgressBar>
#include <QToolButton>

namespace qpdf::view {
namespace {

// The print server's own options as the platform's dialog leaves them on
// the printer: key, value, key, value... (the toolkit's CUPS engine).
constexpr auto kServerOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// A page list ("1-3, 7") typed in the dialog reaches the printer as a
// server option over all pages, for the server to pick from: only the span
// it names is drawn here, and the list is said again from that span's
// first page on.
void takePageList(QPrinter *printer, int count, int *first, int *last)
{
    if (printer->printRange() != QPrinter::AllPages || printer->outputFormat() != QPrinter::NativeFormat)
        return;
    QPrintEngine *engine = printer->printEngine();
    QStringList options = engine ? engine->property(kServerOptions).toStringList() : QStringList();
    int at = -1;
    for (int i = 0; i + 1 < options.size(); i += 2)
        if (options.at(i) == QLatin1String("page-ranges"))
            at = i;
    QString within;
    if (at < 0 || !print::spanOfPageList(options.at(at + 1), count, first, last, &within))
        return;
    if (within.isEmpty())
        options.erase(options.begin() + at, options.begin() + at + 2);
    else
        options[at + 1] = within;
    engine->setProperty(kServerOptions, options);
}

} // namespace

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
    m_stop->setAccessibleName(tr("Stop printing"));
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
    if (!m_view->hasDocument() || count <= 0 || m_job)
        return;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Named before the dialog, which proposes "<name>.pdf" for a file.
    printer->setDocName(m_documentName);
    QPrintDialog dialog(printer.get(), this);
    dialog.setMinMax(1, count);
    printer->setFromTo(1, count);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    if (dialog.exec() != QDialog::Accepted)
        return;
    int first = 0, last = count - 1;
    switch (printer->printRange()) {
    case QPrinter::PageRange:
        first = std::clamp(printer->fromPage(), 1, count) - 1;
        last = std::clamp(printer->toPage(), first + 1, count) - 1;
        break;
    case QPrinter::CurrentPage: first = last = std::max(0, m_view->currentPage()); break;
    case QPrinter::AllPages: takePageList(printer.get(), count, &first, &last); break;
    case QPrinter::Selection: break;
    }
    print(std::move(printer), first, last);
}

void PrintController::print(std::unique_ptr<QPrinter> printer, int first, int last)
{
    if (m_job || !m_view->hasDocument())
        return;
    if (printer && printer->docName().isEmpty())
        printer->setDocName(m_documentName);
    m_job = new print::PrintJob(m_view->session(), m_view->documentId(), std::move(printer), first, last, this);
    connect(m_job, &print::PrintJob::progress, this, &PrintController::onProgress);
    connect(m_job, &print::PrintJob::finished, this, &PrintController::onFinished);
    if (QAction *action = m_actions->action(ActionId::Print))
        action->setEnabled(false);
    onProgress(0, m_job->pageTotal());
    m_bar->show();
    m_stop->setText(tr("Cancel"));
    m_stop->setAccessibleName(tr("Cancel printing"));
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
    m_label->setText(tr("Printing page %1 of %2").arg(std::min(done + 1, total)).arg(total));
    m_bar->setRange(0, total);
    m_bar->setValue(done);
}

void PrintController::onFinished(print::PrintStatus status)
{
    const int failed = m_job->failedPages();
    m_job->deleteLater(); // its thread has ended: joining it is quick
    m_job = nullptr;
    if (QAction *action = m_actions->action(ActionId::Print))
        action->setEnabled(true);
    if (status == print::PrintStatus::Failed) {
        // A failure is said and stays until dismissed.
        m_label->setText(failed > 0 ? tr("Printed, but %n page(s) could not be drawn and were left blank", nullptr, failed)
                                    : tr("Printing failed"));
        m_bar->hide();
        m_stop->setText(tr("Close"));
        m_stop->setAccessibleName(tr("Close"));
    } else {
        hide();
    }
    emit printFinished(status == print::PrintStatus::Ok);
}

} // namespace qpdf::view

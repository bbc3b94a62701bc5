#ifndef QPDF_PRINT_PAGEPRINTER_H
#define QPDF_PRINT_PAGEPRINTER_H

#include "../engine/engine.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QPrinter;

namespace qpdf::print {

enum class PrintStatus { Ok, Cancelled, Failed };

// Prints pages [first, last] (0-based) of the document, one sheet each:
// every page rasterised at the printer's resolution (up to a limit), fitted
// into the printable area and centred, turned a quarter when its shape and
// the paper's disagree. A page that cannot be rendered leaves its sheet
// blank. `progress(done, total)` is called after each page; answering false
// stops. Runs on any thread: nothing else may use the printer meanwhile.
PrintStatus printPages(const std::shared_ptr<engine::Document> &document, QPrinter *printer, int first, int last,
                       const std::function<bool(int done, int total)> &progress = {},
                       engine::Cookie *cookie = nullptr);

// printPages() on a thread of its own, so that the widget stays responsive.
// Owns the printer; deleting the job cancels it and waits for the thread.
class PrintJob : public QObject
{
    Q_OBJECT

public:
    PrintJob(std::shared_ptr<engine::Document> document, std::unique_ptr<QPrinter> printer, int first, int last,
             QObject *parent = nullptr);
    ~PrintJob() override;

    void start();
    void cancel();
    int pageTotal() const { return m_last - m_first + 1; }

signals:
    void progress(int done, int total);
    void finished(qpdf::print::PrintStatus status);

private:
    std::shared_ptr<engine::Document> m_document;
    std::unique_ptr<QPrinter> m_printer;
    int m_first, m_last;
    engine::Cookie m_cookie;
    std::atomic<bool> m_cancelled{false};
    std::unique_ptr<QThread> m_thread;
};

} // namespace qpdf::print

Q_DECLARE_METATYPE(qpdf::print::PrintStatus)

#endif

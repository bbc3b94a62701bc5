/*
 * Prints a range of pages by rendering each one in horizontal bands and painting the bands onto
 * the printer, so memory holds one band rather than a whole page. PrintJob runs that loop on an
 * engine thread and posts progress and the final status back as queued signals. Its cancel flag
 * stops the loop between pages, and its cookie stops a render in progress.
 */
#include "pageprinter.h"

#include "../view/tuning.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>

namespace qpdf::print {

using namespace qpdf::tuning;

namespace {

// Draws one page into `area` (device pixels of the printer) a band of rows
// at a time, so that a page at print resolution never sits whole in memory.
bool printPage(QPainter &painter, const engine::DisplayList &list, const QRectF &area, double resolution,
               engine::Cookie *cookie)
{
    const QSizeF size = list.pageSize();
    if (size.isEmpty())
        return false;
    const bool pagePortrait = size.height() >= size.width();
    const bool paperPortrait = area.height() >= area.width();
    // A page turns only when its shape and the paper's differ and it is not square. For example,
    // an 800×600 page on a 1000×1400 area is shown as 600×800, so fit = min(1000/600, 1400/800) ≈
    // 1.667, target ≈ 1000×1333, and the page is centred at y ≈ 33.
    const int turns = pagePortrait != paperPortrait && size.width() != size.height() ? 1 : 0;
    const QSizeF shown = turns ? size.transposed() : size;
    const double fit = std::min(area.width() / shown.width(), area.height() / shown.height());
    // Above kPrintMaxDpi the page is rendered at fewer pixels than the device has, and rx and ry
    // stretch each band back onto target.
    const double scale = fit * std::min(1.0, kPrintMaxDpi / resolution);
    const QSize full = engine::deviceSize(size, scale, turns);
    const QSizeF target = shown * fit;
    const QPointF origin(area.left() + (area.width() - target.width()) / 2,
                         area.top() + (area.height() - target.height()) / 2);
    const double rx = target.width() / full.width(), ry = target.height() / full.height();
    for (int y = 0; y < full.height(); y += kPrintBandRows) {
        // The last band holds only the rows left over.
        const int rows = std::min(kPrintBandRows, full.height() - y);
        QImage band;
        if (engine::render(list, scale, turns, QRect(0, y, full.width(), rows), cookie, &band)
            != engine::RenderStatus::Ok)
            return false;
        painter.drawImage(QRectF(origin.x(), origin.y() + y * ry, full.width() * rx, rows * ry), band);
    }
    return true;
}

} // namespace

PrintStatus printPages(const std::shared_ptr<engine::Document> &document, QPrinter *printer, int first, int last,
                       const std::function<bool(int, int)> &progress, engine::Cookie *cookie)
{
    if (!document || !printer)
        return PrintStatus::Failed;
    first = std::max(0, first);
    // An empty document makes last -1, so first > last and nothing prints.
    last = std::min(last, document->pageCount() - 1);
    if (first > last)
        return PrintStatus::Failed;
    QPainter painter;
    if (!painter.begin(printer))
        return PrintStatus::Failed;
    const QRectF area(0, 0, printer->width(), printer->height());
    const double resolution = std::max(1, printer->resolution());
    const int total = last - first + 1;
    for (int page = first; page <= last; ++page) {
        if (page > first && !printer->newPage()) {
            painter.end();
            return PrintStatus::Failed;
        }
        engine::RenderStatus status;
        const std::shared_ptr<engine::DisplayList> list = document->displayList(page, cookie, &status);
        // A failed render is ignored, which leaves that sheet blank, and the loop goes on.
        if (list)
            printPage(painter, *list, area, resolution, cookie);
        if ((cookie && cookie->isCancelled()) || (progress && !progress(page - first + 1, total))) {
            printer->abort();
            painter.end();
            return PrintStatus::Cancelled;
        }
    }
    return painter.end() ? PrintStatus::Ok : PrintStatus::Failed;
}

PrintJob::PrintJob(std::shared_ptr<engine::Document> document, std::unique_ptr<QPrinter> printer, int first,
                   int last, QObject *parent)
    : QObject(parent)
    , m_document(std::move(document))
    , m_printer(std::move(printer))
    , m_first(first)
    , m_last(last)
{
    // PrintStatus crosses threads in the queued finished signal, which needs the type registered.
    qRegisterMetaType<PrintStatus>();
}

PrintJob::~PrintJob()
{
    // The thread's lambda uses this, so the thread is stopped and waited for before the members
    // are destroyed.
    cancel();
    if (m_thread)
        m_thread->wait();
}

void PrintJob::start()
{
    if (m_thread)
        return;
    m_thread = engine::startEngineThread([this] {
        const PrintStatus status = printPages(
            m_document, m_printer.get(), m_first, m_last,
            [this](int done, int total) {
                QMetaObject::invokeMethod(this, [this, done, total] { emit progress(done, total); },
                                          Qt::QueuedConnection);
                // Answering false makes printPages abort the printer and report Cancelled.
                return !m_cancelled.load();
            },
            &m_cookie);
        QMetaObject::invokeMethod(this, [this, status] { emit finished(status); }, Qt::QueuedConnection);
    });
}

void PrintJob::cancel()
{
    m_cancelled = true;
    // The flag stops the loop between pages; the cookie stops a render in progress.
    m_cookie.cancel();
}

} // namespace qpdf::print

/*
 * Prints a range of a document's pages, either by copying them whole into a PDF file or by drawing
 * them in bands. start() picks the path: for a PDF file with copying on, the session writes a PDF
 * of the pages in sheet order and onPdfWritten() saves it. Otherwise, or when that copy fails
 * without being cancelled, startDrawing() asks for page sizes, plan() cuts each page into bands
 * with planSheet(), and requestMore() keeps a few band requests outstanding. write() runs on its
 * own thread and waits on m_wake for each band in order, while onBandDone() fills bands in on the
 * object's thread; m_mutex guards m_bands and m_cancelled between the two. Every outcome reaches
 * finished() through report(), which queues the emission to the object's thread.
 */
#include "printjob.h"

#include "../session/session.h"
#include "../tuning.h"

#include <QPainter>
#include <QPrinter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace qpdf::print {
namespace {

// Bands asked for ahead of the one being written: enough to keep every
// worker busy, few enough to bound the memory they take.
constexpr int kBandsAhead = 3;

} // namespace

// An empty page size or area gives a plan with no bands, which plan() prints as a blank sheet. The
// target uses `fit` alone, while the bands use `scale`, which is smaller once the resolution
// passes tuning::kPrintMaxDpi; drawImage then stretches the fewer pixels over the same target.
SheetPlan planSheet(QSizeF size, const QRectF &area, double resolution)
{
    SheetPlan plan;
    if (size.isEmpty() || area.isEmpty())
        return plan;
    const bool pagePortrait = size.height() >= size.width();
    const bool paperPortrait = area.height() >= area.width();
    // A square page never turns, since the width check rules it out. For example, a 612×792 page
    // on a 792×612 area gets turns = 1, shown = 792×612 and fit = 1.
    plan.turns = pagePortrait != paperPortrait && size.width() != size.height() ? 1 : 0;
    const QSizeF shown = plan.turns ? size.transposed() : size;
    const double fit = std::min(area.width() / shown.width(), area.height() / shown.height());
    plan.scale = fit * std::min(1.0, tuning::kPrintMaxDpi / std::max(1.0, resolution));
    plan.pixels = engine::deviceSize(size, plan.scale, plan.turns);
    const QSizeF target = shown * fit;
    plan.target = QRectF(QPointF(area.left() + (area.width() - target.width()) / 2,
                                 area.top() + (area.height() - target.height()) / 2),
                         target);
    // Bands are kPrintBandRows tall except the last. A page 2.5 bands high gives three bands, the
    // third half as tall.
    for (int y = 0; y < plan.pixels.height(); y += tuning::kPrintBandRows)
        plan.bands.append(QRect(0, y, plan.pixels.width(), std::min(tuning::kPrintBandRows, plan.pixels.height() - y)));
    return plan;
}

bool spanOfPageList(const QString &list, int pageCount, int *first, int *last, QString *withinSpan)
{
    QVector<std::pair<int, int>> ranges;
    for (const QString &item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = item.split(QLatin1Char('-'));
        bool okFrom = false, okTo = false;
        const int from = ends.value(0).trimmed().toInt(&okFrom);
        const int to = ends.size() == 2 ? ends.value(1).trimmed().toInt(&okTo) : from;
        // Any malformed item fails the whole list: a non-number, "a-b-c", a page 0 or a range that
        // runs backwards.
        if (!okFrom || (ends.size() == 2 && !okTo) || ends.size() > 2 || from < 1 || to < from)
            return false;
        // Pages past the end are not there to print.
        if (from <= pageCount)
            ranges.append({from, std::min(to, pageCount)});
    }
    // With 10 pages, "12-15" names nothing there, so the call returns false.
    if (ranges.isEmpty())
        return false;
    // Worked example, "4-5,8" with 10 pages: ranges (4,5),(8,8), *first = 3 and *last = 7.
    std::sort(ranges.begin(), ranges.end());
    *first = ranges.first().first - 1;
    *last = 0;
    for (const auto &range : ranges)
        *last = std::max(*last, range.second - 1);
    withinSpan->clear();
    // `covered` is compared with `from - 1`, so a range that begins right after the pages covered
    // so far keeps the list whole.
    int covered = *first; // pages before this one (0-based) are named
    bool whole = true;
    QStringList relative;
    for (const auto &[from, to] : ranges) {
        // For "4-5,8": the first range gives 3 <= 3, and covered becomes 5. The second gives 7 <=
        // 5, which is false, so the span has a gap.
        whole = whole && from - 1 <= covered;
        covered = std::max(covered, to);
        // Subtracting the 0-based first page gives 1-based numbers within the span: 4-3 = 1, 5-3 =
        // 2 and 8-3 = 5, so the list becomes "1-2,5".
        const int a = from - *first, b = to - *first;
        relative << (a == b ? QString::number(a) : QStringLiteral("%1-%2").arg(a).arg(b));
    }
    if (!whole)
        *withinSpan = relative.join(QLatin1Char(','));
    return true;
}

PrintJob::PrintJob(session::Session *session, session::DocumentId document, std::unique_ptr<QPrinter> printer,
                   int first, int last, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_document(document)
    , m_printer(std::move(printer))
    , m_first(first)
    , m_last(last)
{
    // Registered so that finished(PrintStatus) can travel over queued connections to listeners.
    qRegisterMetaType<PrintStatus>();
}

PrintJob::~PrintJob()
{
    cancel();
    // The writing thread waits for nothing but the bands, which cancel()
    // gives up on: joining it is quick.
    if (m_thread.joinable())
        m_thread.join();
}

void PrintJob::start()
{
    // A job runs once; a second start() does nothing.
    if (m_started)
        return;
    m_started = true;
    if (!m_printer || m_first < 0 || m_first > m_last) {
        report(PrintStatus::Failed);
        return;
    }
    if (m_copyPages && printsToPdfFile()) {
        connect(m_session, &session::Session::pdfWritten, this, &PrintJob::onPdfWritten);
        // The request id lets onPdfWritten() skip answers meant for other requests.
        m_pdfRequest = m_session->requestPdf(m_document, sheetOrder());
        return;
    }
    startDrawing();
}

bool PrintJob::printsToPdfFile() const
{
    return m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty();
}

// The pages as the sheets come out: in the order asked for, each copy in
// turn when collated, each page's copies together when not.
QVector<int> PrintJob::sheetOrder() const
{
    QVector<int> pages;
    for (int page = m_first; page <= m_last; ++page)
        pages.append(page);
    if (m_printer->pageOrder() == QPrinter::LastPageFirst)
        std::reverse(pages.begin(), pages.end());
    // Pages 2..4 with two copies, collated, give 2,3,4,2,3,4; uncollated they give 2,2,3,3,4,4.
    // LastPageFirst reverses the pages before the copies are laid out.
    const int copies = std::clamp(m_printer->copyCount(), 1, tuning::kPrintPdfMaxCopies);
    QVector<int> sheets;
    sheets.reserve(pages.size() * copies);
    if (m_printer->collateCopies()) {
        for (int c = 0; c < copies; ++c)
            sheets += pages;
    } else {
        for (int page : pages)
            for (int c = 0; c < copies; ++c)
                sheets.append(page);
    }
    return sheets;
}

void PrintJob::onPdfWritten(quint64 request, engine::RenderStatus status, const QByteArray &pdf)
{
    if (request != m_pdfRequest)
        return;
    // Cleared so that a later cancel() does not ask the session to cancel a request that is
    // already answered.
    m_pdfRequest = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // cancel() has already reported Cancelled, because no writer thread existed.
        if (m_cancelled)
            return;
    }
    if (status == engine::RenderStatus::Cancelled) {
        report(PrintStatus::Cancelled);
        return;
    }
    if (status != engine::RenderStatus::Ok) {
        // Drawn instead, where a page that cannot be read is said.
        startDrawing();
        return;
    }
    QSaveFile file(m_printer->outputFileName());
    // QSaveFile only replaces the file on commit(), so a failed write leaves any file already
    // there as it was.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size() && file.commit();
    m_copied = written;
    emit progress(pageTotal(), pageTotal());
    report(written ? PrintStatus::Ok : PrintStatus::Failed);
}

void PrintJob::startDrawing()
{
    m_area = QRectF(0, 0, m_printer->width(), m_printer->height());
    m_resolution = std::max(1, m_printer->resolution());
    // -1 marks a size not yet read, so onSizes() counts each page once even if its size arrives
    // twice.
    m_sizes.fill(QSizeF(-1, -1), pageTotal());
    connect(m_session, &session::Session::pageSizesRead, this, &PrintJob::onSizes);
    connect(m_session, &session::Session::printBandDone, this, &PrintJob::onBandDone);
    m_session->requestSizes(m_document, m_first, pageTotal());
}

void PrintJob::cancel()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Cancelling twice reports once.
        if (m_cancelled)
            return;
        m_cancelled = true;
    }
    // Wakes write() if it is waiting for a band, so that it can see m_cancelled and report
    // Cancelled itself.
    m_wake.notify_all();
    if (m_session && m_pdfRequest) {
        m_pdfRequest = 0;
        m_session->cancelPdf();
    }
    if (m_session && m_thread.joinable())
        m_session->cancelPrintBands();
    // Without a writer thread nobody else would report, and a job that never started reports
    // nothing.
    if (!m_thread.joinable() && m_started)
        report(PrintStatus::Cancelled);
}

void PrintJob::onSizes(session::DocumentId document, int first, const QVector<QSizeF> &sizes)
{
    // Sizes that arrive once the bands are planned and the thread runs are ignored.
    if (document != m_document || m_thread.joinable())
        return;
    for (int i = 0; i < sizes.size(); ++i) {
        const int at = first + i - m_first;
        // Skips sizes outside [m_first, m_last] and sizes already known.
        if (at < 0 || at >= m_sizes.size() || m_sizes.at(at).width() >= 0)
            continue;
        m_sizes[at] = sizes.at(i);
        ++m_sizesKnown;
    }
    if (m_sizesKnown == m_sizes.size())
        plan();
}

void PrintJob::plan()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_cancelled)
            return;
        for (int i = 0; i < m_sizes.size(); ++i) {
            const SheetPlan sheet = planSheet(m_sizes.at(i), m_area, m_resolution);
            // A page whose size cannot be read gets a blank sheet.
            if (sheet.bands.isEmpty()) {
                Band blank;
                blank.page = m_first + i;
                blank.done = true;
                m_bands.push_back(blank);
                continue;
            }
            // These ratios map band pixels to device pixels. A 4800-pixel-wide target over 2400
            // pixels gives rx = 2, so a band at row 100 lands 200 device pixels below the target's
            // top.
            const double rx = sheet.target.width() / sheet.pixels.width();
            const double ry = sheet.target.height() / sheet.pixels.height();
            for (const QRect &rect : sheet.bands) {
                Band band;
                band.page = m_first + i;
                band.key.document = m_document;
                band.key.page = band.page;
                band.key.scale = render::TileKey::quantize(sheet.scale);
                band.key.rotation = sheet.turns;
                band.key.rect = rect;
                band.target = QRectF(sheet.target.left() + rect.left() * rx, sheet.target.top() + rect.top() * ry,
                                     rect.width() * rx, rect.height() * ry);
                m_bands.push_back(band);
            }
        }
    }
    m_thread = std::thread([this] { write(); });
    requestMore();
}

void PrintJob::requestMore()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_cancelled)
        return;
    int inFlight = 0;
    // Counts the bands asked for whose answer has not come yet.
    for (int i = 0; i < m_requested; ++i)
        inFlight += m_bands[std::size_t(i)].request != 0 && !m_bands[std::size_t(i)].done;
    while (m_requested < int(m_bands.size()) && inFlight < kBandsAhead) {
        Band &band = m_bands[std::size_t(m_requested++)];
        // Blank sheets are already done and use up no request.
        if (band.done)
            continue;
        band.request = m_session->requestPrintBand(band.key);
        ++inFlight;
    }
}

void PrintJob::onBandDone(quint64 request, engine::RenderStatus status, const QImage &image)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Ids from other requests find no band and are ignored. A failed render leaves `image`
        // null, and write() counts that page as failed.
        auto band = std::find_if(m_bands.begin(), m_bands.end(), [request](const Band &b) { return b.request == request; });
        if (band == m_bands.end())
            return;
        band->done = true;
        if (status == engine::RenderStatus::Ok)
            band->image = image;
    }
    m_wake.notify_all();
    requestMore();
}

// On the job's thread: the bands in order, each as soon as it is drawn.
void PrintJob::write()
{
    QPainter painter;
    if (!painter.begin(m_printer.get())) {
        report(PrintStatus::Failed);
        return;
    }
    // The pages as drawn, not recompressed with losses (blurred letters and
    // files many times bigger).
    painter.setRenderHint(QPainter::LosslessImageRendering);
    const int total = pageTotal();
    int failed = 0;
    bool pageFailed = false;
    for (std::size_t i = 0; i < m_bands.size(); ++i) {
        QImage image;
        QRectF target;
        int page;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate guards against spurious wake-ups; the wait holds for bands answered
            // out of order.
            m_wake.wait(lock, [&] { return m_cancelled || m_bands[i].done; });
            if (m_cancelled) {
                lock.unlock();
                // abort() drops what was sent to the printer before the painter ends.
                m_printer->abort();
                painter.end();
                report(PrintStatus::Cancelled);
                return;
            }
            // Moving the image out frees each band once it is drawn, so the memory held stays
            // around the bands in flight.
            image = std::move(m_bands[i].image);
            m_bands[i].image = QImage();
            target = m_bands[i].target;
            page = m_bands[i].page;
        }
        // A new sheet starts only where the page changes, so every band of a page lands on one
        // sheet.
        if (i > 0 && page != m_bands[i - 1].page) {
            if (!m_printer->newPage()) {
                painter.end();
                report(PrintStatus::Failed);
                return;
            }
        }
        if (image.isNull())
            pageFailed = true;
        else
            painter.drawImage(target, image);
        // Progress is reported per finished page and queued to the object's thread, since signals
        // here would otherwise come from the writer thread.
        const bool lastOfPage = i + 1 == m_bands.size() || m_bands[i + 1].page != page;
        if (lastOfPage) {
            failed += pageFailed;
            pageFailed = false;
            const int done = page - m_first + 1;
            QMetaObject::invokeMethod(this, [this, done, total] { emit progress(done, total); }, Qt::QueuedConnection);
        }
    }
    const bool ended = painter.end();
    // Queued before finished(), so failedPages() already holds the count when listeners hear of
    // the end.
    QMetaObject::invokeMethod(this, [this, failed] { m_failedPages = failed; }, Qt::QueuedConnection);
    report(!ended || failed ? PrintStatus::Failed : PrintStatus::Ok);
}

void PrintJob::report(PrintStatus status)
{
    // Queued, so finished() is always emitted on the object's thread, even when called from
    // write().
    QMetaObject::invokeMethod(this, [this, status] { emit finished(status); }, Qt::QueuedConnection);
}

} // namespace qpdf::print

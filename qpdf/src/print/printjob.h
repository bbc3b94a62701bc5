#ifndef QPDF_PRINT_PRINTJOB_H
#define QPDF_PRINT_PRINTJOB_H

#include "../session/jobs.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QPrinter;

namespace qpdf::session {
class Session;
}

namespace qpdf::print {

enum class PrintStatus { Ok, Cancelled, Failed };

// Where one page goes on its sheet: fitted into the printable area and
// centred, turned a quarter when its shape and the paper's disagree, and
// rendered at the printer's resolution (up to a limit) in bands of rows, so
// that a page at print resolution never sits whole in memory.
struct SheetPlan
{
    int turns = 0;        // quarter turns clockwise
    double scale = 0;     // device pixels per point of the rendered bands
    QSize pixels;         // the whole page at that scale
    QRectF target;        // where the page goes, in printer device pixels
    QVector<QRect> bands; // parts of `pixels`, top to bottom
};
SheetPlan planSheet(QSizeF pagePoints, const QRectF &area, double resolution);

// A list of pages as a print server takes it ("1-3, 7", 1-based, in order,
// not overlapping), for a document of `pageCount` pages: the span of pages
// to send, [*first, *last] (0-based), and the list again counted from that
// span's first page ("1-3,7" from page 1 on; "4-5,8" becomes "1-2,5"), empty
// when the span is all it names. False when it names no page there is.
bool spanOfPageList(const QString &list, int pageCount, int *first, int *last, QString *withinSpan);

// Prints pages [first, last] (0-based) of a document, one sheet each.
//
// Printing to a PDF file copies the pages as they are into the file (made
// by the session's engine, in memory): vectors stay vectors and text stays
// text, the copies and page order asked for are honoured, and the pages keep
// their own size. Where that cannot be done (another printer, a document
// too big to send whole, a page that cannot be copied), the pages are drawn
// by the session's workers at the printer's resolution (up to a limit) and
// a thread of the job's own writes them to the printer without lossy
// compression, so that the widget stays responsive. Owns the printer;
// deleting the job cancels it.
class PrintJob : public QObject
{
    Q_OBJECT

public:
    PrintJob(session::Session *session, session::DocumentId document, std::unique_ptr<QPrinter> printer, int first,
             int last, QObject *parent = nullptr);
    ~PrintJob() override;

    void start();
    void cancel();
    // Whether a print to a PDF file may copy the pages (the default); off,
    // every printer gets drawn pages.
    void setCopyPages(bool copy) { m_copyPages = copy; }
    // Whether the pages went out as copies rather than drawn; once finished.
    bool copiedPages() const { return m_copied; }
    int pageTotal() const { return m_last - m_first + 1; }
    // Pages that could not be drawn (their sheets are left blank).
    int failedPages() const { return m_failedPages; }

signals:
    void progress(int done, int total);
    void finished(qpdf::print::PrintStatus status);

private:
    struct Band
    {
        int page = -1;
        render::TileKey key;
        QRectF target;
        quint64 request = 0;
        bool done = false;
        QImage image; // null when it could not be drawn
    };

    bool printsToPdfFile() const;
    QVector<int> sheetOrder() const;
    void onPdfWritten(quint64 request, engine::RenderStatus status, const QByteArray &pdf);
    void startDrawing();
    void onSizes(session::DocumentId document, int first, const QVector<QSizeF> &sizes);
    void plan();
    void requestMore();
    void onBandDone(quint64 request, engine::RenderStatus status, const QImage &image);
    void write();
    void report(PrintStatus status);

    QPointer<session::Session> m_session;
    session::DocumentId m_document;
    std::unique_ptr<QPrinter> m_printer;
    int m_first, m_last;
    QVector<QSizeF> m_sizes; // of pages [m_first, m_last], as they are read
    int m_sizesKnown = 0;
    QRectF m_area;
    double m_resolution = 1;
    int m_requested = 0; // bands asked for so far
    int m_failedPages = 0;
    bool m_started = false;
    bool m_copyPages = true;
    bool m_copied = false;
    quint64 m_pdfRequest = 0;

    // Shared with the writing thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Band> m_bands;
    bool m_cancelled = false;
    std::thread m_thread;
};

} // namespace qpdf::print

Q_DECLARE_METATYPE(qpdf::print::PrintStatus)

#endif

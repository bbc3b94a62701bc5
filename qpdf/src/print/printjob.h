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

// Prints pages [first, last] (0-based) of a document, one sheet each. The
// pages are drawn by the session's workers; a thread of the job's own
// writes them to the printer, so that the widget stays responsive. Owns the
// printer; deleting the job cancels it.
class PrintJob : public QObject
{
    Q_OBJECT

public:
    PrintJob(session::Session *session, session::DocumentId document, std::unique_ptr<QPrinter> printer, int first,
             int last, QObject *parent = nullptr);
    ~PrintJob() override;

    void start();
    void cancel();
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

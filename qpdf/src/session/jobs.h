#ifndef QPDF_SESSION_JOBS_H
#define QPDF_SESSION_JOBS_H

// The work the engine does for the widget, as typed jobs, and what each job
// answers. Every job names the document it is for; every result carries the
// job it answers, so that an answer to an old question is recognised and
// dropped.

#include "../engine/engine.h"
#include "../engine/text.h"
#include "../platform/process.h"
#include "../render/tilekey.h"
#include "../text/pagetext.h"

class QImage;
#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <memory>

namespace qpdf::session {

// Unique across all widgets of the process; 0 is no document.
using DocumentId = quint64;

// Who asked for page images; lower numbers are served first.
enum Client { ViewClient = 0, PresentationClient = 1, ThumbnailClient = 2, PreviewClient = 3 };
// Text jobs read ahead of need (a long copy) rather than for what is shown.
constexpr int kReadAhead = -1;

enum class JobKind {
    Open,      // open a file (or a new version of one)
    Unlock,    // try a password on a locked document
    Record,    // record a page ahead of its first image
    Sizes,     // the sizes of a run of pages
    Tile,      // an image of (part of) a page
    Text,      // a page's text
    Search,    // a query's matches on one page
    Links,     // a page's links
    Outline,   // the document's outline
    Labels,    // the document's page labels
    PrintBand, // rows of a page at printing resolution
    WritePdf,  // pages copied into a new PDF document, for printing to a file
    Properties, // the document's metadata, protection, fonts and attachments
    Comments,  // a page's annotation comments
};

// What opening a document found.
struct OpenInfo
{
    engine::OpenError error = engine::OpenError::None;
    int pageCount = 0;          // 0 while locked; Sizes: the count as known when they were read
    bool pagesCounted = false;  // pageCount is final (see engine::Document::pageCount())
    bool pagesCut = false;      // ... and a bound cut the page tree short (engine::Document::pagesCut())
    // Sizes, Outline, Labels: reading the page tree stopped for time with
    // more to read; asking again reads on (engine::Document::pagesPaused()).
    bool pagesPending = false;
    bool needsPassword = false; // locked: nothing of its pages is read before unlock
    bool repaired = false;      // the file had to be repaired to open
    QSizeF firstPageSize;       // empty when unknown
};

// Why a password did not unlock a document.
enum class UnlockError { None, WrongPassword, Damaged };

struct Job
{
    quint64 id = 0;
    JobKind kind = JobKind::Tile;
    DocumentId document = 0;
    int page = -1;   // the page the job is about; Sizes: the first of its run
    int count = 0;   // Sizes: pages in the run; Search: the first match to send (0 for the first);
                     // Open: milliseconds of processor time the document's page tree was read for
                     // elsewhere (in helpers before this one)
    int client = ViewClient; // Tile: who asked; Text, Sizes, Search: kReadAhead for a pass ahead of need
    bool urgent = false; // needed on screen now: nothing else starts meanwhile
    bool spread = false; // set as it starts: it has the machine to itself, and may use more than one thread
    // Record: for a worker that does not hold the page yet, so that two can
    // draw its images side by side (the first page, while the document opens)
    bool beside = false;
    render::TileKey key; // Tile and PrintBand: which image
    QString path;     // Open
    QString password; // Open (a new version of an unlocked document) and Unlock
    text::SearchQuery query; // Search
    quint64 search = 0;      // Search: the search it belongs to
    int order = 0;           // Search: pages from the start page on
    int attempt = 0;         // tries so far that lost their worker (a helper died)
    int silentLosses = 0;    // tries whose helper never answered and was ended, or never started
    QVector<int> pages;      // WritePdf: the pages, in the order they go (a page may recur)
    // Open: the file, already open for reading; the engine reads only this.
    std::shared_ptr<platform::UniqueHandle> file;
};

struct Result
{
    quint64 job = 0;
    JobKind kind = JobKind::Tile;
    DocumentId document = 0;
    int page = -1;
    int client = ViewClient;
    engine::RenderStatus status = engine::RenderStatus::Ok;
    bool lost = false; // whatever ran the job went away (a helper died)
    bool notStarted = false; // ... or never came: no helper could be started for it
    bool recorded = false; // the job recorded its page (rather than finding it recorded)
    quint64 recordingBytes = 0; // what the recordings of whatever ran the job take now
    int worker = -1; // which of the session's workers ran it

    render::TileKey key; // Tile, PrintBand
    // The image, on the widget's side; a helper draws into memory the widget
    // gave it and never makes one.
    std::shared_ptr<const QImage> image;
    OpenInfo open;                 // Open, Unlock
    UnlockError unlock = UnlockError::None;
    QVector<QSizeF> sizes;         // Sizes, from `page` on
    std::shared_ptr<const engine::TextPage> text; // Text
    // Search: at most tuning::kMaxMatchesPerPage matches, from the one the
    // job asked for on, and how many the page has in all.
    QVector<text::TextMatch> matches;
    int matchTotal = 0;
    int firstMatch = 0;
    quint64 search = 0;
    int order = 0;
    QVector<engine::Link> links; // Links
    engine::Outline outline;     // Outline
    std::vector<engine::PageLabelRange> labels; // Labels
    QByteArray bytes;            // WritePdf: the new document
    std::shared_ptr<const engine::DocumentProperties> properties; // Properties
    QVector<engine::Comment> comments; // Comments
};

// The answer to `job` that says `status` and nothing more: which job, and
// what the widget knows it by.
inline Result answerTo(const Job &job, engine::RenderStatus status = engine::RenderStatus::Ok)
{
    Result r;
    r.job = job.id;
    r.kind = job.kind;
    r.document = job.document;
    r.page = job.page;
    r.client = job.client;
    r.key = job.key;
    r.search = job.search;
    r.order = job.order;
    if (job.kind == JobKind::Search)
        r.firstMatch = job.count;
    r.status = status;
    if (job.kind == JobKind::Open && status == engine::RenderStatus::TimedOut)
        r.open.error = engine::OpenError::TimedOut;
    return r;
}

} // namespace qpdf::session

Q_DECLARE_METATYPE(qpdf::session::OpenInfo)
Q_DECLARE_METATYPE(qpdf::session::UnlockError)
Q_DECLARE_METATYPE(qpdf::render::TileKey)
Q_DECLARE_METATYPE(qpdf::engine::RenderStatus)
Q_DECLARE_METATYPE(std::shared_ptr<const qpdf::engine::TextPage>)
Q_DECLARE_METATYPE(qpdf::engine::DocumentProperties)

#endif

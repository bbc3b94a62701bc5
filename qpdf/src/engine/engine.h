#ifndef QPDF_ENGINE_H
#define QPDF_ENGINE_H

// The PDF engine behind the widget. This header speaks Qt only; everything
// engine-specific stays in the .cpp files of this folder.
//
// Page geometry (sizes, link areas, text positions) is given in page points:
// the page's top-left corner at 0,0, y growing downwards, the page's own
// /Rotate applied and the view's rotation not.

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>

#include "comments.h"
#include "pagelabels.h"
#include "properties.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The engine's own types, named but not defined here.
struct fz_context;
struct fz_display_list;
struct pdf_document;
struct pdf_obj;

namespace qpdf::platform {
enum class FileError;
}

namespace qpdf::engine {

// Why an open failed. loadFile() answers only true or false; the view keeps
// the reason to tell the user.
enum class OpenError {
    None,
    NotFound,
    PermissionDenied,
    NotAFile,
    SymlinkLoop, // the name leads round a circle of symbolic links
    NotPdf,
    Damaged,
    NoPages,
    OutOfMemory,
    TimedOut, // reading it took longer than a document may
    NameTooLong,
    TooManyOpenFiles,
    Busy,      // held exclusively by another program
    NoDevice,  // a device file whose device is not there
    TooLarge,  // more than the system can read
    ReadFailed, // the system could not read it (an I/O error, say)
};

// The short reason shown to the user, e.g. "not a PDF".
QString describe(OpenError error);
// Why a file that could not be opened for reading cannot be shown.
OpenError openErrorOf(platform::FileError error);

enum class RenderStatus {
    Ok,
    Cancelled,
    Failed,
    OutOfMemory,
    TimedOut, // stopped by the caller for taking too long
};

// Lets another thread stop a running render or text extraction.
class Cookie
{
public:
    Cookie();
    // A cookie kept in `memory` (at least kSharedBytes, suitably aligned),
    // which may be shared with another process: writing a nonzero int at
    // its start stops the work.
    explicit Cookie(void *memory);
    static constexpr std::size_t kSharedBytes = 64;
    ~Cookie();
    Cookie(const Cookie &) = delete;
    Cookie &operator=(const Cookie &) = delete;

    void cancel();
    bool isCancelled() const;
    void *engineCookie(); // for the engine's own use

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class Document;
struct TextPage;
class PageWalker;
class PageIndex;

// One entry of a document's outline (its table of contents).
struct OutlineItem
{
    QString title;
    int page = -1;  // -1: the entry leads nowhere in this document
    QPointF point;  // the destination in page points; a coordinate the document leaves open is NaN
    bool open = false; // the document wants the entry shown expanded
    QVector<OutlineItem> children;
};
using Outline = QVector<OutlineItem>;

// A link on a page. Internal links carry their destination, external ones
// the address exactly as the document gives it: what to do with it is the
// viewer's decision.
struct Link
{
    QRectF rect;                         // the active area, page points
    int page = -1;                       // internal: 0-based destination page
    QPointF point{qQNaN(), qQNaN()};     // internal: destination in that page's points; NaN = unspecified
    QString uri;                         // external: the address, e.g. "https://…", "file:…"
    bool isInternal() const { return page >= 0; }
};

class PdfOutput;

// A page recorded once, to be rasterised any number of times from any thread.
class DisplayList
{
public:
    ~DisplayList();
    DisplayList(const DisplayList &) = delete;
    DisplayList &operator=(const DisplayList &) = delete;

    int pageIndex() const { return m_page; }
    // The page's size in points, with the page's own rotation applied.
    QSizeF pageSize() const { return m_size; }
    // What the recording holds in memory, in bytes (an estimate).
    std::size_t byteSize() const { return m_bytes; }

private:
    friend class Document;
    friend RenderStatus render(const DisplayList &, double, int, const QRect &, Cookie *, unsigned char *,
                               qsizetype);
    friend RenderStatus extractText(const DisplayList &, Cookie *, TextPage *);
    DisplayList() = default;

    std::shared_ptr<const Document> m_document; // keeps the resources alive
    fz_display_list *m_list = nullptr;
    int m_page = -1;
    QSizeF m_size;
    double m_originX = 0, m_originY = 0; // top-left of the page bounds
    std::size_t m_bytes = 0;
};

// An open PDF document. Every method may be called from any thread; access
// to the engine's document is serialised by one lock inside.
class Document : public std::enable_shared_from_this<Document>
{
public:
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // Opens the file at `path` (see platform::openForReading()).
    // `walkedSeconds`: processor time the document's page tree has been read
    // for already, in other processes that opened it before (and may have
    // been ended for it); it comes off the time the tree is read for in all,
    // so that a document opened again does not start afresh.
    static std::shared_ptr<Document> open(const QString &path, OpenError *error, double walkedSeconds = 0);
    // Opens the file behind an open handle (a file descriptor on POSIX, a
    // HANDLE on Windows), which the document takes. Nothing but that handle
    // is read: the engine never opens a file by name.
    static std::shared_ptr<Document> openHandle(std::intptr_t handle, OpenError *error, double walkedSeconds = 0);
    static std::shared_ptr<Document> openMemory(const QByteArray &data, OpenError *error, double walkedSeconds = 0);

    // How many pages the document has; 0 while it is locked. The page tree
    // is read as far as pages are asked for: until it is read to its end,
    // this is what the tree claims (within limits, and never fewer than
    // found so far); then it is the pages the tree really lists, whatever
    // it claims. pageSizes() reads on, and is how a reader learns the count
    // has changed.
    int pageCount() const { return m_pageCount.load(std::memory_order_acquire); }
    // Whether the page tree has been read to its end: pageCount() is final.
    bool pagesCounted() const { return m_pagesCounted.load(std::memory_order_acquire); }
    // Once counted: a bound cut the page tree short (more pages than are
    // ever read, nodes nested too deep or listed twice, or the whole walk's
    // processor time spent), so the document may have pages not counted.
    bool pagesCut() const { return m_pagesCut.load(std::memory_order_acquire); }
    // Reading the page tree stopped for the time one step may hold the
    // document, with more to read: asking for pages again reads on. Until
    // then, the outline and labels (numbered by the pages found) answer empty.
    bool pagesPaused() const { return m_pagesPaused.load(std::memory_order_acquire); }

    // A document that needs a user password opens locked: nothing of its
    // pages can be read until authenticate() has been given the password.
    // Documents protected by an owner password only open unlocked.
    bool needsPassword() const;
    // Tries the password; on success the document is unlocked and its pages
    // are counted. Answers whether the document is now unlocked; when the
    // password was right but the pages could not be counted, *error says why
    // (it is None for a wrong password).
    bool authenticate(const QString &password, OpenError *error);
    // Whether the engine had to rebuild the file's cross-reference table to
    // open it (a damaged or half-written file).
    bool wasRepaired() const;

    // Sizes in points (page rotation applied) of pages [first, first + count),
    // as found when the page tree was read that far: no page is loaded. A
    // page whose size cannot be read answers an empty size; the answer ends
    // early where the document does.
    QVector<QSizeF> pageSizes(int first, int count) const;

    // The links of a page, in the order the page lists them. Loads the page
    // (not its content); empty when it has none or cannot be read.
    QVector<Link> links(int page) const;
    // The comments of a page's annotations and the replies to them, in the
    // order the page lists them (comments.h). Loads the page, not its content.
    QVector<Comment> comments(int page) const;

    // Records a page. Null when the page cannot be loaded or recording was
    // cancelled; *status says which.
    std::shared_ptr<DisplayList> displayList(int page, Cookie *cookie, RenderStatus *status) const;

    // The outline, empty when the document has none or it cannot be read.
    // Holds the document lock while reading: call it off the GUI thread.
    Outline outline() const;

    // The page label ranges (pagelabels.h), sorted by first page, every one
    // on a page of the document; empty when the document gives no labels or
    // they cannot be read. Holds the document lock while reading (4 seconds
    // at most, on a hostile file): call it off the GUI thread.
    std::vector<PageLabelRange> pageLabels() const;

    // The document's metadata, protection, fonts and attachments (see
    // properties.h), within the bounds of tuning.h. Walks the pages found so
    // far and the attachments' name tree, for tuning::kPropertiesWalkSeconds
    // of processor time at most: call it off the GUI thread.
    DocumentProperties properties() const;

private:
    Document() = default;
    static std::shared_ptr<Document> finishOpen(pdf_document *doc, OpenError *error, double walkedSeconds);

    friend class DisplayList;
    friend class PdfOutput;
    bool countPagesLocked(OpenError *error);
    // Reads the page tree on until `pages` pages are found (and some way
    // beyond, so that reading on is not done page by page) or it ends, and
    // keeps the page count, the engine's index and the checks in step.
    // Answers whether that many pages exist.
    bool findPagesLocked(fz_context *ctx, int pages) const;
    bool findAllPagesLocked(fz_context *ctx) const;
    // Whether the engine may load the page: its resources nest within what the
    // engine walks safely. Checked once per page, when its annotations are
    // also cut to what the engine is given (resources_p.h).
    bool pageLoadableLocked(fz_context *ctx, int page) const;
    // Drops the parsed objects nothing holds and starts counting again.
    void dropParsedObjectsLocked(fz_context *ctx, bool giveBack) const;

    mutable std::mutex m_lock;
    pdf_document *m_doc = nullptr;
    mutable std::atomic<int> m_pageCount{0}; // written with m_lock held
    mutable std::atomic<bool> m_pagesCounted{false}; // written with m_lock held
    mutable std::atomic<bool> m_pagesCut{false};     // written with m_lock held
    mutable std::atomic<bool> m_pagesPaused{false};  // written with m_lock held
    bool m_locked = false;   // guarded by m_lock
    mutable bool m_repaired = false; // guarded by m_lock
    mutable std::unique_ptr<PageWalker> m_pages; // guarded by m_lock: the pages found, and how to find more
    double m_walkedBefore = 0; // the page tree's processor time spent before this process opened it
    mutable std::unique_ptr<PageIndex> m_index;  // guarded by m_lock
    std::vector<pdf_obj *> m_keptObjects; // guarded by m_lock: engine objects edited in memory
    mutable std::vector<pdf_obj *> m_editedPages;     // guarded by m_lock: as m_keptObjects
    mutable std::vector<signed char> m_pageChecks; // guarded by m_lock: 0 unknown, 1 loadable, -1 not
    mutable int m_recordingsSinceDrop = 0; // guarded by m_lock
    mutable std::size_t m_heapAfterDrop = 0; // guarded by m_lock
    std::unique_ptr<QByteArray> m_keepAlive; // the bytes of a document opened from memory
};

// Rasterises the part `deviceRect` of the page, at `scale` device pixels per
// point, turned clockwise by `quarterTurns` × 90°, into `*image` (RGB32,
// white background). Device coordinates have the page's top-left at 0,0.
RenderStatus render(const DisplayList &list, double scale, int quarterTurns, const QRect &deviceRect,
                    Cookie *cookie, QImage *image);
// The same into memory the caller provides: deviceRect.height() rows of
// `stride` bytes, 32 bits a pixel in the layout of QImage::Format_RGB32.
RenderStatus render(const DisplayList &list, double scale, int quarterTurns, const QRect &deviceRect,
                    Cookie *cookie, unsigned char *pixels, qsizetype stride);

// The page's size in device pixels at that scale and view rotation.
QSize deviceSize(QSizeF pagePoints, double scale, int quarterTurns);

// Gives the memory that the engine and the threads using it have freed back
// to the system. It takes tens of milliseconds and locks every thread's
// allocator in turn, the GUI thread's too: for moments without work.
void releaseFreeMemory();

// For a process that is one of this many drawing the same documents: the
// memory the engine keeps between pages (its cache of fonts and decoded
// images, the objects it has parsed) is divided among them. Takes effect
// only before the engine is first used.
void shareMemory(int among);

// Bytes the engine has allocated and not yet freed, process-wide.
std::size_t engineHeapBytes();
// How often the engine has been entered on the application's GUI thread,
// which must never happen: the widget only ever asks its session, whose
// workers do the engine's work. Kept for the tests that check it.
int engineCallsOnGuiThread();


} // namespace qpdf::engine

#endif

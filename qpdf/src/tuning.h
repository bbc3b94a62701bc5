#ifndef QPDF_TUNING_H
#define QPDF_TUNING_H

// The widget's tuning constants, in one place: budgets, limits and delays,
// each with its reason. Code elsewhere names these, and keeps no copy.

#include <chrono>
#include <cstddef>

namespace qpdf::tuning {

// A page whose size is missing or unusable is US Letter, in points, as the
// engine takes it: the size pages are laid out at before theirs are known.
struct PagePoints
{
    double width;
    double height;
};
constexpr PagePoints kDefaultPagePoints{612.0, 792.0};

// Layout, in logical pixels.
constexpr int kPageGap = 8;
constexpr int kPageMargin = 8;

// Zoom: 1.0 is a page's physical size at the screen's logical DPI.
constexpr double kMinZoom = 0.10;
constexpr double kMaxZoom = 64.0;
constexpr double kZoomStep = 1.25; // one key press or one wheel notch

// Scrolling, in logical pixels.
constexpr int kLineStep = 48;
constexpr int kPageOverlap = 40; // what stays visible after Page Down
// A selection drag held at or past the view's top or bottom edge scrolls
// this often, by the least step at the edge and one more pixel for every
// few pixels further out, up to the largest.
constexpr int kAutoScrollIntervalMs = 20;
constexpr int kAutoScrollMinStep = 4;
constexpr int kAutoScrollDistancePerStep = 2;
constexpr int kAutoScrollMaxStep = 120;

// Pages up to this many device pixels are rendered whole; larger ones in
// tiles of about kTileSize² pixels, so that only what is in sight or near it
// is rendered and kept. Pages up to kBandMaxWidth wide (reading at fit width
// or near it) are cut into bands of their full width: only the rows in sight
// are rendered, and a band costs less than the squares covering the same
// rows. Wider pages (a deep zoom) are cut into squares.
constexpr long long kWholePageMaxPixels = 1ll << 20;
constexpr int kTileSize = 512;
constexpr int kBandMaxWidth = 4096;
constexpr int kBandMinHeight = 64;
// The longest side, in device pixels, that a page is ever rendered at. A page
// claiming to be larger (up to 14,400 inches) is rendered at the scale that
// fits and stretched; beyond this the engine's coordinates lose precision.
constexpr int kMaxRasterSide = 1 << 18;

// Processor time one job of the engine (opening, recording or rendering a
// page, reading its text) may take before it is stopped; a page is then
// offered for another try.
constexpr double kRenderTimeLimitSeconds = 4.0;

// Opening a file waits this long for its answer before the window goes on
// without it (the document then shows once it is ready).
constexpr int kOpenWaitMs = 500;
// ... and at most this much longer while the engine's helpers are starting.
constexpr int kEngineStartWaitMs = 5000;

// A helper process's caps: address space (the engine's own heap is capped
// below it; this catches what allocates around the engine), and processor
// time over its whole life, a backstop behind the per-job limit.
constexpr std::size_t kHelperAddressSpace = std::size_t(2) << 30;
constexpr long kHelperProcessorSeconds = 3600;

// An image of at least this many pixels that has the machine to itself is
// drawn by two threads of its helper, each a half.
constexpr long long kSplitImageMinPixels = 1 << 17;

// Threads doing the engine's work: 0 is one per core.
constexpr int kEngineWorkers = 0;
// The stack of every thread that calls into the engine (reserved; memory is
// only used as deep as the engine goes). What the engine still does
// recursively on a file's structure is bounded: content nesting by its own
// exception stack (a chain of forms or patterns stops after about 160 KB of
// stack), the page tree, outline and name trees by walks of our own, a
// page's resources by the engine's resource depth limit (160 KB). 8 MB
// leaves a wide margin, and is what Linux gives by default; elsewhere the
// default is smaller (1 MB on Windows).
constexpr std::size_t kEngineStackBytes = std::size_t(8) << 20;

// Live reload waits for the file to be quiet this long before reading it, and
// accepts a file that only opens after repair once it has been quiet this long.
constexpr int kReloadQuietMs = 250;
constexpr int kReloadSettleMs = 1500;

// Memory for rendered images and page recordings together. The engine's
// resource cache (fonts, decoded images) has its own limit in the engine.
constexpr std::size_t kMemoryBudget = 48u << 20;
// Page recordings take this part of it, thumbnails this part (about fifty of
// them), and the view's images the rest.
constexpr std::size_t kDisplayListBudget = 16u << 20;
constexpr std::size_t kThumbnailBudget = 4u << 20;
constexpr std::size_t kImageBudget = kMemoryBudget - kDisplayListBudget - kThumbnailBudget;

// The side panel, in logical pixels.
constexpr int kSidePanelWidth = 220;
// Opened for the first time before the outline is read, the panel waits
// this long at most for it (showing nothing) before it shows its tabs.
constexpr int kSidePanelHoldMs = 400;
constexpr int kThumbnailWidth = 120;   // a portrait page's thumbnail
constexpr int kThumbnailSpacing = 10;  // around each thumbnail and its number
// The section being read is the one whose heading is above this line, as a
// fraction of the view's height from its top.
constexpr double kReadingLine = 0.25;

// Printing: pages are rasterised at the printer's resolution up to this
// many dots per inch (beyond it paper shows no difference, only memory
// and time grow), a band of rows at a time.
constexpr int kPrintMaxDpi = 600;
constexpr int kPrintBandRows = 512;
// Printing to a PDF file copies the pages as they are, into a document made
// in memory and sent whole from the engine: at most this big (beyond it, the
// pages are printed as images, band by band).
constexpr std::size_t kPrintPdfMaxBytes = 48u << 20;
// Copies of the pages a print to a PDF file writes, at most.
constexpr int kPrintPdfMaxCopies = 64;

// Controls over the pages. The page indicator shows while the view moves and
// fades out after a moment of stillness; the control strip shows when the
// pointer comes this close to the widget's bottom edge.
constexpr int kIndicatorHoldMs = 1000;
constexpr int kIndicatorFadeMs = 300;
constexpr int kStripRevealDistance = 48;
constexpr int kStripHideDelayMs = 1500;
// The pointer over a presentation hides when still for this long.
constexpr int kPresentationPointerHideMs = 2000;

// Text of pages, read for search and selection and kept for the next query,
// the pointer and painting; least recently used goes first. A page of dense
// text needs some 100 KiB.
constexpr std::size_t kTextCacheBudget = 8u << 20;
// A copy of at most this many characters whose text is at hand is made at
// once (a few milliseconds); a longer one is made off the GUI thread.
constexpr int kCopyAtOnceChars = 100000;
// Typing in the find field searches once the keys pause this long.
constexpr int kFindDebounceMs = 150;

// --- What find holds, whatever the document ---
// Every match is counted, but only some are kept: a page of a million
// glyphs has a million matches of one letter, and a match with its box takes
// about 100 bytes here. The others are read again from the page's text when
// the reader steps to them.
//
// Matches of one page that a search job sends, at most, counting the others
// (about 50 bytes each on the wire: 50 KB an answer). A page of dense text
// has a few thousand characters, so an honest query rarely comes near it;
// the window refuses an answer with more.
constexpr int kMaxMatchesPerPage = 1000;
// Matches the window keeps at once (about 1 MB), with their boxes: those of
// the current match's page and of the pages nearest the view are kept, the
// farthest dropped first.
constexpr int kFindHeldMatches = 10000;
// Past this many matches the counter says "10,000+": a larger number tells
// the reader nothing more, and stepping through them is not what find is for.
constexpr int kFindCountShown = 10000;
// Pages whose dropped matches are read again at once, at most, for the
// highlights of the pages in sight.
constexpr int kFindRereadsAtOnce = 4;

// Links are read for the pages on screen once the view has rested this long.
constexpr int kLinkReadDelayMs = 150;
// A link's preview shows once the pointer has rested on it this long: long
// enough that passing over a link on the way elsewhere draws nothing.
constexpr int kLinkPreviewRestMs = 400;
// Its size, as parts of the widget's width and height, and its least side
// in logical pixels; the text given to screen readers is cut at this length.
constexpr double kLinkPreviewWidth = 0.40;
constexpr double kLinkPreviewHeight = 0.30;
constexpr int kLinkPreviewMinSide = 48;
constexpr int kLinkPreviewTextChars = 2000;
// Comments are read for the pages on screen once the view has rested this
// long (and behind every image: the first screen never waits for them). A
// comment's popup is this wide at most; a comment jumped to from the list
// is marked this long.
constexpr int kCommentReadDelayMs = 300;
constexpr int kCommentPopupWidth = 360;
constexpr int kCommentMarkMs = 1500;

// How far back the view's jump history goes.
constexpr int kJumpHistoryLimit = 256;

// --- The render workers and their watchdog ---
// Render worker threads at most, however many cores there are.
constexpr int kMaxWorkers = 8;
// How often the watchdog looks at running work (only while there is some).
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(100);
// The workers are held to one while the window is being built, until the
// view first paints or this long after: a window built on a busy machine
// paints well within it, and one that is never painted (started minimized)
// then gets all of them for find, thumbnails and printing.
constexpr auto kFirstPaintHold = std::chrono::milliseconds(1500);
// Page sizes wait for the view's first screen at most this long: a
// document nobody looks at still gets its sizes.
constexpr auto kSizesHoldLimit = std::chrono::milliseconds(1500);
// Freed memory goes back to the system after this long without work.
constexpr auto kIdleBeforeRelease = std::chrono::milliseconds(750);
// A worker that has not come back this long after its job was stopped for
// taking too long is given up.
constexpr auto kStuckGrace = std::chrono::milliseconds(1000);
// A job waiting this many times its processor-time limit (behind a lock
// that a stuck job holds, say) counts as taking too long too.
constexpr double kWallLimitFactor = 3.0;
// ... and one that used less than this share of a core all that time is not
// working at all (stopped, or blocked): a busy machine gives a working one
// far more.
constexpr double kIdleShare = 0.02;
// A job whose helper was ended that often for not working, or could not be
// started, is given up.
constexpr int kMaxSilentLosses = 3;
// Closing waits this long for the workers before giving them up.
constexpr auto kShutdownGrace = std::chrono::milliseconds(400);
// Workers given up and replaced, at most; past this the pool shrinks.
constexpr int kMaxReplacements = 16;

// --- Helper processes ---
// How long a new helper may take to say it is ready.
constexpr int kReadyTimeoutMs = 5000;
// What a helper may say of its lockdown beside its flags, in characters.
constexpr int kMaxLockdownNotes = 2000;
// A helper between jobs reads what it is sent at once; one that has not
// taken a message in this long is stuck, or no longer ours, and is replaced.
// Nothing but the helper's own worker thread ever waits for that.
constexpr int kHelperReadTimeoutMs = 3000;
// Once a frame from a helper has begun, all of it must arrive within this
// long (the largest frame takes a fraction of a second on a loaded machine).
constexpr int kFrameTimeoutMs = 10000;
// A helper that uses this much processor time between two jobs (it has
// nothing to do then but read its channel) is spinning on a document's
// behalf, and is replaced; the watchdog looks this often.
constexpr double kIdleHelperCpuSeconds = 2.0;
constexpr auto kIdleWatchPeriod = std::chrono::milliseconds(2000);
// How often a worker waiting for its helper looks whether the job was stopped.
constexpr int kStopPollMs = 10;
// Image memory kept for reuse, on both sides of the channel (the widget's
// image pool and the engine's image buffers in a helper): first writes to
// fresh memory fault page by page, which costs as much as drawing a simple
// page. Enough for a screenful of tiles or a page at 150 dpi; bounded so that
// the memory given back when images are evicted really goes.
constexpr std::size_t kKeptImageBytes = 24u << 20;
// An image takes kept memory up to this much larger than it needs.
constexpr double kImageSlack = 1.25;

// --- The engine's memory, in each helper ---
// Past this much engine memory, allocations fail: the engine then empties
// its caches, and if that is not enough the page at hand fails to display
// instead of a hostile file taking the whole machine. Below the helper's
// address space cap (kHelperAddressSpace), which catches the rest.
constexpr long long kEngineHeapLimit = 1ll << 30;
// The engine's cache for fonts, decoded images and other resources shared
// by all pages.
constexpr std::size_t kEngineStoreBytes = 32u << 20;

// --- What the session asks of the engine at once ---
// Page sizes are read in runs, so that what is in sight can get in between.
constexpr int kSizesRun = 64;
// Jobs of a stream (a search, reading text ahead) in the queue at once.
constexpr int kStreamWindow = 4;
// Pages whose text is asked for by painting and the pointer, at most.
constexpr int kMaxTextAsked = 64;

// --- What the engine gives at most ---
// The engine holds to these, and the widget refuses an answer from a helper
// that goes past them before it allocates anything for it: a helper is the
// process a hostile file may take over, and one constant serves both sides.
//
// More pages than any real document has; a page tree listing more (a few
// bytes each in a compressed object stream) shows this many.
constexpr int kMaxPages = 1 << 20;
// Entries of an outline read at most, and how deep they nest (deeper entries
// are hung under the last level kept): a crafted outline must not make the
// panel's tree (built recursively) exhaust the stack or the memory.
constexpr int kMaxOutlineItems = 100000;
constexpr int kMaxOutlineDepth = 32;
// Deeper page tree nodes are not followed: the engine gives up looking up
// inherited page attributes (MediaBox, Resources, ...) after this many
// parents, so pages below could not be shown anyway.
constexpr int kMaxPageTreeDepth = 100;
// Walks of a document's structure of our own (page tree, outline, name
// trees, labels) stop after this much processor time with what they found,
// as the watchdog stops a page after kRenderTimeLimitSeconds: no walk holds
// the document for longer. The page tree is read on afterwards, a step of
// this length at a time.
constexpr std::chrono::seconds kStructureWalkLimit{4};
// The page tree is read for this much processor time in all, its steps
// together, and the pages found then are all there are. A million pages
// take about two seconds: only a tree made to waste time reaches this.
constexpr std::chrono::seconds kPageTreeTotalLimit{60};
// Annotations a page keeps, and so links a page has at most. Loading a page,
// the engine reads every annotation it lists and makes an appearance for
// each that has none: 100,000 of them on one page took 6 s and 620 MB. Real
// pages hold no more than a few thousand (and appearances made for 10,000
// took the engine seconds: each new object grows its table by one).
constexpr int kMaxAnnotations = 5000;
// A comment's text (UTF-16 units) and its author's name are cut at these
// lengths: a note is read in a popup, not a book. A reply names the comment
// it answers; a chain of replies is followed this far at most (a file may
// make it a loop), and a thread shows this many replies at most. The side
// panel lists at most kMaxCommentsListed comments of a document.
constexpr int kMaxCommentChars = 10000;
constexpr int kMaxCommentAuthorChars = 200;
constexpr int kMaxReplyDepth = 64;
constexpr int kMaxThreadReplies = 200;
constexpr int kMaxCommentsListed = 10000;
// Characters (UTF-16 units) of a page's text: past this no page is read by
// anyone, and each costs 18 bytes on the way from a helper (a dense page
// has some 10,000). A page with more has no text.
constexpr int kMaxPageTextUnits = 1 << 21;
// Matches of a search on one page in one answer: kMaxMatchesPerPage above
// (the rest of a page's matches are asked for again as the reader steps to
// them).
// The largest side of a page the format allows, 14,400 inches, in points.
// A page claiming more (through a large UserUnit) is scaled down to it.
constexpr double kMaxPageSidePoints = 14400.0 * 72.0;

// The document's properties (the Info and Attachments pages of the side
// panel): a file may name a hundred thousand fonts or attachments, or give
// a title of megabytes; the panel shows the first ones, each string cut.
constexpr int kMaxPropertyChars = 1024;   // a title, an author, a font's name, ...
constexpr int kMaxPropertyFonts = 500;    // fonts listed
constexpr int kMaxAttachments = 1000;     // attached files listed
// Reading them (the fonts of every page, the attachments' name tree) stops
// after this much processor time with what it found.
constexpr double kPropertiesWalkSeconds = 2.0;

// Page numbers typed on the keyboard longer than this are not page numbers.
constexpr int kMaxNumberDigits = 9;
// A count before a line motion (5j) repeats it at most this often.
constexpr int kMaxMotionCount = 1000;

// "Find this text" takes at most the first line of the selection, this long.
constexpr int kMaxFindSelection = 200;

} // namespace qpdf::tuning

#endif

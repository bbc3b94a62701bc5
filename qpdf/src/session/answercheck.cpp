// The rules a helper's answer keeps, kind by kind (answercheck.h).

#include "answercheck.h"

#include "../tuning.h"

#include <cmath>

namespace qpdf::session {
namespace {

using engine::RenderStatus;

// A page's size as the engine gives it: both sides above 0 and at most the
// largest page the format allows, or an empty size for a page whose size
// could not be read (QSizeF(), -1 by -1).
bool plausibleSize(QSizeF size)
{
    if (size == QSizeF())
        return true;
    const auto side = [](double v) { return v > 0 && v <= tuning::kMaxPageSidePoints; };
    return side(size.width()) && side(size.height());
}

// A destination point: a coordinate is a number, or NaN where the document
// leaves it open; never infinite.
bool plausiblePoint(QPointF point) { return !std::isinf(point.x()) && !std::isinf(point.y()); }

// A destination page: one of the document's, or -1 for none.
bool plausibleTarget(int page, int bound) { return page >= -1 && page < bound; }

bool plausibleOutline(const engine::Outline &outline, int bound)
{
    // Depth first without recursion: the reader built it no deeper than its
    // own limit, but nothing here need rely on that.
    std::vector<const engine::Outline *> pending{&outline};
    while (!pending.empty()) {
        const engine::Outline *level = pending.back();
        pending.pop_back();
        for (const engine::OutlineItem &item : *level) {
            if (!plausibleTarget(item.page, bound) || !plausiblePoint(item.point))
                return false;
            if (!item.children.isEmpty())
                pending.push_back(&item.children);
        }
    }
    return true;
}

// A page count as the engine gives it: for an open and unlocked document at
// least a page (one without is refused with NoPages), within the engine's
// limit, and the same as a final count known already when it is final too.
bool plausibleCount(const OpenInfo &open, const KnownDocument &known)
{
    if (open.pageCount < 1 || open.pageCount > tuning::kMaxPages)
        return false;
    return !(open.pagesCounted && known.counted && open.pageCount != known.pageCount);
}

// The document as an Open or Unlock answer describes it.
bool plausibleOpening(const Job &asked, const Result &answer, const KnownDocument &known)
{
    const OpenInfo &open = answer.open;
    if (!plausibleSize(open.firstPageSize))
        return false;
    // Opened, not locked: the pages are there.
    const bool opened = asked.kind == JobKind::Open
                            ? open.error == engine::OpenError::None && !open.needsPassword
                            : answer.unlock == UnlockError::None;
    if (answer.status == RenderStatus::Ok && opened)
        return plausibleCount(open, known);
    // Locked, or not opened at all: nothing of the pages is known.
    if (open.pageCount != 0 || open.pagesCounted || !open.firstPageSize.isEmpty())
        return false;
    if (asked.kind == JobKind::Open)
        return answer.unlock == UnlockError::None
               && (answer.status != RenderStatus::Ok || open.error == engine::OpenError::None);
    // A password that did not unlock fails the job.
    return answer.status != RenderStatus::Ok || answer.unlock == UnlockError::None;
}

// Nothing but what the answer's kind carries.
bool carriesOnly(const Result &answer, JobKind kind)
{
    const bool opening = kind == JobKind::Open || kind == JobKind::Unlock;
    const OpenInfo none;
    const bool countOnly = answer.open.error == none.error && !answer.open.needsPassword && !answer.open.repaired
                        && answer.open.firstPageSize.isEmpty();
    const bool openEmpty = countOnly && answer.open.pageCount == 0 && !answer.open.pagesCounted;
    // Sizes, the outline and the labels say how many pages the document
    // was known to have when they were read (a page tree read on since).
    const bool carriesCount = kind == JobKind::Sizes || kind == JobKind::Outline || kind == JobKind::Labels;
    return (opening || kind == JobKind::Sizes || openEmpty || (carriesCount && countOnly))
           && (kind == JobKind::Unlock || answer.unlock == UnlockError::None)
           && (kind == JobKind::Sizes || answer.sizes.isEmpty()) && (kind == JobKind::Text || !answer.text)
           && (kind == JobKind::Search || answer.matches.isEmpty()) && (kind == JobKind::Links || answer.links.isEmpty())
           && (kind == JobKind::Outline || answer.outline.isEmpty()) && (kind == JobKind::Labels || answer.labels.empty())
           && (kind == JobKind::WritePdf || answer.bytes.isEmpty())
           && (kind == JobKind::Properties || !answer.properties)
           && (kind == JobKind::Comments || answer.comments.isEmpty());
}

// A string of the properties as the engine gives it: cut to its bound, on
// one line, no controls.
bool plausibleProperty(const QString &s)
{
    if (s.size() > tuning::kMaxPropertyChars)
        return false;
    for (QChar c : s)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

bool plausibleProperties(const engine::DocumentProperties &p, int bound)
{
    for (const QString *s : {&p.title, &p.author, &p.subject, &p.keywords, &p.creator, &p.producer, &p.encryption})
        if (!plausibleProperty(*s))
            return false;
    // An unprotected document restricts nothing and names no method.
    if (!p.encrypted && (!p.encryption.isEmpty() || !p.mayPrint || !p.mayCopy || !p.mayEdit || !p.mayAnnotate))
        return false;
    if (p.version < 0 || p.version >= 100 || p.fonts.size() > tuning::kMaxPropertyFonts
        || p.attachments.size() > tuning::kMaxAttachments)
        return false;
    for (const engine::FontEntry &font : p.fonts)
        if (!plausibleProperty(font.name) || !plausibleProperty(font.type))
            return false;
    for (const engine::AttachmentEntry &file : p.attachments)
        if (!plausibleProperty(file.name) || !plausibleProperty(file.description) || file.size < -1
            || !plausibleTarget(file.page, bound))
            return false;
    return true;
}

// A comment as the reader makes them: text there and within its bound, an
// author within its own, the kind one of ours, an area on the page (or
// none), and a date within the years a PDF date can say.
bool plausibleComment(const engine::Comment &c)
{
    const auto coordinate = [](double v) { return std::isfinite(v) && std::abs(v) <= 4 * tuning::kMaxPageSidePoints; };
    constexpr qint64 kLatest = 253402300800000; // 10000-01-01 UTC: four digits of year
    constexpr qint64 kEarliest = -62135596800000 - 24 * 3600 * 1000; // year 1, with a day's offset
    return !c.text.trimmed().isEmpty() && c.text.size() <= tuning::kMaxCommentChars + 1
           && c.author.size() <= tuning::kMaxCommentAuthorChars
           && int(c.kind) < engine::Comment::kKinds && c.id >= 0 && c.replyTo >= 0
           && coordinate(c.rect.x()) && coordinate(c.rect.y()) && coordinate(c.rect.width())
           && coordinate(c.rect.height()) && c.rect.width() >= 0 && c.rect.height() >= 0
           && (c.date == engine::Comment::kNoDate || (c.date >= kEarliest && c.date <= kLatest));
}

} // namespace

int KnownDocument::pageBound() const { return counted ? pageCount : tuning::kMaxPages; }

bool checkAnswer(const Job &asked, const Result &answer, const KnownDocument &known)
{
    if (answer.job != asked.id || answer.kind != asked.kind || answer.document != asked.document)
        return false;
    if (!carriesOnly(answer, asked.kind))
        return false;
    // A job stopped once its work was done says Cancelled and may still
    // carry that work: what a kind carries is checked whatever the status.
    const bool ok = answer.status == RenderStatus::Ok;
    const int bound = known.pageBound();
    switch (asked.kind) {
    case JobKind::Open:
    case JobKind::Unlock: return plausibleOpening(asked, answer, known);
    case JobKind::Record:
    case JobKind::Tile:
    case JobKind::PrintBand: return true; // a status, and an image in the widget's own memory
    case JobKind::Sizes: {
        // As many as asked at most, from the page asked on, every one within
        // the count that came with them; the count itself as any.
        if (answer.sizes.size() > asked.count || answer.sizes.size() > tuning::kSizesRun)
            return false;
        for (QSizeF size : answer.sizes)
            if (!plausibleSize(size))
                return false;
        if (answer.open.error != engine::OpenError::None || answer.open.needsPassword || answer.open.repaired
            || !answer.open.firstPageSize.isEmpty())
            return false;
        // No count at all: the document was closed, or is locked.
        if (answer.open.pageCount == 0 && !answer.open.pagesCounted)
            return answer.sizes.isEmpty() && !ok;
        return plausibleCount(answer.open, known)
               && (answer.sizes.isEmpty() || qint64(asked.page) + answer.sizes.size() <= qint64(answer.open.pageCount));
    }
    case JobKind::Text:
        // Ok carries text, and any text is of the page asked.
        return answer.text ? answer.text->page == asked.page : !ok;
    case JobKind::Search:
        // Each match on the page asked, a stretch of at least a character
        // within what a page's text can be.
        for (const text::TextMatch &m : answer.matches)
            if (m.page != asked.page || m.start < 0 || m.end <= m.start || m.end > tuning::kMaxPageTextUnits)
                return false;
        return true;
    case JobKind::Links:
        for (const engine::Link &link : answer.links)
            if (!plausibleTarget(link.page, bound) || !plausiblePoint(link.point))
                return false;
        return true;
    case JobKind::Outline:
        return (answer.open.pageCount == 0 || plausibleCount(answer.open, known))
               && plausibleOutline(answer.outline, bound);
    case JobKind::Labels:
        // Sorted by the reader already: the last is the furthest.
        return (answer.open.pageCount == 0 || plausibleCount(answer.open, known))
               && (answer.labels.empty() || answer.labels.back().firstPage < bound);
    case JobKind::Comments:
        for (const engine::Comment &c : answer.comments)
            if (!plausibleComment(c))
                return false;
        return answer.comments.size() <= tuning::kMaxAnnotations;
    case JobKind::WritePdf:
        // A document when it was made, no larger than asked.
        return (!ok || !answer.bytes.isEmpty()) && std::size_t(answer.bytes.size()) <= tuning::kPrintPdfMaxBytes;
    case JobKind::Properties:
        // Ok carries them, within the engine's bounds.
        return answer.properties ? plausibleProperties(*answer.properties, bound) : !ok;
    }
    return false;
}

bool checkReady(const protocol::Ready &ready)
{
#ifdef Q_OS_WIN
    constexpr quint32 steps = platform::kWindowsSteps;
#else
    constexpr quint32 steps = platform::kLinuxSteps;
#endif
    if (ready.version != protocol::kVersion || ready.steps != steps || (ready.sandbox & ~ready.steps)
        || ready.notes.size() > tuning::kMaxLockdownNotes)
        return false;
    for (const QChar c : ready.notes) {
        if (!c.isPrint())
            return false;
    }
    return true;
}

void learnFrom(const Result &answer, KnownDocument *known)
{
    // A document is opened again in every new helper (a new version of a
    // file is a document of its own): what was known stays.
    const bool counts = answer.kind == JobKind::Open || answer.kind == JobKind::Unlock || answer.kind == JobKind::Sizes;
    if (counts && answer.open.pagesCounted && answer.open.pageCount > 0) {
        known->pageCount = answer.open.pageCount;
        known->counted = true;
    }
}

} // namespace qpdf::session

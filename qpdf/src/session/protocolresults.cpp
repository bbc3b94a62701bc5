// The protocol's results: a job's answer as the helper sends it back, and
// the checks the widget reads it with.

#include "protocol_p.h"

#include "../tuning.h"

#include <cstdlib>

namespace qpdf::session::protocol {
namespace {

// Outline entries nest at most tuning::kMaxOutlineDepth deep on the wire
// (the engine hangs deeper entries under the last level it keeps).
using tuning::kMaxOutlineDepth;

// The highest value decodeDone accepts for each of these enumerations; a byte above it makes
// r.enumeration refuse the frame.
constexpr int kLastStatus = int(engine::RenderStatus::TimedOut);
constexpr int kLastOpenError = int(engine::OpenError::ReadFailed);
constexpr int kLastUnlockError = int(UnlockError::Damaged);

// A count no greater than `cap`, the most the engine ever gives of it
// (tuning.h): a helper's answer past it is refused before anything is
// allocated for it, as one that claims more than its frame holds.
int capped(Reader &r, int itemBytes, int cap)
{
    // On a count past the cap the reader is marked failed and 0 is returned, so the caller resizes
    // to nothing and its loops, which also stop on !r.ok(), read no further.
    const int n = r.count(itemBytes);
    if (n > cap)
        return r.fail(), 0;
    return n;
}

// Boxes are written without a count of their own, one after another, so readText takes exactly one
// box per text unit; the page's boxes must be as many as its units.
void writeText(Writer &w, const engine::TextPage &text)
{
    w.i32(text.page);
    w.u32(quint32(text.text.size()));
    for (QChar c : text.text)
        w.u16(c.unicode());
    for (const engine::TextBox &b : text.boxes) {
        w.f32(b.x0);
        w.f32(b.y0);
        w.f32(b.x1);
        w.f32(b.y1);
    }
    // Each line is a span of the units above (start, length) with its block number and rectangle.
    w.u32(quint32(text.lines.size()));
    for (const engine::TextLine &line : text.lines) {
        w.i32(line.start);
        w.i32(line.length);
        w.i32(line.block);
        w.rect(line.rect);
    }
}

// Returns nullptr if any part fails; the reader stays failed, so the whole frame is refused too.
std::shared_ptr<engine::TextPage> readText(Reader &r)
{
    auto text = std::make_shared<engine::TextPage>();
    text->page = r.i32();
    // Each unit comes with its box: 2 + 16 bytes.
    const int units = capped(r, 18, tuning::kMaxPageTextUnits);
    // Sized only after capped() has bounded units, so a huge claimed count never reaches the
    // allocation.
    text->text.resize(units);
    for (int i = 0; i < units && r.ok(); ++i)
        text->text[i] = QChar(r.u16());
    text->boxes.resize(units);
    for (int i = 0; i < units && r.ok(); ++i) {
        engine::TextBox &b = text->boxes[i];
        b.x0 = r.f32();
        b.y0 = r.f32();
        b.x1 = r.f32();
        b.y1 = r.f32();
        // One non-finite coordinate refuses the whole page rather than passing NaN or infinity on
        // to hit tests.
        if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1))
            r.fail();
    }
    // Every line holds a character at least (the engine drops empty ones).
    const int lines = capped(r, 44, units);
    // 44 bytes per line is three i32 fields plus a 32-byte rectangle.
    text->lines.resize(lines);
    for (int i = 0; i < lines && r.ok(); ++i) {
        engine::TextLine &line = text->lines[i];
        line.start = r.i32();
        line.length = r.i32();
        line.block = r.i32();
        line.rect = r.rect();
        // Written as length > units - start so no sum can overflow; with 10 units, start 8 and
        // length 3 gives 3 > 2 and fails, while start 8 and length 2 passes.
        if (line.start < 0 || line.length < 0 || line.start > units || line.length > units - line.start)
            r.fail();
    }
    return r.ok() ? text : nullptr;
}

// The tree is flattened into preorder, each entry tagged with its depth, using an explicit stack;
// for [A[B], C] the wire gets A at 0, B at 1, C at 0.
void writeOutline(Writer &w, const engine::Outline &outline)
{
    // Depth first, each entry with its depth: no recursion on the way back.
    std::vector<std::pair<const engine::OutlineItem *, int>> order;
    std::vector<std::pair<const engine::OutlineItem *, int>> pending;
    // Pushed in reverse so that popping the stack yields siblings in their original order.
    for (int i = outline.size() - 1; i >= 0; --i)
        pending.push_back({&outline[i], 0});
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        order.push_back({item, depth});
        for (int i = item->children.size() - 1; i >= 0; --i)
            pending.push_back({&item->children[i], depth + 1});
    }
    // The count is of entries at all depths together, which is what readOutline caps.
    w.u32(quint32(order.size()));
    for (const auto &[item, depth] : order) {
        w.i32(depth);
        w.string(item->title);
        w.i32(item->page);
        w.point(item->point);
        w.boolean(item->open);
    }
}

// Rebuilds the tree from the preorder list: levels[d] is the vector that entries of depth d go
// into; appending one makes its children vector the next level.
bool readOutline(Reader &r, engine::Outline *out)
{
    // depth 4, title length 4, page 4, point 16, open 1
    const int n = capped(r, 29, tuning::kMaxOutlineItems);
    std::vector<engine::Outline *> levels{out};
    // Entries are added to the vector of their level; a pointer into a
    // parent's children stays valid while only deeper levels grow.
    for (int i = 0; i < n && r.ok(); ++i) {
        const int depth = r.i32();
        engine::OutlineItem item;
        item.title = r.string();
        item.page = r.i32();
        item.point = r.point();
        item.open = r.boolean();
        // depth >= levels.size() refuses a jump of more than one level down; for depths 0, 2 the
        // second entry finds only two levels and fails. Page -1 is let through, anything lower is
        // not.
        if (!r.ok() || depth < 0 || depth >= int(levels.size()) || depth >= kMaxOutlineDepth || item.page < -1)
            return r.fail();
        // Going back up drops the deeper levels; for depths 0, 1, 1, 0 the last entry cuts levels
        // back to {out} and is appended at the top.
        levels.resize(std::size_t(depth) + 1);
        engine::Outline *level = levels.back();
        level->append(std::move(item));
        levels.push_back(&level->last().children);
    }
    return r.ok();
}

// A flag, then, only for a valid date, milliseconds since the epoch and the offset from UTC in
// seconds.
void writeDate(Writer &w, const QDateTime &date)
{
    w.boolean(date.isValid());
    if (date.isValid()) {
        w.i64(date.toMSecsSinceEpoch());
        w.i32(date.offsetFromUtc());
    }
}

// A date as the engine gives it: none, or a time with its offset from UTC.
QDateTime readDate(Reader &r)
{
    // An absent date is not an error: the reader stays usable and a null QDateTime is returned.
    if (!r.boolean())
        return QDateTime();
    const qint64 ms = r.i64();
    const qint32 offset = r.i32();
    // Years 0 to 9999, as a PDF date can say; offsets within a day.
    constexpr qint64 kLatest = 253402300799999LL, kEarliest = -62167219200000LL;
    // The offset is widened to qint64 before std::abs so the lowest qint32 cannot overflow; 14 *
    // 3600 = 50400 seconds is fourteen hours either way.
    if (ms < kEarliest || ms > kLatest || std::abs(qint64(offset)) > 14 * 3600)
        return r.fail(), QDateTime();
    // Built with Qt::OffsetFromUTC so the date keeps the sender's offset rather than becoming
    // local time.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
}

// The order here, seven strings, two dates, the version, eight flags, fonts, attachments, is the
// wire format and must match readProperties field for field.
void writeProperties(Writer &w, const engine::DocumentProperties &p)
{
    for (const QString *s : {&p.title, &p.author, &p.subject, &p.keywords, &p.creator, &p.producer, &p.encryption})
        w.string(*s);
    writeDate(w, p.created);
    writeDate(w, p.modified);
    w.i32(p.version);
    for (bool b : {p.encrypted, p.mayPrint, p.mayCopy, p.mayEdit, p.mayAnnotate, p.tagged, p.fontsCut, p.attachmentsCut})
        w.boolean(b);
    w.u32(quint32(p.fonts.size()));
    for (const engine::FontEntry &font : p.fonts) {
        w.string(font.name);
        w.string(font.type);
        w.boolean(font.embedded);
    }
    w.u32(quint32(p.attachments.size()));
    for (const engine::AttachmentEntry &file : p.attachments) {
        w.string(file.name);
        w.string(file.description);
        w.i64(file.size);
        writeDate(w, file.modified);
        w.i32(file.page);
    }
}

std::shared_ptr<const engine::DocumentProperties> readProperties(Reader &r)
{
    auto p = std::make_shared<engine::DocumentProperties>();
    // Same order as writeProperties; a string that fails leaves the reader failed and the rest
    // reads as defaults.
    for (QString *s : {&p->title, &p->author, &p->subject, &p->keywords, &p->creator, &p->producer, &p->encryption})
        *s = r.string();
    p->created = readDate(r);
    p->modified = readDate(r);
    p->version = r.i32();
    for (bool *b : {&p->encrypted, &p->mayPrint, &p->mayCopy, &p->mayEdit, &p->mayAnnotate, &p->tagged, &p->fontsCut,
                    &p->attachmentsCut})
        *b = r.boolean();
    // name and type lengths 4 + 4, embedded 1
    const int fonts = capped(r, 9, tuning::kMaxPropertyFonts);
    // 9 bytes is the least a font takes, with both strings empty.
    p->fonts.resize(fonts);
    for (int i = 0; i < fonts && r.ok(); ++i) {
        p->fonts[i].name = r.string();
        p->fonts[i].type = r.string();
        p->fonts[i].embedded = r.boolean();
    }
    // name and description lengths 8, size 8, date 1, page 4
    const int files = capped(r, 21, tuning::kMaxAttachments);
    // The date is counted by its flag byte only, the least it takes when absent.
    p->attachments.resize(files);
    for (int i = 0; i < files && r.ok(); ++i) {
        engine::AttachmentEntry &file = p->attachments[i];
        file.name = r.string();
        file.description = r.string();
        file.size = r.i64();
        file.modified = readDate(r);
        file.page = r.i32();
    }
    // Half-read properties are never handed on: any failure gives nullptr.
    return r.ok() ? p : nullptr;
}

} // namespace

// Every field of Result is written whatever the job's kind, in one fixed order that decodeDone
// reads back; a field added here must be added there at the same place.
QByteArray encodeDone(const Result &result)
{
    Writer w(Type::Done);
    w.u64(result.job);
    w.u8(quint8(result.kind));
    w.u64(result.document);
    w.i32(result.page);
    w.i32(result.client);
    w.u8(quint8(result.status));
    w.boolean(result.recorded);
    w.u64(result.recordingBytes);
    writeKey(w, result.key);
    w.u8(quint8(result.open.error));
    w.i32(result.open.pageCount);
    w.boolean(result.open.pagesCounted);
    w.boolean(result.open.pagesCut);
    w.boolean(result.open.pagesPending);
    w.boolean(result.open.needsPassword);
    w.boolean(result.open.repaired);
    w.f64(result.open.firstPageSize.width());
    w.f64(result.open.firstPageSize.height());
    w.u8(quint8(result.unlock));
    w.u32(quint32(result.sizes.size()));
    for (const QSizeF &s : result.sizes) {
        w.f64(s.width());
        w.f64(s.height());
    }
    // A presence flag, then the page only when there is one.
    w.boolean(result.text != nullptr);
    if (result.text)
        writeText(w, *result.text);
    w.u32(quint32(result.matches.size()));
    for (const text::TextMatch &m : result.matches) {
        w.i32(m.page);
        w.i32(m.start);
        w.i32(m.end);
        w.u32(quint32(m.rects.size()));
        for (const QRectF &rect : m.rects)
            w.rect(rect);
    }
    w.i32(result.matchTotal);
    w.i32(result.firstMatch);
    w.u64(result.search);
    w.i32(result.order);
    w.u32(quint32(result.links.size()));
    for (const engine::Link &link : result.links) {
        w.rect(link.rect);
        w.i32(link.page);
        w.point(link.point);
        w.string(link.uri);
    }
    writeOutline(w, result.outline);
    // No labels go as empty bytes, and decodeDone skips deserializing an empty field.
    w.bytes(result.labels.empty() ? QByteArray() : engine::serializePageLabels(result.labels));
    w.bytes(result.bytes);
    w.boolean(result.properties != nullptr);
    if (result.properties)
        writeProperties(w, *result.properties);
    w.u32(quint32(result.comments.size()));
    for (const engine::Comment &c : result.comments) {
        w.rect(c.rect);
        w.i32(c.id);
        w.i32(c.replyTo);
        w.u8(quint8(c.kind));
        w.string(c.author);
        w.string(c.text);
        w.i64(c.date);
    }
    return w.frame();
}

// Reads the fields in encodeDone's order; once the reader fails, later reads and loops stop, and
// the result may be left partly filled when false is returned.
bool decodeDone(const QByteArray &frame, Result *result)
{
    Reader r(frame, Type::Done);
    result->job = r.u64();
    result->kind = r.enumeration<JobKind>(kLastJobKind);
    result->document = r.u64();
    result->page = r.i32();
    result->client = r.i32();
    result->status = r.enumeration<engine::RenderStatus>(kLastStatus);
    result->recorded = r.boolean();
    result->recordingBytes = r.u64();
    result->key = readKey(r);
    result->open.error = r.enumeration<engine::OpenError>(kLastOpenError);
    result->open.pageCount = r.i32();
    result->open.pagesCounted = r.boolean();
    result->open.pagesCut = r.boolean();
    result->open.pagesPending = r.boolean();
    result->open.needsPassword = r.boolean();
    result->open.repaired = r.boolean();
    const double w = r.finite(), h = r.finite();
    result->open.firstPageSize = QSizeF(w, h);
    result->unlock = r.enumeration<UnlockError>(kLastUnlockError);
    // A negative page count refuses the frame.
    if (result->open.pageCount < 0)
        r.fail();
    // Sizes are asked for in runs.
    const int sizes = capped(r, 16, tuning::kSizesRun);
    // At most kSizesRun sizes, 16 bytes each for two doubles.
    result->sizes.resize(sizes);
    for (int i = 0; i < sizes && r.ok(); ++i) {
        const double sw = r.finite(), sh = r.finite();
        result->sizes[i] = QSizeF(sw, sh);
    }
    // A text page that fails to read leaves result->text null and the reader failed.
    if (r.boolean())
        result->text = readText(r);
    // 16 bytes per match: page, start, end and the count of its rectangles.
    const int matches = capped(r, 16, tuning::kMaxMatchesPerPage);
    result->matches.resize(matches);
    for (int i = 0; i < matches && r.ok(); ++i) {
        text::TextMatch &m = result->matches[i];
        m.page = r.i32();
        m.start = r.i32();
        m.end = r.i32();
        const int rects = r.count(32);
        m.rects.resize(rects);
        for (int j = 0; j < rects && r.ok(); ++j)
            m.rects[j] = r.rect();
        // An empty match with end == start is allowed; end before start is not.
        if (m.start < 0 || m.end < m.start)
            r.fail();
    }
    // The total must cover this stretch, computed in qint64 so firstMatch near the int limit
    // cannot overflow; with firstMatch 40 and 10 matches the total must be at least 50.
    result->matchTotal = r.i32();
    result->firstMatch = r.i32();
    // A page's matches are sent a bounded stretch at a time, and counted in all.
    if (matches > tuning::kMaxMatchesPerPage || result->firstMatch < 0 || result->matchTotal < 0
        || (matches > 0 && result->matchTotal < qint64(result->firstMatch) + matches))
        r.fail();
    result->search = r.u64();
    result->order = r.i32();
    // 56 bytes per link: rectangle 32, page 4, point 16 and the URI's length 4.
    const int links = capped(r, 56, tuning::kMaxAnnotations);
    result->links.resize(links);
    for (int i = 0; i < links && r.ok(); ++i) {
        engine::Link &link = result->links[i];
        link.rect = r.rect();
        link.page = r.i32();
        link.point = r.point();
        link.uri = r.string();
        if (link.page < -1)
            r.fail();
    }
    // A failing outline marks the reader failed, which r.done() below reports.
    readOutline(r, &result->outline);
    const QByteArray labels = r.bytes();
    // Empty bytes mean no labels; anything else must deserialize or the frame is refused.
    if (!labels.isEmpty() && !engine::deserializePageLabels(labels, &result->labels))
        r.fail();
    result->bytes = r.bytes();
    if (r.boolean())
        result->properties = readProperties(r);
    const int comments = capped(r, 58, tuning::kMaxAnnotations);
    result->comments.resize(comments);
    for (int i = 0; i < comments && r.ok(); ++i) {
        engine::Comment &c = result->comments[i];
        c.rect = r.rect();
        c.id = r.i32();
        c.replyTo = r.i32();
        // The kind is checked against the last of engine::Comment::kKinds values.
        c.kind = r.enumeration<engine::Comment::Kind>(engine::Comment::kKinds - 1);
        c.author = r.string();
        c.text = r.string();
        c.date = r.i64();
    }
    // The frame's verdict comes from r.done(), covering every failure recorded above.
    return r.done();
}

} // namespace qpdf::session::protocol

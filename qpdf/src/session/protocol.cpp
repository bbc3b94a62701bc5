#include "protocol.h"

#include <climits>

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace qpdf::session::protocol {
namespace {

// Outline entries nest at most this deep on the wire (the engine hangs
// deeper entries under the last level it keeps).
constexpr int kMaxOutlineDepth = 64;

class Writer
{
public:
    explicit Writer(Type type)
    {
        u32(0); // length, set by frame()
        u32(kMagic);
        u16(kVersion);
        u16(quint16(type));
    }

    void u8(quint8 v) { m_bytes.append(char(v)); }
    void u16(quint16 v) { raw(qToLittleEndian(v)); }
    void u32(quint32 v) { raw(qToLittleEndian(v)); }
    void u64(quint64 v) { raw(qToLittleEndian(v)); }
    void i32(qint32 v) { u32(quint32(v)); }
    void i64(qint64 v) { u64(quint64(v)); }
    void f32(float v)
    {
        quint32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void bytes(const QByteArray &b)
    {
        u32(quint32(b.size()));
        m_bytes.append(b);
    }
    void string(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        u32(quint32(utf8.size()));
        m_bytes.append(utf8);
    }
    void point(QPointF p)
    {
        f64(p.x());
        f64(p.y());
    }
    void rect(const QRectF &r)
    {
        f64(r.x());
        f64(r.y());
        f64(r.width());
        f64(r.height());
    }
    void irect(const QRect &r)
    {
        i32(r.x());
        i32(r.y());
        i32(r.width());
        i32(r.height());
    }

    QByteArray frame()
    {
        const quint32 length = quint32(m_bytes.size() - 4);
        const quint32 le = qToLittleEndian(length);
        std::memcpy(m_bytes.data(), &le, 4);
        return m_bytes;
    }

private:
    template<class T>
    void raw(T v)
    {
        m_bytes.append(reinterpret_cast<const char *>(&v), int(sizeof v));
    }

    QByteArray m_bytes;
};

class Reader
{
public:
    Reader(const QByteArray &frame, Type expected)
        : m_at(frame.constData())
        , m_end(frame.constData() + frame.size())
    {
        Type type;
        m_ok = peek(frame, &type) && type == expected;
        m_at += kHeaderBytes;
    }

    bool ok() const { return m_ok; }
    // Everything read, nothing left over: a frame with trailing bytes is
    // not one we wrote.
    bool done() const { return m_ok && m_at == m_end; }
    bool fail()
    {
        m_ok = false;
        return false;
    }

    quint8 u8() { return take<quint8>(); }
    quint16 u16() { return qFromLittleEndian(take<quint16>()); }
    quint32 u32() { return qFromLittleEndian(take<quint32>()); }
    quint64 u64() { return qFromLittleEndian(take<quint64>()); }
    qint32 i32() { return qint32(u32()); }
    qint64 i64() { return qint64(u64()); }
    float f32()
    {
        const quint32 bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    double f64()
    {
        const quint64 bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A number that must be finite.
    double finite()
    {
        const double v = f64();
        if (!std::isfinite(v))
            fail();
        return m_ok ? v : 0;
    }
    bool boolean()
    {
        const quint8 v = u8();
        if (v > 1)
            fail();
        return v == 1;
    }
    // A count of items that take at least `itemBytes` each: never more than
    // what is left could hold, so that nothing is allocated for a lie.
    int count(int itemBytes)
    {
        const quint32 n = u32();
        if (!m_ok || quint64(n) * quint64(itemBytes) > quint64(m_end - m_at) || n > quint32(INT_MAX / 2))
            return fail(), 0;
        return int(n);
    }
    QByteArray bytes()
    {
        const int n = count(1);
        if (!m_ok)
            return QByteArray();
        QByteArray out(m_at, n);
        m_at += n;
        return out;
    }
    QString string()
    {
        const int n = count(1);
        if (!m_ok)
            return QString();
        const QString s = QString::fromUtf8(m_at, n);
        m_at += n;
        return s;
    }
    QPointF point()
    {
        const double x = f64(), y = f64(); // in this order: arguments are evaluated in any
        return QPointF(x, y);
    }
    QRectF rect()
    {
        const double x = finite(), y = finite(), w = finite(), h = finite();
        return QRectF(x, y, w, h);
    }
    QRect irect()
    {
        const int x = i32(), y = i32(), w = i32(), h = i32();
        // A size below zero, or a rectangle whose far edge does not fit in
        // an int, is no rectangle we ever send.
        const auto fits = [](qint64 v) { return v >= INT_MIN && v <= INT_MAX; };
        if (w < 0 || h < 0 || !fits(qint64(x) + w - 1) || !fits(qint64(y) + h - 1)) {
            fail();
            return QRect();
        }
        return QRect(x, y, w, h);
    }
    template<class Enum>
    Enum enumeration(int last)
    {
        const quint8 v = u8();
        if (v > last)
            fail();
        return Enum(m_ok ? v : 0);
    }

private:
    template<class T>
    T take()
    {
        T v{};
        if (!m_ok || m_end - m_at < qsizetype(sizeof v)) {
            m_ok = false;
            return v;
        }
        std::memcpy(&v, m_at, sizeof v);
        m_at += sizeof v;
        return v;
    }

    const char *m_at;
    const char *m_end;
    bool m_ok;
};

constexpr int kLastJobKind = int(JobKind::WritePdf);
constexpr int kLastStatus = int(engine::RenderStatus::TimedOut);
constexpr int kLastOpenError = int(engine::OpenError::TimedOut);
constexpr int kLastUnlockError = int(UnlockError::Damaged);

void writeKey(Writer &w, const render::TileKey &key)
{
    w.u64(key.document);
    w.i32(key.page);
    w.i64(key.scale);
    w.u8(quint8(key.rotation));
    w.boolean(key.dark);
    w.irect(key.rect);
}

render::TileKey readKey(Reader &r)
{
    render::TileKey key;
    key.document = r.u64();
    key.page = r.i32();
    key.scale = r.i64();
    key.rotation = r.u8();
    key.dark = r.boolean();
    key.rect = r.irect();
    if (key.rotation > 3)
        r.fail();
    return key;
}

bool isImage(JobKind kind) { return kind == JobKind::Tile || kind == JobKind::PrintBand; }

// An image the engine could be asked to make: a sane scale and a rectangle
// of a page at that scale.
bool isDrawable(const render::TileKey &key)
{
    return key.scale > 0 && key.rect.x() >= 0 && key.rect.y() >= 0 && key.rect.width() > 0
        && key.rect.height() > 0 && qint64(key.rect.x()) + key.rect.width() <= INT_MAX
        && qint64(key.rect.y()) + key.rect.height() <= INT_MAX;
}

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
    w.u32(quint32(text.lines.size()));
    for (const engine::TextLine &line : text.lines) {
        w.i32(line.start);
        w.i32(line.length);
        w.i32(line.block);
        w.rect(line.rect);
    }
}

std::shared_ptr<engine::TextPage> readText(Reader &r)
{
    auto text = std::make_shared<engine::TextPage>();
    text->page = r.i32();
    // Each unit comes with its box: 2 + 16 bytes.
    const int units = r.count(18);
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
        if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1))
            r.fail();
    }
    const int lines = r.count(44);
    text->lines.resize(lines);
    for (int i = 0; i < lines && r.ok(); ++i) {
        engine::TextLine &line = text->lines[i];
        line.start = r.i32();
        line.length = r.i32();
        line.block = r.i32();
        line.rect = r.rect();
        if (line.start < 0 || line.length < 0 || line.start > units || line.length > units - line.start)
            r.fail();
    }
    return r.ok() ? text : nullptr;
}

void writeOutline(Writer &w, const engine::Outline &outline)
{
    // Depth first, each entry with its depth: no recursion on the way back.
    std::vector<std::pair<const engine::OutlineItem *, int>> order;
    std::vector<std::pair<const engine::OutlineItem *, int>> pending;
    for (int i = outline.size() - 1; i >= 0; --i)
        pending.push_back({&outline[i], 0});
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        order.push_back({item, depth});
        for (int i = item->children.size() - 1; i >= 0; --i)
            pending.push_back({&item->children[i], depth + 1});
    }
    w.u32(quint32(order.size()));
    for (const auto &[item, depth] : order) {
        w.i32(depth);
        w.string(item->title);
        w.i32(item->page);
        w.point(item->point);
        w.boolean(item->open);
    }
}

bool readOutline(Reader &r, engine::Outline *out)
{
    // depth 4, title length 4, page 4, point 16, open 1
    const int n = r.count(29);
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
        if (!r.ok() || depth < 0 || depth >= int(levels.size()) || depth >= kMaxOutlineDepth || item.page < -1)
            return r.fail();
        levels.resize(std::size_t(depth) + 1);
        engine::Outline *level = levels.back();
        level->append(std::move(item));
        levels.push_back(&level->last().children);
    }
    return r.ok();
}

} // namespace

quint32 frameLength(const char header[4])
{
    quint32 length;
    std::memcpy(&length, header, 4);
    length = qFromLittleEndian(length);
    return length >= kHeaderBytes - 4 && length <= kMaxFrameBytes ? length : 0;
}

bool peek(const QByteArray &frame, Type *type)
{
    if (frame.size() < kHeaderBytes || frameLength(frame.constData()) != quint32(frame.size() - 4))
        return false;
    quint32 magic;
    quint16 version, raw;
    std::memcpy(&magic, frame.constData() + 4, 4);
    std::memcpy(&version, frame.constData() + 8, 2);
    std::memcpy(&raw, frame.constData() + 10, 2);
    if (qFromLittleEndian(magic) != kMagic || qFromLittleEndian(version) != kVersion)
        return false;
    switch (Type(qFromLittleEndian(raw))) {
    case Type::Hello:
    case Type::Run:
    case Type::Close:
    case Type::Focus:
    case Type::Trim:
    case Type::Ready:
    case Type::Done: *type = Type(qFromLittleEndian(raw)); return true;
    }
    return false;
}

QByteArray encode(const Hello &hello)
{
    Writer w(Type::Hello);
    w.u16(hello.version);
    return w.frame();
}

bool decode(const QByteArray &frame, Hello *hello)
{
    Reader r(frame, Type::Hello);
    hello->version = r.u16();
    return r.done();
}

QByteArray encode(const Ready &ready)
{
    Writer w(Type::Ready);
    w.u16(ready.version);
    w.u32(ready.sandbox);
    w.string(ready.notes);
    return w.frame();
}

bool decode(const QByteArray &frame, Ready *ready)
{
    Reader r(frame, Type::Ready);
    ready->version = r.u16();
    ready->sandbox = r.u32();
    ready->notes = r.string();
    return r.done();
}

QByteArray encodeRun(const Job &job)
{
    Writer w(Type::Run);
    w.u64(job.id);
    w.u8(quint8(job.kind));
    w.u64(job.document);
    w.i32(job.page);
    w.i32(job.count);
    w.i32(job.client);
    w.boolean(job.urgent);
    writeKey(w, job.key);
    w.string(job.password);
    w.string(job.query.needle);
    w.boolean(job.query.caseSensitive);
    w.boolean(job.query.wholeWords);
    w.u64(job.search);
    w.i32(job.order);
    w.u32(quint32(job.pages.size()));
    for (int page : job.pages)
        w.i32(page);
    return w.frame();
}

bool decodeRun(const QByteArray &frame, Job *job)
{
    Reader r(frame, Type::Run);
    job->id = r.u64();
    job->kind = r.enumeration<JobKind>(kLastJobKind);
    job->document = r.u64();
    job->page = r.i32();
    job->count = r.i32();
    job->client = r.i32();
    job->urgent = r.boolean();
    job->key = readKey(r);
    job->password = r.string();
    job->query.needle = r.string();
    job->query.caseSensitive = r.boolean();
    job->query.wholeWords = r.boolean();
    job->search = r.u64();
    job->order = r.i32();
    const int pages = r.count(4);
    job->pages.resize(pages);
    for (int i = 0; i < pages && r.ok(); ++i)
        if ((job->pages[i] = r.i32()) < 0)
            r.fail();
    if (job->page < -1 || job->count < 0 || (isImage(job->kind) && !isDrawable(job->key)))
        r.fail();
    return r.done();
}

QByteArray encodeClose(DocumentId document)
{
    Writer w(Type::Close);
    w.u64(document);
    return w.frame();
}

bool decodeClose(const QByteArray &frame, DocumentId *document)
{
    Reader r(frame, Type::Close);
    *document = r.u64();
    return r.done();
}

QByteArray encode(const Focus &focus)
{
    Writer w(Type::Focus);
    w.u64(focus.document);
    w.i32(focus.page);
    return w.frame();
}

bool decode(const QByteArray &frame, Focus *focus)
{
    Reader r(frame, Type::Focus);
    focus->document = r.u64();
    focus->page = r.i32();
    return r.done();
}

QByteArray encodeTrim()
{
    Writer w(Type::Trim);
    return w.frame();
}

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
    w.bytes(result.labels.empty() ? QByteArray() : engine::serializePageLabels(result.labels));
    w.bytes(result.bytes);
    return w.frame();
}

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
    result->open.needsPassword = r.boolean();
    result->open.repaired = r.boolean();
    const double w = r.finite(), h = r.finite();
    result->open.firstPageSize = QSizeF(w, h);
    result->unlock = r.enumeration<UnlockError>(kLastUnlockError);
    if (result->open.pageCount < 0)
        r.fail();
    const int sizes = r.count(16);
    result->sizes.resize(sizes);
    for (int i = 0; i < sizes && r.ok(); ++i) {
        const double sw = r.finite(), sh = r.finite();
        result->sizes[i] = QSizeF(sw, sh);
    }
    if (r.boolean())
        result->text = readText(r);
    const int matches = r.count(16);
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
        if (m.start < 0 || m.end < m.start)
            r.fail();
    }
    result->search = r.u64();
    result->order = r.i32();
    const int links = r.count(60);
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
    readOutline(r, &result->outline);
    const QByteArray labels = r.bytes();
    if (!labels.isEmpty() && !engine::deserializePageLabels(labels, &result->labels))
        r.fail();
    result->bytes = r.bytes();
    return r.done();
}

} // namespace qpdf::session::protocol

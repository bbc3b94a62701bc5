// The protocol's framing, its handshake and the requests the widget sends
// its helpers. Results are in protocolresults.cpp.

#include "protocol_p.h"

#include "../tuning.h"

namespace qpdf::session::protocol {
namespace {

// Only these kinds carry image memory, so only their keys must pass isDrawable.
bool isImage(JobKind kind) { return kind == JobKind::Tile || kind == JobKind::PrintBand; }

// An image the engine could be asked to make: a sane scale and a rectangle
// of a page at that scale.
bool isDrawable(const render::TileKey &key)
{
    // The sums are taken in 64 bits so that an edge past INT_MAX cannot wrap around: x = INT_MAX -
    // 10 with width 20 fails here.
    return key.scale > 0 && key.rect.x() >= 0 && key.rect.y() >= 0 && key.rect.width() > 0
        && key.rect.height() > 0 && qint64(key.rect.x()) + key.rect.width() <= INT_MAX
        && qint64(key.rect.y()) + key.rect.height() <= INT_MAX;
}

} // namespace

// Fields go out in exactly the order readKey takes them back in; frames carry no field tags, so
// the two must change together.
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
    // Rotation arrives as a byte, and any value above 3 fails the whole frame.
    if (key.rotation > 3)
        r.fail();
    return key;
}

quint32 frameLength(const char header[4]) { return platform::frameLength(header); }

bool peek(const QByteArray &frame, Type *type)
{
    // The length field counts the bytes after itself, so a header-only frame of 12 bytes announces
    // 8.
    if (frame.size() < kHeaderBytes || frameLength(frame.constData()) != quint32(frame.size() - 4))
        return false;
    quint32 magic;
    quint16 version, raw;
    // memcpy reads from the header offsets 4, 8 and 10 without assuming alignment; the values are
    // little-endian on the wire.
    std::memcpy(&magic, frame.constData() + 4, 4);
    std::memcpy(&version, frame.constData() + 8, 2);
    std::memcpy(&raw, frame.constData() + 10, 2);
    if (qFromLittleEndian(magic) != kMagic || qFromLittleEndian(version) != kVersion)
        return false;
    // Listing the known types rejects any other number, rather than trusting a cast.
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
    w.u16(hello.helpers);
    return w.frame();
}

bool decode(const QByteArray &frame, Hello *hello)
{
    Reader r(frame, Type::Hello);
    hello->version = r.u16();
    hello->helpers = r.u16();
    // A helper count of 0 or above kMaxWorkers fails the handshake even when the bytes are well
    // formed.
    return r.done() && hello->helpers >= 1 && hello->helpers <= tuning::kMaxWorkers;
}

QByteArray encode(const Ready &ready)
{
    Writer w(Type::Ready);
    w.u16(ready.version);
    w.u32(ready.sandbox);
    w.u32(ready.steps);
    w.string(ready.notes);
    return w.frame();
}

bool decode(const QByteArray &frame, Ready *ready)
{
    Reader r(frame, Type::Ready);
    ready->version = r.u16();
    ready->sandbox = r.u32();
    ready->steps = r.u32();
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
    w.boolean(job.spread);
    writeKey(w, job.key);
    w.string(job.password);
    w.string(job.query.needle);
    w.boolean(job.query.caseSensitive);
    w.boolean(job.query.wholeWords);
    w.u64(job.search);
    w.i32(job.order);
    // The page count goes first, so the reader can weigh it against the bytes that remain before
    // it allocates.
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
    job->spread = r.boolean();
    job->key = readKey(r);
    job->password = r.string();
    job->query.needle = r.string();
    job->query.caseSensitive = r.boolean();
    job->query.wholeWords = r.boolean();
    job->search = r.u64();
    job->order = r.i32();
    // Each page takes four bytes, so a count the rest of the frame cannot hold fails before the
    // resize.
    const int pages = r.count(4);
    job->pages.resize(pages);
    // The loop stops at the first failure, and a negative page fails the frame.
    for (int i = 0; i < pages && r.ok(); ++i)
        if ((job->pages[i] = r.i32()) < 0)
            r.fail();
    // Page -1 means no page; count must not be negative, and image jobs need a drawable key.
    if (job->page < -1 || job->count < 0 || (isImage(job->kind) && !isDrawable(job->key)))
        r.fail();
    // done() also rejects a frame with bytes left over after the last field.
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
    // Trim carries no payload; the header alone is the message.
    Writer w(Type::Trim);
    return w.frame();
}

} // namespace qpdf::session::protocol

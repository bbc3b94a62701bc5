// Fuzzes what the widget reads from its engine helpers: a helper taken over
// by a document can send anything. Whatever the bytes, decoding never reads
// past them, never allocates for a count the frame cannot hold, and what it
// accepts is consistent (text boxes match the text, lines lie within it).
//
// With -seeds DIR as its only argument it writes frames of every kind to
// start from, and exits.

#include "session/protocol.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstring>

using namespace qpdf::session;

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool writeSeeds(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QList<QByteArray> frames;
    Result text;
    text.job = 1;
    text.kind = JobKind::Text;
    auto page = std::make_shared<qpdf::engine::TextPage>();
    page->text = QStringLiteral("hello world");
    page->boxes.resize(page->text.size());
    page->lines.append({0, int(page->text.size()), 0, QRectF(0, 0, 100, 10)});
    text.text = page;
    frames << protocol::encodeDone(text);
    Result links;
    links.kind = JobKind::Links;
    qpdf::engine::Link link;
    link.rect = QRectF(1, 2, 3, 4);
    link.uri = QStringLiteral("https://example.com/");
    links.links = {link, link};
    frames << protocol::encodeDone(links);
    Result outline;
    outline.kind = JobKind::Outline;
    qpdf::engine::OutlineItem item;
    item.title = QStringLiteral("Chapter");
    item.children = {item, item};
    outline.outline = {item, item};
    frames << protocol::encodeDone(outline);
    Result sizes;
    sizes.kind = JobKind::Sizes;
    sizes.sizes = {QSizeF(612, 792), QSizeF(100, 200)};
    frames << protocol::encodeDone(sizes);
    Result search;
    search.kind = JobKind::Search;
    qpdf::text::TextMatch match;
    match.end = 4;
    match.rects = {QRectF(0, 0, 5, 5)};
    search.matches = {match};
    frames << protocol::encodeDone(search);
    protocol::Ready ready;
    ready.notes = QStringLiteral("notes");
    frames << protocol::encode(ready);
    for (int i = 0; i < frames.size(); ++i) {
        QFile file(QDir(folder).filePath(QStringLiteral("frame-%1").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(frames[i]) != frames[i].size())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (*argc == 3 && !std::strcmp((*argv)[1], "-seeds"))
        std::exit(writeSeeds(QString::fromLocal8Bit((*argv)[2])) ? 0 : 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), int(std::min<size_t>(size, 1 << 22)));
    protocol::Type type;
    if (protocol::peek(frame, &type))
        check(protocol::frameLength(frame.constData()) == quint32(frame.size() - 4));
    Result result;
    if (protocol::decodeDone(frame, &result)) {
        if (result.text) {
            check(result.text->boxes.size() == result.text->text.size());
            for (const qpdf::engine::TextLine &line : result.text->lines)
                check(line.start >= 0 && line.length >= 0 && line.start + line.length <= result.text->text.size());
        }
        for (const qpdf::text::TextMatch &m : result.matches)
            check(m.start >= 0 && m.end >= m.start);
        // What was accepted says the same when written again.
        Result again;
        check(protocol::decodeDone(protocol::encodeDone(result), &again));
        check(again.job == result.job && again.sizes.size() == result.sizes.size());
    }
    Job job;
    protocol::decodeRun(frame, &job);
    protocol::Ready ready;
    protocol::decode(frame, &ready);
    return 0;
}

#ifndef TESTS_HOSTILEPDF_H
#define TESTS_HOSTILEPDF_H

// Hand-written PDF files for the robustness tests: each shows one fault or
// one thing an attacker might try, and nothing else.

#include <QBuffer>
#include <algorithm>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace HostilePdf {

// Objects numbered from 1, written with a correct cross-reference table
// unless `xref` is false; object 1 is the catalogue. The trailer's /Size
// counts `size` objects, by default those written.
inline QByteArray build(const QList<QByteArray> &objects, bool xref = true, int size = -1)
{
    if (size < 0)
        size = objects.size() + 1;
    QByteArray out = "%PDF-1.7\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int start = out.size();
    if (xref) {
        out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (int offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(start) + "\n%%EOF\n";
    return out;
}

inline QByteArray stream(const QByteArray &dict, const QByteArray &data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
        + "\nendstream";
}

// A visible mark, so that a rendered page is not plain white.
inline QByteArray mark() { return stream("", "0 0 1 rg 10 10 80 80 re f"); }

// One page with this /MediaBox and extra page entries (actions, /Rotate).
inline QByteArray onePage(const QByteArray &mediaBox, const QByteArray &pageExtra = {},
                          const QByteArray &catalogExtra = {}, const QList<QByteArray> &more = {})
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + ">>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " /Contents 4 0 R "
                                     + pageExtra + ">>",
                                 mark()};
    return build(objects + more);
}

// A link over the whole mark that asks for `action`.
inline QByteArray linkPage(const QByteArray &action)
{
    return onePage("[0 0 200 200]", "/Annots [5 0 R]", {},
                   {"<< /Type /Annot /Subtype /Link /Rect [10 10 90 90] /Border [0 0 0] /A " + action + " >>"});
}

// A PDF literal string holding `text` byte for byte.
inline QByteArray literal(const QByteArray &text)
{
    QByteArray out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// A link whose address is `uri`, as the document gives it.
inline QByteArray uriLink(const QByteArray &uri) { return linkPage("<< /S /URI /URI " + literal(uri) + " >>"); }

// Markup where a viewer shows text: an image that would be read from disk
// (/dev/zero fills the memory; a pipe blocks for good), and a heading.
inline QByteArray markup(const QByteArray &image = "missing-image.png")
{
    return "<img src=\"" + image + "\"><h1 style=\"color:red\">Heading</h1>";
}

// One outline entry titled `title`, leading to the page.
inline QByteArray outlineTitled(const QByteArray &title)
{
    return onePage("[0 0 200 200]", {}, "/Outlines 5 0 R",
                   {"<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>",
                    "<< /Title " + literal(title) + " /Parent 5 0 R /Dest [3 0 R /Fit] >>"});
}

// An address of `length` characters with no place to break a line.
inline QByteArray longAddress(int length)
{
    const QByteArray start = "https://example.com/";
    return start + QByteArray(std::max(0, length - start.size()), 'a');
}

// A page tree that claims `count` pages and lists `kids`; objects 3 and 4
// are pages, others are missing.
inline QByteArray pageTree(const QByteArray &kids, int count)
{
    return build({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
                  mark()});
}

// A tree of `pages` pages, more than are read when a document opens, that
// claims to hold `count`.
inline QByteArray longPageTree(int pages, int count)
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", mark()};
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        kids += QByteArray::number(objects.size() + 1) + " 0 R ";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>";
    return build(objects);
}

// A page tree that lists itself among its kids.
inline QByteArray recursivePageTree()
{
    return build({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                  mark()});
}

// A page whose content draws a form that draws the next form ten times, ten
// levels deep: 10^9 strokes from a few hundred bytes.
inline QByteArray drawingBomb(int levels = 9)
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                                 "/Resources << /XObject << /X 5 0 R >> >> >>",
                                 stream("", "/X Do")};
    for (int i = 0; i < levels; ++i) {
        const bool last = i == levels - 1;
        const QByteArray resources =
            last ? QByteArray() : "/Resources << /XObject << /X " + QByteArray::number(6 + i) + " 0 R >> >>";
        objects.append(stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300] " + resources,
                              last ? QByteArray("0 0 m 300 300 l S") : QByteArray("/X Do ").repeated(10)));
    }
    return build(objects);
}

// `pages` pages of 10^(levels + 1) letters "a" each, in Courier at 1 point,
// from a few hundred bytes: a form writes ten letters, and each form above it
// draws the one below ten times, the first two levels along a line (1000
// letters a line), the others line under line. levels = 5: a million a page.
inline QByteArray textBomb(int pages, int levels = 5)
{
    // 1 catalogue, 2 page tree, 3 font, 4 the pages' content, then the
    // forms from the top one down, then the pages.
    const int firstForm = 5, firstPage = firstForm + levels + 1;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(firstPage + i) + " 0 R ";
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>",
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
                                 stream("", "1 0 0 1 4 4 cm /X Do")};
    const QByteArray bbox = "/Type /XObject /Subtype /Form /BBox [-1 -1 100000 100000] ";
    for (int level = levels; level >= 1; --level) {
        // Ten letters are 6 points wide, and a line of text 1.2 points high.
        const double dx = level <= 2 ? 6 * std::pow(10, level - 1) : 0;
        const double dy = level <= 2 ? 0 : 1.2 * std::pow(10, level - 3);
        QByteArray content;
        for (int k = 0; k < 10; ++k)
            content += "q 1 0 0 1 " + QByteArray::number(dx * k) + ' ' + QByteArray::number(dy * k) + " cm /X Do Q\n";
        objects.append(stream(bbox + "/Resources << /XObject << /X " + QByteArray::number(objects.size() + 2)
                                  + " 0 R >> >>",
                              content));
    }
    objects.append(stream(bbox + "/Resources << /Font << /F 3 0 R >> >>", "BT /F 1 Tf 0 0 Td (aaaaaaaaaa) Tj ET"));
    const double height = 8 + (levels <= 2 ? 1.2 : 1.2 * std::pow(10, levels - 2));
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 608 " + QByteArray::number(height)
                            + "] /Contents 4 0 R /Resources << /XObject << /X 5 0 R >> >> >>";
    for (int i = 0; i < pages; ++i)
        objects.append(page);
    return build(objects);
}

// JavaScript run on open, and a file embedded in the document.
inline QByteArray scriptAndAttachment()
{
    return onePage("[0 0 200 200]", {},
                   "/OpenAction << /S /JavaScript /JS (app.alert\\('hello'\\); this.exportDataObject\\("
                   "{cName: 'evil.sh', nLaunch: 2}\\);) >> /Names << /EmbeddedFiles << /Names [(evil.sh) 5 0 R] "
                   ">> >>",
                   {"<< /Type /Filespec /F (evil.sh) /EF << /F 6 0 R >> >>",
                    stream("/Type /EmbeddedFile", "#!/bin/sh\ntouch /tmp/pwned\n")});
}

// Data for /FlateDecode: qCompress() writes a zlib stream behind a 4-byte length.
inline QByteArray deflate(const QByteArray &data) { return qCompress(data, 9).mid(4); }

// Objects 1..n as given, then `packed` numbered on from n + 2 inside one
// compressed object stream (number n + 1), and a compressed cross-reference
// stream. Large structures cost a few bytes of file this way.
inline QByteArray withObjectStream(const QList<QByteArray> &objects, const QList<QByteArray> &packed)
{
    const int streamNumber = objects.size() + 1;
    const int first = streamNumber + 1;
    const int xrefNumber = first + packed.size();
    QByteArray offsets, body;
    for (int i = 0; i < packed.size(); ++i) {
        offsets += QByteArray::number(first + i) + ' ' + QByteArray::number(body.size()) + ' ';
        body += packed[i] + '\n';
    }
    const QList<QByteArray> topLevel =
        objects
        + QList<QByteArray>{stream("/Type /ObjStm /N " + QByteArray::number(packed.size()) + " /First "
                                       + QByteArray::number(offsets.size()) + " /Filter /FlateDecode",
                                   deflate(offsets + body))};
    QByteArray out = "%PDF-1.7\n", table;
    auto entry = [&table](int type, quint32 field, quint16 index) {
        table += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            table += char((field >> shift) & 0xff);
        table += char(index >> 8);
        table += char(index & 0xff);
    };
    entry(0, 0, 65535);
    for (int i = 0; i < topLevel.size(); ++i) {
        entry(1, quint32(out.size()), 0);
        out += QByteArray::number(i + 1) + " 0 obj\n" + topLevel[i] + "\nendobj\n";
    }
    for (int i = 0; i < packed.size(); ++i)
        entry(2, quint32(streamNumber), quint16(i));
    const int xrefOffset = out.size();
    entry(1, quint32(xrefOffset), 0);
    out += QByteArray::number(xrefNumber) + " 0 obj\n"
        + stream("/Type /XRef /Size " + QByteArray::number(xrefNumber + 1)
                     + " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode",
                 deflate(table))
        + "\nendobj\nstartxref\n" + QByteArray::number(xrefOffset) + "\n%%EOF\n";
    return out;
}

inline QByteArray ref(int number) { return QByteArray::number(number) + " 0 R"; }

// A page tree `levels` nodes deep: the root lists a page and the top of a
// chain of tree nodes, each listing the next, the last one a page.
inline QByteArray deepPageTree(int levels)
{
    // 1 catalogue, 2 root, 3 first page, 4 contents, 5 object stream, 6.. chain
    QList<QByteArray> chain;
    for (int i = 0; i < levels; ++i)
        chain.append("<</Type/Pages/Kids[" + ref(7 + i) + "]/Count 1>>");
    chain.append("<</Type/Page/MediaBox[0 0 200 200]/Contents 4 0 R>>");
    return withObjectStream({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>", mark()},
                            chain);
}

// Tree nodes each listing the next one twice: 2^levels pages claimed by a
// few objects.
inline QByteArray branchingPageTree(int levels)
{
    QList<QByteArray> chain;
    for (int i = 0; i < levels; ++i)
        chain.append("<</Type/Pages/Kids[" + ref(7 + i) + ' ' + ref(7 + i) + "]/Count "
                     + QByteArray::number(qint64(1) << std::min(levels - i, 30)) + ">>");
    chain.append("<</Type/Page/MediaBox[0 0 200 200]/Contents 4 0 R>>");
    return withObjectStream({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2147483647 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>", mark()},
                            chain);
}

// `pages` pages of alternating sizes in one flat tree.
inline QByteArray flatPageTree(int pages)
{
    QList<QByteArray> packed;
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        kids += ref(6 + i) + ' ';
        packed.append(i % 2 ? "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R>>"
                            : "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]/Contents 4 0 R>>");
    }
    return withObjectStream({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>",
                             "<< >>", mark()},
                            packed);
}

// An outline `levels` entries deep, each entry the only child of the one above.
inline QByteArray deepOutline(int levels)
{
    // 5 outline root, 6 object stream, 7.. entries
    QList<QByteArray> entries;
    for (int i = 0; i < levels; ++i)
        entries.append("<</Title(" + QByteArray::number(i) + ")/Dest[3 0 R/Fit]"
                       + (i + 1 < levels ? "/First " + ref(8 + i) + "/Last " + ref(8 + i) : QByteArray()) + ">>");
    return withObjectStream({"<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                             "/Annots [<< /Type /Annot /Subtype /Link /Rect [10 10 90 90] /Dest (target) >>] >>",
                             mark(), "<< /Type /Outlines /First 7 0 R /Last 7 0 R >>"},
                            entries);
}

// A /Dests name tree `levels` nodes deep leading to the one name it holds,
// (target); a link on the page asks for `linkName`. Every node's limits
// take in any name: looking up one that is not there, the engine searches
// each level twice over.
inline QByteArray deepNameTree(int levels, const QByteArray &linkName = "target")
{
    // 5 names dictionary, 6 object stream, 7.. tree nodes
    QList<QByteArray> nodes;
    for (int i = 0; i < levels; ++i)
        nodes.append("<</Kids[" + ref(8 + i) + "]/Limits[(a)(z)]>>");
    nodes.append("<</Names[(target)[3 0 R/XYZ 0 100 0]]/Limits[(a)(z)]>>");
    return withObjectStream({"<< /Type /Catalog /Pages 2 0 R /Names 5 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                             "/Annots [<< /Type /Annot /Subtype /Link /Rect [10 10 90 90] /Dest ("
                                 + linkName + ") >>] >>",
                             mark(), "<< /Dests 7 0 R >>"},
                            nodes);
}

// A page whose resources list a form whose resources list another, `levels`
// deep. The forms are plain dictionaries in an object stream: the engine
// walks resources this way whatever they are, and they compress.
inline QByteArray resourceChain(int levels)
{
    // 5 object stream, 6.. alternately resources and forms
    QList<QByteArray> chain;
    for (int i = 0; i < levels; ++i) {
        chain.append("<</XObject<</X " + ref(7 + 2 * i) + ">>>>");
        chain.append("<</Subtype/Form/Resources " + ref(8 + 2 * i) + ">>");
    }
    chain.append("<<>>");
    return withObjectStream({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                             "/Resources 6 0 R >>",
                             mark()},
                            chain);
}

// A page drawing a form that draws the next one, `levels` forms deep. Forms
// are streams, which object streams cannot hold: each costs its bytes.
inline QByteArray formChain(int levels)
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                 "/Resources << /XObject << /X 5 0 R >> >> >>",
                                 stream("", "0 0 1 rg 10 10 80 80 re f /X Do")};
    for (int i = 0; i < levels; ++i)
        objects.append(stream("/Subtype/Form/BBox[0 0 200 200]/Resources<</XObject<</X " + ref(6 + i) + ">>>>",
                              "/X Do"));
    return build(objects);
}

// A page filled with a tiling pattern whose cell is filled with the next,
// `levels` patterns deep.
inline QByteArray patternChain(int levels)
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                 "/Resources << /Pattern << /P 5 0 R >> >> >>",
                                 stream("", "0 0 1 rg 10 10 80 80 re f /Pattern cs /P scn 100 100 50 50 re f")};
    for (int i = 0; i < levels; ++i)
        objects.append(stream("/PatternType 1/PaintType 1/TilingType 1/BBox[0 0 50 50]/XStep 50/YStep 50"
                              "/Resources<</Pattern<</P " + ref(6 + i) + ">>>>",
                              "/Pattern cs /P scn 0 0 50 50 re f"));
    return build(objects);
}

// A JPEG 2000 codestream that declares a `width` × `height` image of one
// 8-bit component in one tile, and holds no image data.
inline QByteArray jpxCodestream(quint32 width, quint32 height)
{
    QByteArray j2k;
    auto u16 = [&](quint16 v) { j2k.append(char(v >> 8)).append(char(v & 0xff)); };
    auto u32 = [&](quint32 v) { u16(quint16(v >> 16)); u16(quint16(v & 0xffff)); };
    u16(0xff4f);                                       // SOC
    u16(0xff51); u16(41); u16(0);                      // SIZ, one component
    u32(width); u32(height); u32(0); u32(0); u32(width); u32(height); u32(0); u32(0);
    u16(1); j2k.append(char(7)).append(char(1)).append(char(1));
    u16(0xff52); u16(12);                              // COD: 5 levels, 64×64 blocks, 5/3
    j2k.append(QByteArray::fromHex("00000001000504040001"));
    u16(0xff5c); u16(19); j2k.append(char(0x40));      // QCD: no quantisation
    for (int i = 0; i < 16; ++i)
        j2k.append(char(0x48));
    u16(0xff90); u16(10); u16(0); u32(0); j2k.append(char(0)).append(char(1)); // SOT
    u16(0xff93);                                       // SOD
    j2k.append(QByteArray(16, '\0'));
    u16(0xffd9);                                       // EOC
    return j2k;
}

// One page showing `image` (a stream's dictionary entries and data).
inline QByteArray imagePage(const QByteArray &imageDict, const QByteArray &data)
{
    return build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                  "/Resources << /XObject << /I 5 0 R >> >> >>",
                  stream("", "0 0 1 rg 10 10 80 80 re f q 180 0 0 180 10 10 cm /I Do Q"),
                  stream("/Type /XObject /Subtype /Image " + imageDict, data)});
}

inline QByteArray jpxPage(quint32 width, quint32 height)
{
    return imagePage("/Width " + QByteArray::number(width) + " /Height " + QByteArray::number(height)
                         + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
                     jpxCodestream(width, height));
}

// A page showing a JPEG cut off halfway: the JPEG library complains.
inline QByteArray truncatedJpegPage()
{
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) * 4));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return imagePage("/Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                     jpeg.left(jpeg.size() * 2 / 3));
}

// One page with `count` annotations: squares that have no appearance of
// their own (the engine makes one for each), or links to the page itself.
inline QByteArray manyAnnotations(int count, bool links = false)
{
    QByteArray annots = "[";
    for (int i = 0; i < count; ++i)
        annots += "<</Type/Annot/Subtype/" + QByteArray(links ? "Link" : "Square") + "/Rect["
            + QByteArray::number(i % 190) + " 10 " + QByteArray::number(i % 190 + 10) + " 20]"
            + (links ? "/Dest[3 0 R/Fit]>>" : "/C[1 0 0]>>");
    annots += "]";
    return withObjectStream({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                             "/Annots 6 0 R >>",
                             mark()},
                            {annots});
}

} // namespace HostilePdf

#endif

#ifndef TESTS_HOSTILEPDF_H
#define TESTS_HOSTILEPDF_H

// Hand-written PDF files for the robustness tests: each shows one fault or
// one thing an attacker might try, and nothing else.

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>

namespace HostilePdf {

// Objects numbered from 1, written with a correct cross-reference table
// unless `xref` is false; object 1 is the catalogue.
inline QByteArray build(const QList<QByteArray> &objects, bool xref = true)
{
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
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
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

} // namespace HostilePdf

#endif

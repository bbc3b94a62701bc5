/*
 * Builds a complete PDF as a byte array by writing each object by hand. Object numbers are
 * reserved first, as empty slots in a vector, so objects can refer to each other before their text
 * is filled in. The outline is written level by level through a recursive lambda that links
 * siblings with /Prev and /Next and gives each parent its /First, /Last and /Count. Finally every
 * object is written out in number order, with its byte offset recorded for the cross-reference
 * table. `samplePages` and `sampleOutline` describe the standard test document, and `write` saves
 * the bytes.
 */
#ifndef TESTS_OUTLINEFIXTURE_H
#define TESTS_OUTLINEFIXTURE_H

// A PDF written object by object, for what a painter cannot write: an outline
// with exact destinations and open or closed entries, and pages of mixed
// sizes. Page i shows "Page i+1".

#include <QByteArray>
#include <QFile>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <cmath>
#include <functional>

namespace OutlineFixture {

// One outline item with its nested children; `build` turns each one into an outline dictionary.
struct Entry
{
    QString title;
    int page = 0;              // 0-based
    // `y` is measured downwards from the top; `build` turns it into PDF's upward y.
    double x = NAN, y = NAN;   // page points from the top-left; NaN: the destination leaves it open
    bool open = false;
    QVector<Entry> children;
};

// NaN becomes `null`, which an /XYZ destination reads as "keep the current value". Other numbers
// are written with two decimals.
inline QByteArray number(double v) { return std::isnan(v) ? QByteArray("null") : QByteArray::number(v, 'f', 2); }

// Wraps the text as a PDF literal string, with a backslash before parentheses and backslashes.
// "Section 1.2 (wide)" becomes "(Section 1.2 \(wide\))". `toLatin1` replaces characters outside
// Latin-1 with '?'.
inline QByteArray pdfString(const QString &s)
{
    QByteArray out = "(";
    for (char c : s.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// Entries whose open ancestors show them, as the outline's /Count wants.
inline int visibleDescendants(const Entry &e)
{
    // A child counts as one, plus its own visible descendants only when it is open. For the sample
    // outline's top level this gives 1 + (1 + 2) + 1 + 1 = 6.
    int n = 0;
    for (const Entry &c : e.children)
        n += 1 + (c.open ? visibleDescendants(c) : 0);
    return n;
}

inline QByteArray build(const QVector<QSizeF> &pages, const QVector<Entry> &outline)
{
    QVector<QByteArray> objects; // object n is objects[n - 1]
    // Adds an empty placeholder and returns the new size, which is the 1-based object number.
    auto reserve = [&] { objects.append(QByteArray()); return objects.size(); };
    // These four take objects 1 to 4, so page i gets objects 5 + 2i for the page and 6 + 2i for
    // its content.
    const int catalog = reserve(), pagesObj = reserve(), font = reserve(), outlines = reserve();
    QVector<int> pageObjs;
    for (int i = 0; i < pages.size(); ++i) {
        const int page = reserve(), content = reserve();
        pageObjs.append(page);
        const QSizeF s = pages[i];
        // A light-blue rectangle inset 20 points on every side, then "Page n" in 24 points, 40
        // points from the left and 70 below the top.
        const QByteArray text = "0.8 0.9 1 rg 20 20 " + number(s.width() - 40) + " " + number(s.height() - 40)
            + " re f 0 g BT /F1 24 Tf 40 " + number(s.height() - 70) + " Td (Page " + QByteArray::number(i + 1)
            + ") Tj ET";
        // /Length counts only the bytes of `text` between "stream\n" and "\nendstream".
        objects[content - 1] = "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text
            + "\nendstream";
        objects[page - 1] = "<< /Type /Page /Parent " + QByteArray::number(pagesObj) + " 0 R /MediaBox [0 0 "
            + number(s.width()) + " " + number(s.height()) + "] /Contents " + QByteArray::number(content)
            + " 0 R /Resources << /Font << /F1 " + QByteArray::number(font) + " 0 R >> >> >>";
    }
    QByteArray kids;
    for (int p : pageObjs)
        kids += QByteArray::number(p) + " 0 R ";
    objects[pagesObj - 1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    objects[font - 1] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

    // Writes the entries of one level under `parent`; answers their object numbers.
    std::function<QVector<int>(const QVector<Entry> &, int)> level = [&](const QVector<Entry> &entries, int parent) {
        QVector<int> ids;
        for (int i = 0; i < entries.size(); ++i)
            ids.append(reserve());
        for (int i = 0; i < entries.size(); ++i) {
            const Entry &e = entries[i];
            const QSizeF s = pages.value(e.page);
            QByteArray dict = "<< /Title " + pdfString(e.title) + " /Parent " + QByteArray::number(parent) + " 0 R";
            dict += " /Dest [" + QByteArray::number(pageObjs.value(e.page)) + " 0 R /XYZ " + number(e.x) + " "
                + number(std::isnan(e.y) ? NAN : s.height() - e.y) + " null]";
            if (i > 0)
                dict += " /Prev " + QByteArray::number(ids[i - 1]) + " 0 R";
            if (i + 1 < entries.size())
                dict += " /Next " + QByteArray::number(ids[i + 1]) + " 0 R";
            if (!e.children.isEmpty()) {
                const QVector<int> kidsIds = level(e.children, ids[i]);
                // An open entry counts its visible descendants. A closed entry stores minus the
                // number of its direct children, so "Chapter 2" gets −1.
                const int count = e.open ? visibleDescendants(e) : -e.children.size();
                dict += " /First " + QByteArray::number(kidsIds.first()) + " 0 R /Last "
                    + QByteArray::number(kidsIds.last()) + " 0 R /Count " + QByteArray::number(count);
            }
            objects[ids[i] - 1] = dict + " >>";
        }
        return ids;
    };
    QByteArray root = "<< /Type /Outlines";
    if (!outline.isEmpty()) {
        const QVector<int> top = level(outline, outlines);
        // A dummy parent holding the top level lets `visibleDescendants` give the root's /Count.
        Entry all;
        all.children = outline;
        root += " /First " + QByteArray::number(top.first()) + " 0 R /Last " + QByteArray::number(top.last())
            + " 0 R /Count " + QByteArray::number(visibleDescendants(all));
    }
    objects[outlines - 1] = root + " >>";
    objects[catalog - 1] = "<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R"
        + (outline.isEmpty() ? QByteArray() : " /Outlines " + QByteArray::number(outlines) + " 0 R") + " >>";

    QByteArray pdf = "%PDF-1.7\n";
    QVector<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Each offset is taken before "n 0 obj" is written, because the cross-reference table
        // needs the byte position where each object starts.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = pdf.size();
    // Every cross-reference line is a 10-digit offset, a 5-digit generation and n or f. Entry 0 is
    // the free-list head with generation 65535.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // /Size counts object 0 as well, so it is one more than the number of objects.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root " + QByteArray::number(catalog)
        + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// The document most tests use: six pages, the third landscape and the fifth
// small, with a two-level outline whose second chapter is closed.
inline QVector<QSizeF> samplePages()
{
    // Sizes are width × height in points.
    return {{612, 792}, {612, 792}, {792, 612}, {612, 792}, {300, 400}, {612, 792}};
}

inline QVector<Entry> sampleOutline()
{
    // The values follow the order of `Entry`'s fields: title, page, x, y, open, children.
    Entry intro{QStringLiteral("Introduction"), 0, 0, 0, false, {}};
    Entry one{QStringLiteral("Chapter 1"), 1, 72, 100, true, {}};
    one.children = {Entry{QStringLiteral("Section 1.1"), 1, 72, 400, false, {}},
                    Entry{QStringLiteral("Section 1.2 (wide)"), 2, 100, 300, false, {}}};
    // A NaN `x` leaves the horizontal position open, so only the vertical one is set.
    Entry two{QStringLiteral("Chapter 2"), 3, NAN, 200, false, {}};
    two.children = {Entry{QStringLiteral("Section 2.1"), 4, 10, 50, false, {}}};
    Entry end{QStringLiteral("Appendix"), 5, NAN, NAN, false, {}};
    return {intro, one, two, end};
}

inline bool write(const QString &path, const QByteArray &pdf)
{
    QFile file(path);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size();
}

} // namespace OutlineFixture

#endif

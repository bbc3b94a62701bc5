#ifndef TESTS_PROPERTIESFIXTURE_H
#define TESTS_PROPERTIESFIXTURE_H

// A document that says much of itself: a title in UTF-16 (with markup, and
// a character outside Latin-1), an author in PDFDocEncoding (whose upper
// half is not Latin-1), dates, tagging, two fonts (one embedded), a file
// attached to the document and one to an annotation.

#include "pdfbuilder.h"

#include <QString>

namespace PropertiesFixture {

inline QByteArray utf16Hex(const QString &text)
{
    QByteArray hex = "<FEFF";
    for (QChar c : text)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + ">";
}

// What the document's strings decode to.
inline QString title() { return QStringLiteral("<b>R\u00e9sum\u00e9</b> \u03a9 & co"); }
inline QString author() { return QStringLiteral("Jos\u00e9 \u2014 Acme\u2122 \u20ac"); }

inline QByteArray build()
{
    PdfBuilder b;
    const int catalog = b.reserve();
    const int pages = b.reserve();
    const int page = b.reserve();
    const int helvetica = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int program = b.addStream("not really a font program");
    const int descriptor = b.add("<< /Type /FontDescriptor /FontName /ABCDEF+Sample /Flags 32 /FontFile2 "
                                 + PdfBuilder::ref(program) + " >>");
    const int trueType = b.add("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Sample /FontDescriptor "
                               + PdfBuilder::ref(descriptor) + " >>");
    const int content = b.addStream("BT /F1 24 Tf 72 700 Td (Properties) Tj ET");
    const int notes = b.addStream("hello world",
                                  "/Type /EmbeddedFile /Params << /Size 11 /ModDate (D:20230102030405Z) >>");
    const int notesFile = b.add("<< /Type /Filespec /F (notes.txt) /UF " + utf16Hex(QStringLiteral("notes.txt"))
                                + " /Desc (Meeting notes) /EF << /F " + PdfBuilder::ref(notes) + " >> >>");
    const int data = b.addStream("1,2,3\n", "/Type /EmbeddedFile /Params << /Size 6 >>");
    const int dataFile = b.add("<< /Type /Filespec /F (data.csv) /EF << /F " + PdfBuilder::ref(data) + " >> >>");
    const int annot = b.add("<< /Type /Annot /Subtype /FileAttachment /Rect [72 600 92 620] /Contents (Figures) /FS "
                            + PdfBuilder::ref(dataFile) + " >>");
    b.set(page, "<< /Type /Page /Parent " + PdfBuilder::ref(pages)
                    + " /MediaBox [0 0 595.276 841.89] /Resources << /Font << /F1 " + PdfBuilder::ref(helvetica)
                    + " /F2 " + PdfBuilder::ref(trueType) + " >> >> /Contents " + PdfBuilder::ref(content)
                    + " /Annots [" + PdfBuilder::ref(annot) + "] >>");
    b.set(pages, "<< /Type /Pages /Kids [" + PdfBuilder::ref(page) + "] /Count 1 >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + PdfBuilder::ref(pages)
                       + " /MarkInfo << /Marked true >> /Names << /EmbeddedFiles << /Names [(notes.txt) "
                       + PdfBuilder::ref(notesFile) + "] >> >> >>");
    // PDFDocEncoding: 0x84 an em dash, 0x92 the trade mark sign, 0xA0 the
    // euro sign, 0xE9 as in Latin-1.
    const int info = b.add(QByteArray("<< /Title ") + utf16Hex(title())
                           + " /Author (Jos\xe9 \x84 Acme\x92 \xa0) /Subject (Quarterly figures) /Keywords (alpha, beta)"
                             " /Creator (Writer) /Producer (Press 2.0) /CreationDate (D:20240131123000+01'00')"
                             " /ModDate (D:20240201080000Z) >>");
    QByteArray pdf = b.finish(catalog);
    // The trailer names the Info dictionary too.
    pdf.replace("/Root " + PdfBuilder::ref(catalog), "/Root " + PdfBuilder::ref(catalog) + " /Info " + PdfBuilder::ref(info));
    return pdf;
}

} // namespace PropertiesFixture

#endif

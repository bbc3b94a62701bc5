#ifndef TESTS_HEAVYPDF_H
#define TESTS_HEAVYPDF_H

// A document that is small on disk and heavy for the engine, for paging
// through (the end-to-end test, the paging bench).

#include "pdfbuilder.h"

namespace HeavyPdf {

// A page draws form X, which draws the form below it ten times, seven levels
// down to one stroke: ten million strokes from a few hundred bytes.
inline QByteArray pages(int count)
{
    PdfBuilder pdf;
    const int catalog = pdf.reserve();
    const int tree = pdf.reserve();
    int form = pdf.addStream("0 0 m 300 400 l S", "/Type /XObject /Subtype /Form /BBox [0 0 300 400]");
    for (int level = 0; level < 7; ++level)
        form = pdf.addStream(QByteArray("/X Do ").repeated(10),
                             "/Type /XObject /Subtype /Form /BBox [0 0 300 400] /Resources << /XObject << /X "
                                 + PdfBuilder::ref(form) + " >> >>");
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QByteArray kids;
    for (int i = 0; i < count; ++i) {
        const bool heavy = i % 2 == 1;
        const int contents = pdf.addStream(heavy ? QByteArray("0.2 w /X Do")
                                                 : "BT /F 24 Tf 40 300 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
        kids += PdfBuilder::ref(pdf.add("<< /Type /Page /Parent " + PdfBuilder::ref(tree)
                                        + " /MediaBox [0 0 300 400] /Contents " + PdfBuilder::ref(contents)
                                        + " /Resources << /Font << /F " + PdfBuilder::ref(font)
                                        + " >> /XObject << /X " + PdfBuilder::ref(form) + " >> >> >>"))
              + ' ';
    }
    pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PdfBuilder::ref(tree) + " >>");
    return pdf.finish(catalog);
}

} // namespace HeavyPdf

#endif

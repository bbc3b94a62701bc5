#ifndef TESTS_LINKPREVIEWFIXTURE_H
#define TESTS_LINKPREVIEWFIXTURE_H

// A paper whose first page refers to an equation on its second: the
// reference "see equation (1)" is a link to the equation's place, and below
// it is a link to a web address. Around the equation on page 2 sits a grid
// of blocks, each of its own colour, so that a picture of the region that is
// off by a few pixels, turned or mirrored, differs from the page.

#include "pdfbuilder.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>

namespace Fixtures {

// PDF points, y up, on page 1 (612 × 792).
inline QRectF equationLinkRect() { return QRectF(72, 690, 200, 24); }
inline QRectF webLinkRect() { return QRectF(72, 640, 200, 24); }
// Where the equation link leads on page 2, in page points with y down.
inline QPointF equationPoint() { return QPointF(72, 792 - 620); }
inline QString equationText() { return QStringLiteral("Equation one: E = m c squared"); }

inline QByteArray linkPreviewPdf()
{
    PdfBuilder pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int page1 = pdf.reserve();
    const int page2 = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const QByteArray resources = "<< /Font << /F1 " + PdfBuilder::ref(font) + " >> >>";
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PdfBuilder::ref(pages) + " >>");
    pdf.set(pages, "<< /Type /Pages /Count 2 /Kids [" + PdfBuilder::ref(page1) + " " + PdfBuilder::ref(page2) + "] >>");
    auto rect = [](const QRectF &r) {
        return "[" + QByteArray::number(r.left()) + " " + QByteArray::number(r.top()) + " "
             + QByteArray::number(r.right()) + " " + QByteArray::number(r.bottom()) + "]";
    };
    const int equation = pdf.add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect " + rect(equationLinkRect())
                                 + " /Dest [" + PdfBuilder::ref(page2) + " /XYZ 72 620 0] >>");
    const int web = pdf.add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect " + rect(webLinkRect())
                            + " /A << /S /URI /URI (https://example.com/paper) >> >>");
    pdf.set(page1, "<< /Type /Page /Parent " + PdfBuilder::ref(pages) + " /MediaBox [0 0 612 792] /Resources "
                       + resources + " /Contents "
                       + PdfBuilder::ref(pdf.addStream("BT /F1 16 Tf 76 696 Td (See equation \\(1\\)) Tj "
                                                       "0 -50 Td (The paper's site) Tj ET"))
                       + " /Annots [" + PdfBuilder::ref(equation) + " " + PdfBuilder::ref(web) + "] >>");
    QByteArray content;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column)
            content += QByteArray::number(0.2 + 0.2 * column) + " " + QByteArray::number(0.3 + 0.5 * row) + " "
                     + QByteArray::number(0.9 - 0.2 * column) + " rg " + QByteArray::number(72 + 60 * column) + " "
                     + QByteArray::number(580 - 40 * row) + " 50 30 re f\n";
    content += "0 g BT /F1 14 Tf 76 500 Td (" + equationText().toLatin1() + ") Tj ET";
    pdf.set(page2, "<< /Type /Page /Parent " + PdfBuilder::ref(pages) + " /MediaBox [0 0 612 792] /Resources "
                       + resources + " /Contents " + PdfBuilder::ref(pdf.addStream(content)) + " >>");
    return pdf.finish(catalog);
}

} // namespace Fixtures

#endif

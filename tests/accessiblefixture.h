#ifndef TESTS_ACCESSIBLEFIXTURE_H
#define TESTS_ACCESSIBLEFIXTURE_H

// A two-page document whose text, lines and links are known exactly, for
// the screen reader and keyboard tests and the end-to-end check with an
// assistive-technology client. Page 1 reads, line by line:
//   Accessible reading test
//   Second line of text
//   Example site           (a link to https://example.com/)
//   Go to page two         (a link to page 2)
// and page 2 reads "Page two text".

#include "pdfbuilder.h"

#include <QByteArray>
#include <QRectF>
#include <QStringList>

namespace Fixtures {

inline QStringList accessibleLines() { return {"Accessible reading test", "Second line of text", "Example site", "Go to page two"}; }

// The links' rectangles, PDF points (y up): over lines 3 and 4.
inline QRectF accessibleLinkRect(int index) { return QRectF(68, 634 - 30 * index, 140, 24); }

inline QByteArray accessiblePdf()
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
    QByteArray text = "BT /F1 18 Tf 72 700 Td";
    const QStringList lines = accessibleLines();
    for (int i = 0; i < lines.size(); ++i)
        text += (i ? " 0 -30 Td (" : " (") + lines[i].toLatin1() + ") Tj";
    text += " ET";
    auto rect = [](const QRectF &r) {
        return "[" + QByteArray::number(r.left()) + " " + QByteArray::number(r.top()) + " "
             + QByteArray::number(r.right()) + " " + QByteArray::number(r.bottom()) + "]";
    };
    const int web = pdf.add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect " + rect(accessibleLinkRect(0))
                            + " /A << /S /URI /URI (https://example.com/) >> >>");
    const int internal = pdf.add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect "
                                 + rect(accessibleLinkRect(1)) + " /Dest [" + PdfBuilder::ref(page2)
                                 + " /XYZ 0 792 0] >>");
    pdf.set(page1, "<< /Type /Page /Parent " + PdfBuilder::ref(pages) + " /MediaBox [0 0 612 792] /Resources "
                       + resources + " /Contents " + PdfBuilder::ref(pdf.addStream(text)) + " /Annots ["
                       + PdfBuilder::ref(web) + " " + PdfBuilder::ref(internal) + "] >>");
    // Links over no text on page 2: named by where they lead.
    const int back = pdf.add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [300 100 400 150] /Dest ["
                             + PdfBuilder::ref(page1) + " /XYZ 0 792 0] >>");
    const int away = pdf.add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [300 200 400 250]"
                             " /A << /S /URI /URI (https://www.example.org/some/where?q=1) >> >>");
    pdf.set(page2, "<< /Type /Page /Parent " + PdfBuilder::ref(pages) + " /MediaBox [0 0 612 792] /Resources "
                       + resources + " /Contents "
                       + PdfBuilder::ref(pdf.addStream("BT /F1 18 Tf 72 700 Td (Page two text) Tj ET"))
                       + " /Annots [" + PdfBuilder::ref(back) + " " + PdfBuilder::ref(away) + "] >>");
    return pdf.finish(catalog);
}

} // namespace Fixtures

#endif

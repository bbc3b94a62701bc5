#ifndef QPDF_ENGINE_PDFOUT_H
#define QPDF_ENGINE_PDFOUT_H

// Pages of a document copied into a new PDF document, in memory: what
// printing to a PDF file writes, so that the pages stay as they are drawn
// (vectors, fonts, images as the file has them) and their text stays text.

#include "engine.h"

#include <QByteArray>

#include <cstddef>

struct pdf_graft_map;

namespace qpdf::engine {

// One new document being made from the pages of one source document. All
// calls on one thread.
class PdfOutput
{
public:
    PdfOutput();
    ~PdfOutput();
    PdfOutput(const PdfOutput &) = delete;
    PdfOutput &operator=(const PdfOutput &) = delete;

    // Adds a copy of the page (its content, resources and the appearance of
    // its printable annotations; nothing that leads elsewhere in the
    // document: no links, form fields' logic or outline). Takes the source
    // document's lock while copying.
    RenderStatus addPage(const Document &document, int page);
    int pageCount() const { return m_pages; }
    // Writes the new document and hands over its bytes: Failed when they
    // would be more than `maxBytes` or no page was added.
    RenderStatus finish(std::size_t maxBytes, QByteArray *out);

private:
    pdf_document *m_doc = nullptr;  // the new document
    pdf_graft_map *m_map = nullptr;   // objects copied so far, so that shared ones are copied once
    const Document *m_source = nullptr;
    int m_pages = 0;
};

} // namespace qpdf::engine

#endif

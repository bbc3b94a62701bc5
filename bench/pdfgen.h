#ifndef BENCH_PDFGEN_H
#define BENCH_PDFGEN_H

#include <QByteArray>
#include <QString>

namespace bench {

// A PDF of `pages` A4 pages that all draw one shared content stream (some
// text and vector art, so that a page is not free to render). The page tree
// is balanced with a small fan-out, as a producer of long documents writes it.
QByteArray generatePdf(int pages);

// Writes generatePdf(pages) to `path`; answers whether that worked.
bool writePdf(const QString &path, int pages);

} // namespace bench

#endif

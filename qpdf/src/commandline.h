#ifndef QPDF_COMMANDLINE_H
#define QPDF_COMMANDLINE_H

#include <QByteArray>
#include <QList>

namespace qpdf {

// Where argument `index` of a program's command line is once the toolkit
// has taken its own options out, as QApplication does before the program
// reads argv ("viewer -platform xcb file.pdf" leaves "viewer file.pdf"):
// its place in `raw` (the whole command line, the program first), or -1
// when there is no such argument. Options the toolkit does not know stay,
// as they stay in argv.
int argumentAfterToolkitOptions(const QList<QByteArray> &raw, int index);

} // namespace qpdf

#endif

#ifndef QPDF_VIEW_PLAINTEXT_H
#define QPDF_VIEW_PLAINTEXT_H

#include <QString>

class QLabel;

namespace qpdf::view {

// Text that comes from a document or a file name is never markup. Tooltips
// and labels take text that looks like HTML as HTML (an <img> in a link
// address would make the window read that file); these two are the only
// ways such text reaches them.

// A tooltip showing `text` as it is: escaped, line breaks kept.
QString plainToolTip(const QString &text);

// Shows `text` on the label as it is, whatever it looks like.
void setPlainText(QLabel *label, const QString &text);

} // namespace qpdf::view

#endif

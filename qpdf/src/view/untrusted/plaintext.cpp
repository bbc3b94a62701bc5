/*
 * Shows untrusted text exactly as written. Tooltips get it HTML-escaped inside a pre-wrap
 * paragraph so line breaks survive. Labels are switched to plain-text format.
 */
#include "plaintext.h"

#include <QLabel>

namespace qpdf::view {

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString(); // an empty tooltip hides it
    return QLatin1String("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QLatin1String("</p>");
}

void setPlainText(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

} // namespace qpdf::view

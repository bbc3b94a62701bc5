#ifndef TESTS_FIXTURES_H
#define TESTS_FIXTURES_H

// Documents for the tests, written at run time so each test knows what is in
// them. Writing a PDF lays out text, so a QGuiApplication must exist.

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>

namespace Fixtures {

// Writes `pageCount` pages of `pageSize`. Page i shows texts[i], or "Page i+1"
// where no text is given, in large black letters inside a thin frame, so a
// rendered page has both plain white and dark pixels.
inline bool writePdf(const QString &path, int pageCount = 1,
                     const QPageSize &pageSize = QPageSize(QPageSize::A4),
                     const QStringList &texts = {})
{
    QPdfWriter writer(path);
    writer.setPageSize(pageSize);
    writer.setPageMargins(QMarginsF());
    writer.setResolution(72); // painter units are points
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    const QRectF page(QPointF(), pageSize.size(QPageSize::Point));
    const qreal margin = page.width() / 12;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(page.width() / 10));
    painter.setFont(font);
    for (int i = 0; i < pageCount; ++i) {
        if (i > 0 && !writer.newPage())
            return false;
        painter.drawRect(page.adjusted(margin / 2, margin / 2, -margin / 2, -margin / 2));
        const QString text = i < texts.size() ? texts.at(i) : QStringLiteral("Page %1").arg(i + 1);
        painter.drawText(page.adjusted(margin, margin, -margin, -margin),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    }
    return painter.end();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace Fixtures

#endif

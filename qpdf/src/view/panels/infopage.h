#ifndef QPDF_VIEW_INFOPAGE_H
#define QPDF_VIEW_INFOPAGE_H

#include "engine/properties.h"

#include <QScrollArea>
#include <QSizeF>

#include <utility>

class QFormLayout;

namespace qpdf::view {

// The document's properties as the side panel shows them: the file, what
// the document says of itself, its pages, its protection and its fonts.
// Everything is plain text (markup in a title shows as written) that can be
// selected and copied.
class InfoPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit InfoPage(QWidget *parent = nullptr);

    // Starts over: the file only, until the properties are read.
    void setFile(const QString &path);
    void setProperties(const engine::DocumentProperties &properties);
    // The page being read, its size in points (empty while unknown), and
    // how many pages there are.
    void setPage(int page, QSizeF points, int pageCount);
    bool hasProperties() const { return m_known; }

    // Each row as "label: value", a line each (values of several lines
    // indented), as a reader copying it all would want it.
    QString text() const;

    // "210 × 297 mm (8.27 × 11.69 in)"
    static QString describeSize(QSizeF points);
    // What a protected document restricts, e.g. "AES 128-bit; no printing".
    static QString describeProtection(const engine::DocumentProperties &properties);

private:
    void rebuild();
    void addRow(const QString &label, const QString &value);

    QWidget *m_content;
    QFormLayout *m_form;
    QString m_fileName;
    qint64 m_fileSize = -1;
    engine::DocumentProperties m_properties;
    bool m_known = false;
    int m_page = -1;
    int m_pageCount = 0;
    QSizeF m_pagePoints;
    QVector<std::pair<QString, QString>> m_rows;
};

} // namespace qpdf::view

#endif

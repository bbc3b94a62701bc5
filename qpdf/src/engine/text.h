#ifndef QPDF_ENGINE_TEXT_H
#define QPDF_ENGINE_TEXT_H

// The text of a page as the engine reads it, handed over in Qt terms. Like
// everything the engine gives out, positions are in page points.

#include "engine.h"

#include <QRectF>
#include <QString>
#include <QVector>

#include <cstddef>

namespace qpdf::engine {

// A character's box; floats, because a long document has millions of them.
struct TextBox
{
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    QRectF rect() const { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); }
};

// Characters on a common baseline, in reading order.
struct TextLine
{
    int start = 0;  // index of the line's first UTF-16 unit in TextPage::text
    int length = 0; // in UTF-16 units
    int block = 0;  // lines of one block (a paragraph) share the number
    QRectF rect;
};

// The characters of a page in reading order: blocks, their lines, and the
// characters of each line one after the other, with no separators added.
// Ligatures are expanded; every UTF-16 unit has its box.
struct TextPage
{
    int page = -1;
    QString text;
    QVector<TextBox> boxes; // one per UTF-16 unit of text
    QVector<TextLine> lines;

    std::size_t byteSize() const
    {
        return sizeof(TextPage) + std::size_t(text.capacity()) * sizeof(QChar)
               + std::size_t(boxes.capacity()) * sizeof(TextBox) + std::size_t(lines.capacity()) * sizeof(TextLine);
    }
};

// Reads the text of a recorded page. Runs without the document lock.
RenderStatus extractText(const DisplayList &list, Cookie *cookie, TextPage *out);

} // namespace qpdf::engine

#endif

#ifndef QPDF_TEXT_PAGETEXT_H
#define QPDF_TEXT_PAGETEXT_H

// What search and selection do with the text of one page: how its lines join
// into running text, finding a query, the boxes of a stretch of characters,
// plain text for the clipboard and hit testing.
//
// Positions are caret positions in TextPage::text: n is just before the n-th
// UTF-16 unit, so a stretch of text is a half-open range [start, end).

#include "../engine/text.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

#include <limits>

namespace qpdf::text {

using engine::TextPage;

// A query as the user typed it, prepared once for matching many pages.
struct SearchQuery
{
    QString needle;       // whitespace trimmed and collapsed to single spaces
    bool caseSensitive = false;
    bool wholeWords = false;

    // Smart case: a capital letter in the query makes it case-sensitive.
    static SearchQuery fromUserText(const QString &text, bool wholeWords);
    bool isEmpty() const { return needle.isEmpty(); }
    bool operator==(const SearchQuery &o) const
    {
        return needle == o.needle && caseSensitive == o.caseSensitive && wholeWords == o.wholeWords;
    }
    bool operator!=(const SearchQuery &o) const { return !(*this == o); }
};

struct TextMatch
{
    int page = -1;
    int start = 0, end = 0;  // in TextPage::text
    QVector<QRectF> rects;   // page points, one per line the match covers
};

// All matches of `query` on the page, in reading order. Lines of one block
// run on with a space between them (a hyphen ending a line before a word
// that goes on in lower case is dropped), blocks never run into each other.
// Only matches [first, first + limit) are made, with their boxes; *total,
// when asked for, counts them all.
QVector<TextMatch> findAll(const TextPage &page, const SearchQuery &query, int first = 0,
                           int limit = std::numeric_limits<int>::max(), int *total = nullptr);

// One box per line that [start, end) touches.
QVector<QRectF> rangeRects(const TextPage &page, int start, int end);

// The characters of [start, end) as plain text: lines joined with newlines,
// a line-end hyphen dropped under the same rule as search when the range
// goes on into the next line.
QString plainText(const TextPage &page, int start, int end);

// The caret position nearest to `point`; with nothing on the page, 0.
int caretAt(const TextPage &page, QPointF point);
// Whether `point` lies on a line of text.
bool isOverText(const TextPage &page, QPointF point);
// The word, or the line, around the character at `point`: false when there
// is no character there.
bool wordAt(const TextPage &page, QPointF point, int *start, int *end);
bool lineAt(const TextPage &page, QPointF point, int *start, int *end);

} // namespace qpdf::text

#endif

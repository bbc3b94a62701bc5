/*
 * Gives page text three uses: search, copying and pointer hit tests, all over the same character
 * arrays. flatten builds a search string with an origin map back into page.text. findAll matches
 * in that string, maps each hit back to a page range, and gets its rectangles from rangeRects (via
 * linesOf and unitedBoxes). plainText copies with the same line-join rules, and caretAt, wordAt
 * and lineAt turn a point into text positions. The code indexes page.boxes with the same indices
 * as page.text, and linesOf's binary search needs page.lines ordered by position.
 */
#include "pagetext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qpdf::text {
namespace {

using engine::TextLine;

// A little slack around lines, so that the pointer does not have to hit a
// glyph's box to the exact point.
constexpr double kLineSlack = 1.0;

bool isSpace(QChar c) { return c.isSpace(); }
bool isRightToLeft(QChar c) { return c.direction() == QChar::DirR || c.direction() == QChar::DirAL; }
// Besides the ASCII hyphen, the soft hyphen and the Unicode hyphen also count.
bool isHyphen(QChar c) { return c == QLatin1Char('-') || c == QChar(0x00ad) || c == QChar(0x2010); }
// Surrogate halves count as word characters, so a character outside the BMP never splits a word.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_') || c.isSurrogate(); }

enum class Join {
    Space,       // the next line of the same block goes on after a space
    Hyphenated,  // the word goes on in the next line: the hyphen goes away
    Block,       // the next line starts a new block, or there is none
};

// The line's characters without the whitespace around them.
void contentOf(const TextPage &page, const TextLine &line, int *start, int *end)
{
    // A line of nothing but whitespace gives an empty range at its end: s runs up to e, and the
    // second loop then stops at once.
    int s = line.start, e = line.start + line.length;
    while (s < e && isSpace(page.text.at(s)))
        ++s;
    while (e > s && isSpace(page.text.at(e - 1)))
        --e;
    *start = s;
    *end = e;
}

Join joinAfter(const TextPage &page, int index)
{
    const auto &lines = page.lines;
    // The last line, or one followed by a line of another block, gets a Block join.
    if (index + 1 >= lines.size() || lines.at(index + 1).block != lines.at(index).block)
        return Join::Block;
    int s, e, ns, ne;
    contentOf(page, lines.at(index), &s, &e);
    contentOf(page, lines.at(index + 1), &ns, &ne);
    // "hyphen-" + "ated" is one word; "Smith-" + "Jones" or "-" + "2" is not.
    if (e - s >= 2 && isHyphen(page.text.at(e - 1)) && page.text.at(e - 2).isLetter() && ns < ne
        && page.text.at(ns).isLower())
        return Join::Hyphenated;
    // Also taken when the next line has no content, because ns < ne fails then.
    return Join::Space;
}

// The page's text as search sees it: whitespace collapsed, lines of a block
// joined by a space or by nothing (hyphenation), blocks by a newline that no
// query can contain. origin[i] is where flat character i came from in the
// page's text, -1 for joins.
struct Flat
{
    QString text;
    QVector<int> origin;

    void append(QChar c, int from)
    {
        text.append(c);
        origin.append(from);
    }
};

Flat flatten(const TextPage &page)
{
    Flat flat;
    // There is at most one join character per line on top of the page's own characters.
    flat.text.reserve(page.text.size() + page.lines.size());
    flat.origin.reserve(page.text.size() + page.lines.size());
    // Starting as if after a space drops leading whitespace. Each run of whitespace becomes one '
    // ' whose origin is the run's first character.
    bool afterSpace = true;
    for (int i = 0; i < page.lines.size(); ++i) {
        int s, e;
        contentOf(page, page.lines.at(i), &s, &e);
        const Join join = joinAfter(page, i);
        // joinAfter checked that e - 1 is the hyphen, so "hyphen-" + "ated" flattens to
        // "hyphenated".
        if (join == Join::Hyphenated)
            --e;
        for (int j = s; j < e; ++j) {
            const QChar c = page.text.at(j);
            if (isSpace(c)) {
                if (!afterSpace)
                    flat.append(QLatin1Char(' '), j);
                afterSpace = true;
            } else {
                flat.append(c, j);
                afterSpace = false;
            }
        }
        // A Block join is appended even after the last line, so non-empty flat text ends with
        // '\n'.
        if (join == Join::Block) {
            flat.append(QLatin1Char('\n'), -1);
            afterSpace = true;
        } else if (join == Join::Space && !afterSpace) {
            // No space is added when the line already ended on one, as happens after an empty
            // line.
            flat.append(QLatin1Char(' '), -1);
            afterSpace = true;
        }
    }
    return flat;
}

// Lines [first, last] that hold part of [start, end).
void linesOf(const TextPage &page, int start, int end, int *first, int *last)
{
    const auto &lines = page.lines;
    // Finds the first line whose end lies past start. When start is past every line, first is the
    // line count and the range comes back empty.
    auto it = std::upper_bound(lines.begin(), lines.end(), start,
                               [](int pos, const TextLine &l) { return pos < l.start + l.length; });
    *first = int(it - lines.begin());
    *last = *first - 1;
    // When no line starts before end, last stays at first - 1, and the callers' loops do not run.
    for (int i = *first; i < lines.size() && lines.at(i).start < end; ++i)
        *last = i;
}

// The box around the characters' boxes (those of no size left out): plain
// arithmetic on the floats, as a line may have a million characters.
QRectF unitedBoxes(const TextPage &page, int start, int end)
{
    // Both corners go into the min and max, as a box may have x0 > x1. Boxes with no size are
    // skipped entirely.
    float left = std::numeric_limits<float>::max(), top = left;
    float right = std::numeric_limits<float>::lowest(), bottom = right;
    bool any = false;
    const engine::TextBox *boxes = page.boxes.constData();
    for (int j = start; j < end; ++j) {
        const engine::TextBox &b = boxes[j];
        if (b.x0 == b.x1 && b.y0 == b.y1)
            continue;
        left = std::min(left, std::min(b.x0, b.x1));
        right = std::max(right, std::max(b.x0, b.x1));
        top = std::min(top, std::min(b.y0, b.y1));
        bottom = std::max(bottom, std::max(b.y0, b.y1));
        any = true;
    }
    // A null QRectF means no box had a size; rangeRects drops it.
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
}

// Zero inside [lo, hi]. For example, v = 5 with lo = 10 gives 5, and v = 12 with hi = 10 gives 2.
double distance(double v, double lo, double hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; }

// The line nearest to `point`: first by vertical distance, then horizontal.
int nearestLine(const TextPage &page, QPointF point)
{
    int best = -1;
    double bestDy = std::numeric_limits<double>::max(), bestDx = bestDy;
    for (int i = 0; i < page.lines.size(); ++i) {
        const QRectF &r = page.lines.at(i).rect;
        const double dy = distance(point.y(), r.top(), r.bottom());
        const double dx = distance(point.x(), r.left(), r.right());
        // On equal dy the smaller dx wins. On a full tie the earlier line is kept.
        if (dy < bestDy || (dy == bestDy && dx < bestDx)) {
            best = i;
            bestDy = dy;
            bestDx = dx;
        }
    }
    return best;
}

int lineUnder(const TextPage &page, QPointF point)
{
    // When widened lines overlap, the earlier index wins.
    for (int i = 0; i < page.lines.size(); ++i)
        if (page.lines.at(i).rect.adjusted(-kLineSlack, -kLineSlack, kLineSlack, kLineSlack).contains(point))
            return i;
    return -1;
}

// The character of the line under `point`, or -1.
int charUnder(const TextPage &page, QPointF point, int *lineIndex)
{
    const int li = lineUnder(page, point);
    *lineIndex = li;
    if (li < 0)
        return -1;
    const TextLine &line = page.lines.at(li);
    // A line of length 0 yields its start index.
    int best = line.start;
    double bestDx = std::numeric_limits<double>::max();
    for (int j = line.start; j < line.start + line.length; ++j) {
        const auto &b = page.boxes.at(j);
        const double dx = distance(point.x(), std::min(b.x0, b.x1), std::max(b.x0, b.x1));
        if (dx < bestDx) {
            best = j;
            bestDx = dx;
        }
    }
    return best;
}

QString expandLigatures(const QString &s)
{
    // Looked up by code point minus 0xfb00. Two of the ligatures expand to three letters.
    static const char *const kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"}; // U+FB00..U+FB06
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        if (c.unicode() >= 0xfb00 && c.unicode() <= 0xfb06)
            out += QLatin1String(kLigatures[c.unicode() - 0xfb00]);
        else
            out += c;
    }
    return out;
}

} // namespace

SearchQuery SearchQuery::fromUserText(const QString &text, bool wholeWords)
{
    SearchQuery q;
    // simplified() collapses whitespace the way flatten does, so "a  b" matches the flat "a b".
    q.needle = expandLigatures(text).simplified();
    q.wholeWords = wholeWords;
    // Any uppercase letter makes the search case-sensitive. "pdf" finds "PDF", but "Pdf" does not
    // find "pdf".
    q.caseSensitive = std::any_of(q.needle.begin(), q.needle.end(), [](QChar c) { return c.isUpper(); });
    return q;
}

QVector<TextMatch> findAll(const TextPage &page, const SearchQuery &query, int first, int limit, int *total)
{
    QVector<TextMatch> matches;
    int found = 0;
    if (total)
        *total = 0;
    // An empty query or page, or a limit of zero or less, returns nothing with total 0.
    if (query.isEmpty() || page.text.isEmpty() || limit <= 0)
        return matches;
    first = std::max(first, 0);
    const Flat flat = flatten(page);
    const Qt::CaseSensitivity cs = query.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const int n = query.needle.size();
    int pos = 0;
    while ((pos = flat.text.indexOf(query.needle, pos, cs)) >= 0) {
        const int end = pos + n;
        // A hit is rejected only where word characters meet across one of its edges. Advancing by
        // one lets a later, overlapping hit still be found.
        if (query.wholeWords
            && ((pos > 0 && isWordChar(flat.text.at(pos - 1)) && isWordChar(flat.text.at(pos)))
                || (end < flat.text.size() && isWordChar(flat.text.at(end)) && isWordChar(flat.text.at(end - 1))))) {
            ++pos;
            continue;
        }
        // Join characters at either end have origin -1 and are trimmed off. A hit made only of
        // joins fails the check below and is not counted.
        int from = pos, last = end - 1;
        while (from < last && flat.origin.at(from) < 0)
            ++from;
        while (last > from && flat.origin.at(last) < 0)
            --last;
        if (flat.origin.at(from) >= 0) {
            // Hits before first are counted but not returned; the page's list holds at most limit
            // of them.
            if (found >= first && found - first < limit) {
                TextMatch m;
                m.page = page.page;
                m.start = flat.origin.at(from);
                // The range runs to just past the last page character, so a hyphen dropped by
                // flatten inside the hit is covered by it.
                m.end = flat.origin.at(last) + 1;
                m.rects = rangeRects(page, m.start, m.end);
                matches.append(m);
            }
            ++found;
            // Counting the rest is only worth it for whoever asked.
            if (!total && found - first >= limit)
                break;
        }
        // Search resumes after an accepted hit, so accepted hits never overlap.
        pos = end;
    }
    if (total)
        *total = found;
    return matches;
}

QVector<QRectF> rangeRects(const TextPage &page, int start, int end)
{
    QVector<QRectF> rects;
    int first, last;
    linesOf(page, start, end, &first, &last);
    for (int i = first; i <= last; ++i) {
        const TextLine &line = page.lines.at(i);
        // The range is clipped to each line, giving one rectangle per line that shows part of it.
        const int s = std::max(start, line.start), e = std::min(end, line.start + line.length);
        const QRectF r = unitedBoxes(page, s, e);
        if (!r.isNull())
            rects.append(r);
    }
    return rects;
}

QString plainText(const TextPage &page, int start, int end)
{
    QString out;
    start = std::clamp(start, 0, int(page.text.size()));
    end = std::clamp(end, start, int(page.text.size()));
    int first, last;
    linesOf(page, start, end, &first, &last);
    for (int i = first; i <= last; ++i) {
        const TextLine &line = page.lines.at(i);
        int s = std::max(start, line.start), e = std::min(end, line.start + line.length);
        // The last line is copied as is, trailing whitespace included, with no join after it.
        if (i == last) {
            out += page.text.midRef(s, e - s);
            break;
        }
        int cs, ce;
        contentOf(page, line, &cs, &ce);
        // Trailing whitespace is cut, but never below s. A selection that starts in the trailing
        // whitespace copies nothing from this line.
        e = std::min(e, std::max(ce, s));
        const Join join = joinAfter(page, i);
        // The hyphen goes only when the selection reaches the end of the line's content.
        if (join == Join::Hyphenated && e == ce)
            --e;
        out += page.text.midRef(s, e - s);
        // Unlike flatten, lines of the same block are separated by a newline, not a space.
        if (join != Join::Hyphenated)
            out += QLatin1Char('\n');
    }
    return out;
}

int caretAt(const TextPage &page, QPointF point)
{
    // A page without lines puts the caret at 0.
    const int li = nearestLine(page, point);
    if (li < 0)
        return 0;
    const TextLine &line = page.lines.at(li);
    const int end = line.start + line.length;
    // In a line without right-to-left characters, the caret goes before the first character whose
    // box centre lies right of the point, or at the line's end.
    if (std::none_of(page.text.begin() + line.start, page.text.begin() + end, isRightToLeft)) {
        for (int j = line.start; j < end; ++j) {
            const auto &b = page.boxes.at(j);
            if (point.x() < (double(b.x0) + b.x1) / 2)
                return j;
        }
        return end;
    }
    // A line with right-to-left text runs both ways: the caret goes before
    // or after the nearest character by which side of it reads first.
    int best = line.start;
    double bestDx = std::numeric_limits<double>::max();
    for (int j = line.start; j < end; ++j) {
        const auto &b = page.boxes.at(j);
        const double dx = distance(point.x(), std::min(b.x0, b.x1), std::max(b.x0, b.x1));
        if (dx < bestDx) {
            best = j;
            bestDx = dx;
        }
    }
    bool rtl = false;
    // Neutral characters such as digits or spaces take the direction of the nearest strong
    // character before them. When there is none, the run counts as left to right.
    for (int j = best; j >= line.start; --j) {
        const QChar::Direction d = page.text.at(j).direction();
        if (d == QChar::DirL || d == QChar::DirR || d == QChar::DirAL) {
            rtl = d != QChar::DirL;
            break;
        }
    }
    const auto &b = page.boxes.at(best);
    // In a right-to-left run the halves swap. A point left of the centre gives best + 1.
    const bool before = (point.x() < (double(b.x0) + b.x1) / 2) != rtl;
    return before ? best : best + 1;
}

bool isOverText(const TextPage &page, QPointF point) { return lineUnder(page, point) >= 0; }

bool wordAt(const TextPage &page, QPointF point, int *start, int *end)
{
    int li;
    const int c = charUnder(page, point, &li);
    if (c < 0)
        return false;
    const TextLine &line = page.lines.at(li);
    int s = c, e = c + 1;
    // A non-word character selects itself alone. A word grows only within its line, never across a
    // hyphenated break.
    if (isWordChar(page.text.at(c))) {
        while (s > line.start && isWordChar(page.text.at(s - 1)))
            --s;
        while (e < line.start + line.length && isWordChar(page.text.at(e)))
            ++e;
    }
    *start = s;
    *end = e;
    return true;
}

// The whole line is returned, including its surrounding whitespace.
bool lineAt(const TextPage &page, QPointF point, int *start, int *end)
{
    const int li = lineUnder(page, point);
    if (li < 0)
        return false;
    *start = page.lines.at(li).start;
    *end = *start + page.lines.at(li).length;
    return true;
}

} // namespace qpdf::text

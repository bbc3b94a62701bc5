// Page labels as data: formatting a page's label, finding the page a label
// names, and the ranges' form for another process. No engine here.

#include "pagelabels.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <limits>

namespace qpdf::engine {
namespace {

QString roman(qint64 n, bool upper)
{
    static const struct
    {
        int value;
        const char *digits;
    } table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                 {40, "xl"},  {10, "x"},    {9, "ix"},   {5, "v"},    {4, "iv"},   {1, "i"}};
    QString out;
    for (const auto &step : table) {
        for (; n >= step.value; n -= step.value)
            out += QLatin1String(step.digits);
    }
    return upper ? out.toUpper() : out;
}

QString letters(qint64 n, bool upper)
{
    // How many times the letter repeats, and which letter: for n = 53, (52)/26 + 1 = 3 copies of
    // letter 52 % 26 = 0, giving "aaa"; for n = 26, one copy of letter 25, giving "z".
    const qint64 count = (n - 1) / 26 + 1;
    // A number that needs more than kMaxPageLabelLetters copies of its letter is written as
    // decimal instead.
    if (count > kMaxPageLabelLetters)
        return QString::number(n);
    return QString(int(count), QChar((upper ? 'A' : 'a') + int((n - 1) % 26)));
}

// Number n (at least 1) in the style; decimal where the style would be
// unreasonably long.
QString numeral(PageLabelStyle style, qint64 n)
{
    switch (style) {
    case PageLabelStyle::None: return QString();
    case PageLabelStyle::Decimal: break;
    case PageLabelStyle::UpperRoman:
    case PageLabelStyle::LowerRoman:
        if (n <= kMaxRomanPageNumber)
            return roman(n, style == PageLabelStyle::UpperRoman);
        break;
    case PageLabelStyle::UpperLetters:
    case PageLabelStyle::LowerLetters: return letters(n, style == PageLabelStyle::UpperLetters);
    }
    return QString::number(n);
}

QString labelIn(const PageLabelRange &range, int page)
{
    if (range.style == PageLabelStyle::None)
        return range.prefix;
    // The number is start (raised to at least 1) plus how far the page is from firstPage, computed
    // in qint64 so that a start near INT_MAX cannot overflow. For example, start 5, firstPage 10
    // and page 12 give the number 7.
    return range.prefix + numeral(range.style, qint64(std::max(range.start, 1)) + (qint64(page) - range.firstPage));
}

// The numbers a label's numeral may stand for: -1 where it is none. The
// caller formats the page it leads to again and compares, so these may be
// lenient (any case, numerals that are not written so).
qint64 parseDecimal(const QString &s)
{
    // Nineteen or more digits could overflow qint64, so such strings count as no number.
    if (s.isEmpty() || s.size() > 18)
        return -1;
    qint64 n = 0;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

int romanDigit(QChar c)
{
    switch (c.toLower().unicode()) {
    case 'i': return 1;
    case 'v': return 5;
    case 'x': return 10;
    case 'l': return 50;
    case 'c': return 100;
    case 'd': return 500;
    case 'm': return 1000;
    default: return 0;
    }
}

qint64 parseRoman(const QString &s)
{
    if (s.isEmpty() || s.size() > 20)
        return -1;
    qint64 n = 0;
    for (int i = 0; i < s.size(); ++i) {
        const int digit = romanDigit(s[i]);
        if (!digit)
            return -1;
        const int next = i + 1 < s.size() ? romanDigit(s[i + 1]) : 0;
        // A digit followed by a larger one is subtracted. For "iv", i is followed by v, so the sum
        // is -1 + 5 = 4.
        n += next > digit ? -digit : digit;
    }
    return n;
}

qint64 parseLetters(const QString &s)
{
    if (s.isEmpty() || s.size() > kMaxPageLabelLetters)
        return -1;
    const QChar first = s[0].toUpper();
    if (first < QLatin1Char('A') || first > QLatin1Char('Z'))
        return -1;
    for (QChar c : s) {
        if (c.toUpper() != first)
            return -1;
    }
    // For "AAA", the value is 2 * 26 + 0 + 1 = 53. This inverts letters(). The loop above rejects
    // mixed letters such as "AB".
    return qint64(s.size() - 1) * 26 + (first.unicode() - 'A') + 1;
}

// Where the numbers of a range go on: up to the next range or the end.
struct Span
{
    PageLabelRange range;
    int end;
};

std::vector<Span> spans(const std::vector<PageLabelRange> &ranges, int pageCount)
{
    std::vector<Span> out;
    // Pages before the first range get a span of their own with a default PageLabelRange
    // (firstPage 0, Decimal, start 1). That labels them with their 1-based number, as pageLabel()
    // does for such pages.
    const int firstRange = ranges.empty() ? pageCount : std::min(ranges.front().firstPage, pageCount);
    if (firstRange > 0)
        out.push_back({PageLabelRange(), firstRange}); // decimal from 1
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // A span ends at the next range's first page, clipped to pageCount. A range that starts at
        // or past that end has no pages, and no span is added for it.
        const int end = i + 1 < ranges.size() ? std::min(ranges[i + 1].firstPage, pageCount) : pageCount;
        if (ranges[i].firstPage >= 0 && ranges[i].firstPage < end)
            out.push_back({ranges[i], end});
    }
    return out;
}

// The page of span whose label is `text` under `cs`, or -1.
int findIn(const Span &span, const QString &text, Qt::CaseSensitivity cs)
{
    const PageLabelRange &range = span.range;
    if (!text.startsWith(range.prefix, cs))
        return -1;
    if (range.style == PageLabelStyle::None)
        return text.size() == range.prefix.size() ? range.firstPage : -1;
    const QString numeralText = text.mid(range.prefix.size());
    // Decimal is tried in every style, because numbers past kMaxRomanPageNumber or
    // kMaxPageLabelLetters are written in decimal. The second candidate is the value the style
    // itself parses to.
    qint64 candidates[2] = {parseDecimal(numeralText), -1};
    switch (range.style) {
    case PageLabelStyle::UpperRoman:
    case PageLabelStyle::LowerRoman: candidates[1] = parseRoman(numeralText); break;
    case PageLabelStyle::UpperLetters:
    case PageLabelStyle::LowerLetters: candidates[1] = parseLetters(numeralText); break;
    default: break;
    }
    const qint64 start = std::max(range.start, 1);
    for (qint64 n : candidates) {
        if (n < start)
            continue;
        // For a range at firstPage 4 in lower roman with start 1, the text "iii" gives n = 3 and
        // page 6. Comparing page with span.end before the int cast keeps numbers of up to 18
        // digits from producing an out-of-range page.
        const qint64 page = range.firstPage + (n - start);
        if (page < span.end && QString::compare(labelIn(range, int(page)), text, cs) == 0)
            return int(page);
    }
    return -1;
}

QString cleanPrefix(QString prefix)
{
    if (prefix.size() > kMaxPageLabelPrefix) {
        int cut = kMaxPageLabelPrefix;
        // Cutting between a high surrogate and the low surrogate after it would split one
        // character, so the cut moves back one unit.
        if (prefix.at(cut - 1).isHighSurrogate())
            --cut; // not half a character
        prefix.truncate(cut);
    }
    for (QChar &c : prefix) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return prefix;
}

constexpr quint32 kSerialMagic = 0x50474c42; // "PGLB"
constexpr quint8 kSerialVersion = 1;
// firstPage, style, start and the prefix's length: the least an entry takes.
constexpr int kSerialEntryBytes = 4 + 1 + 4 + 4;

} // namespace

QString pageLabel(const std::vector<PageLabelRange> &ranges, int page)
{
    if (page < 0)
        return QString();
    // upper_bound finds the first range that starts after page, so the range before it holds page.
    // With ranges at 0, 5 and 10, page 7 lands in the range at 5. This needs ranges sorted by
    // firstPage.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), page,
                                  [](int p, const PageLabelRange &range) { return p < range.firstPage; });
    if (after == ranges.begin())
        return QString::number(qint64(page) + 1);
    return labelIn(*(after - 1), page);
}

int pageForLabel(const std::vector<PageLabelRange> &ranges, int pageCount, const QString &text)
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty() || pageCount <= 0)
        return -1;
    const std::vector<Span> all = spans(ranges, pageCount);
    // The whole exact pass runs before any case-insensitive match is tried. An exact match on a
    // later page therefore wins over a match that differs only in case on an earlier page.
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (const Span &span : all) {
            const int page = findIn(span, wanted, cs);
            if (page >= 0)
                return page;
        }
    }
    return -1;
}

bool labelsAreNumbers(const std::vector<PageLabelRange> &ranges)
{
    return std::all_of(ranges.begin(), ranges.end(), [](const PageLabelRange &range) {
        // When start equals firstPage + 1, every page in the range is labelled with its own
        // 1-based number. The qint64 keeps firstPage INT_MAX from overflowing.
        return range.style == PageLabelStyle::Decimal && range.prefix.isEmpty()
            && qint64(range.start) == qint64(range.firstPage) + 1;
    });
}

std::vector<PageLabelRange> normalizePageLabels(std::vector<PageLabelRange> ranges, int pageCount)
{
    std::vector<PageLabelRange> out;
    for (PageLabelRange &range : ranges) {
        if (range.firstPage < 0 || range.firstPage >= pageCount)
            continue;
        range.start = std::max(range.start, 1);
        range.prefix = cleanPrefix(std::move(range.prefix));
        out.push_back(std::move(range));
    }
    // The sort is stable, so ranges that share a first page stay in their input order, and
    // unique() then keeps the first of them.
    std::stable_sort(out.begin(), out.end(),
                     [](const PageLabelRange &a, const PageLabelRange &b) { return a.firstPage < b.firstPage; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const PageLabelRange &a, const PageLabelRange &b) { return a.firstPage == b.firstPage; }),
              out.end());
    // The cut comes after sorting, so the ranges kept are the ones on the lowest pages.
    if (out.size() > std::size_t(kMaxPageLabelRanges))
        out.resize(std::size_t(kMaxPageLabelRanges));
    return out;
}

QByteArray serializePageLabels(const std::vector<PageLabelRange> &ranges)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Both processes use a fixed stream version so that they encode the QString prefixes the same
    // way.
    out.setVersion(QDataStream::Qt_5_15);
    out << kSerialMagic << kSerialVersion << quint32(ranges.size());
    for (const PageLabelRange &range : ranges)
        out << qint32(range.firstPage) << quint8(range.style) << qint32(range.start) << range.prefix;
    return bytes;
}

bool deserializePageLabels(const QByteArray &bytes, std::vector<PageLabelRange> *ranges)
{
    ranges->clear();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_15);
    quint32 magic = 0, count = 0;
    quint8 version = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != kSerialMagic || version != kSerialVersion
        || count > quint32(kMaxPageLabelRanges) || qint64(count) * kSerialEntryBytes > bytes.size())
        return false;
    std::vector<PageLabelRange> read;
    read.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        qint32 firstPage = 0, start = 0;
        quint8 style = 0;
        QString prefix;
        in >> firstPage >> style >> start >> prefix;
        // These checks hold the ranges to what normalizePageLabels() produces: first pages at
        // least 0 and strictly ascending, a known style, start at least 1, and a prefix that
        // cleanPrefix() would leave unchanged, which also keeps it within kMaxPageLabelPrefix.
        const bool valid = in.status() == QDataStream::Ok && firstPage >= 0
            && (read.empty() || firstPage > read.back().firstPage)
            && style <= quint8(PageLabelStyle::LowerLetters) && start >= 1 && cleanPrefix(prefix) == prefix;
        if (!valid)
            return false;
        read.push_back({firstPage, PageLabelStyle(style), prefix, start});
    }
    // Bytes left over after the last entry make the whole input invalid.
    if (!in.atEnd())
        return false;
    *ranges = std::move(read);
    // *ranges is filled only here. It was cleared on entry, so every false return leaves it empty.
    return true;
}

} // namespace qpdf::engine

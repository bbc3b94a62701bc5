#ifndef QPDF_ENGINE_PAGELABELS_H
#define QPDF_ENGINE_PAGELABELS_H

// Page labels: the names a document gives its pages ("iv", "12", "A-3")
// instead of their numbers. A document lists ranges of pages, each with a
// numbering style, a prefix and a first number. Document::pageLabels() reads
// them; everything here works on the ranges alone (formatting, looking a
// label up, carrying them to another process) and speaks Qt only.

#include <QByteArray>
#include <QString>

#include <vector>

namespace qpdf::engine {

enum class PageLabelStyle : unsigned char {
    None,         // the prefix alone
    Decimal,      // 1, 2, 3
    UpperRoman,   // I, II, III
    LowerRoman,   // i, ii, iii
    UpperLetters, // A .. Z, AA .. ZZ, AAA ..
    LowerLetters, // a .. z, aa .. zz, aaa ..
};

// The pages from firstPage (0-based) up to the next range's first page are
// labelled prefix + the number start, start + 1, ... in the style.
struct PageLabelRange
{
    int firstPage = 0;
    PageLabelStyle style = PageLabelStyle::Decimal;
    QString prefix;
    int start = 1; // at least 1

    bool operator==(const PageLabelRange &o) const
    {
        return firstPage == o.firstPage && style == o.style && prefix == o.prefix && start == o.start;
    }
    bool operator!=(const PageLabelRange &o) const { return !(*this == o); }
};

// Longer prefixes are cut: a label is a short name shown in the page
// indicator, and a document could make every label megabytes long.
constexpr int kMaxPageLabelPrefix = 128;
// Roman numerals for larger numbers are long runs of M; those are written
// in decimal.
constexpr int kMaxRomanPageNumber = 4999;
// Letters repeat: 53 is AAA. Numbers needing more letters than this are
// written in decimal.
constexpr int kMaxPageLabelLetters = 100;
// One range a page at most; the page tree holds no more pages than this.
constexpr int kMaxPageLabelRanges = 1 << 20;

// The label of a page (0-based) under `ranges`, sorted by first page with
// no first page twice (as Document::pageLabels() and
// deserializePageLabels() give them). A page before the first range, or any
// page when there are no ranges, is labelled with its number (1-based). A
// range without a style and an empty prefix labels its pages "". Empty for
// a negative page.
QString pageLabel(const std::vector<PageLabelRange> &ranges, int page);

// The first page (0-based, below pageCount) whose label is `text`, leading
// and trailing spaces ignored: compared exactly first, then ignoring case.
// -1 when no page has that label: the caller may then take a number typed
// as a page number.
int pageForLabel(const std::vector<PageLabelRange> &ranges, int pageCount, const QString &text);

// Whether every page's label is its number, so that showing labels would
// only repeat the numbers (also true without ranges).
bool labelsAreNumbers(const std::vector<PageLabelRange> &ranges);

// The ranges in the form Document::pageLabels() gives them: ranges beyond
// the document (firstPage < 0 or >= pageCount) dropped, sorted by first
// page, the first of two ranges on one page kept, start at least 1,
// prefixes cut to kMaxPageLabelPrefix with control characters as spaces.
std::vector<PageLabelRange> normalizePageLabels(std::vector<PageLabelRange> ranges, int pageCount);

// The ranges as bytes, for another process; deserializePageLabels() checks
// everything it reads (sorted, in bounds, known styles, nothing left over)
// and answers false, with *ranges empty, for anything else.
QByteArray serializePageLabels(const std::vector<PageLabelRange> &ranges);
bool deserializePageLabels(const QByteArray &bytes, std::vector<PageLabelRange> *ranges);

} // namespace qpdf::engine

#endif

// Page labels: formatting a page's label, finding the page a typed label
// names, the ranges' form for another process, reading them from documents,
// well-made and hostile, and the widget naming its pages by them.

#include "engine/engine.h"
#include "engine/pagelabels.h"
#include "fixtures.h"
#include "hostilepdf.h"
#include "view/accessibility/documentaccess.h"
#include "view/bars/controlstrip.h"
#include "view/overlays/pageindicator.h"
#include "view/page/pageview.h"

#include <QDataStream>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <qpdfwidget.h>

#include <climits>
#include <functional>

using namespace qpdf::engine;
using Ranges = std::vector<PageLabelRange>;
using S = PageLabelStyle;

// Registering the vector type lets it be a QTest data column, which QFETCH needs in the
// data-driven tests below.
Q_DECLARE_METATYPE(Ranges)

namespace {

// `pages` pages; the catalogue's /PageLabels is `labels`. The `nodes` are
// objects 5, 6, ... (in an object stream, so that long chains cost little),
// the pages come after them.
QByteArray labelled(int pages, const QByteArray &labels, const QList<QByteArray> &nodes = {})
{
    // The nodes take object numbers from 5 up, so the pages start right after them; with two
    // nodes, the nodes are 5 and 6 and the pages start at 7.
    const int firstPage = 5 + nodes.size();
    QByteArray kids;
    QList<QByteArray> packed = nodes;
    // Pages are appended after the nodes in the same packed list, so the i-th page gets number
    // firstPage + i, matching the reference written into /Kids.
    for (int i = 0; i < pages; ++i) {
        kids += HostilePdf::ref(firstPage + i) + ' ';
        packed.append("<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 3 0 R>>");
    }
    // The catalogue names the page tree as object 2, so the page tree must stay the second of
    // these objects; every page also names 2 as its parent and 3 as its contents.
    return HostilePdf::withObjectStream({"<< /Type /Catalog /Pages 2 0 R /PageLabels " + labels + " >>",
                                         "<< /Type /Pages /Kids [" + kids + "] /Count "
                                             + QByteArray::number(pages) + " >>",
                                         HostilePdf::mark()},
                                        packed);
}

// The open error is dropped; callers check the returned pointer instead.
std::shared_ptr<Document> open(const QByteArray &pdf)
{
    OpenError error;
    return Document::openMemory(pdf, &error);
}

// The labels of the first pages, joined by "|".
QString firstLabels(const Ranges &ranges, int pages)
{
    QStringList labels;
    // At most eight pages are labelled, so a document of 3000 pages is compared by its first eight
    // labels only.
    for (int page = 0; page < std::min(pages, 8); ++page)
        labels.append(pageLabel(ranges, page));
    return labels.join(QLatin1Char('|'));
}

QByteArray written(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // A fixed stream version keeps the bytes the tests build and the bytes the library reads in
    // one layout, whatever Qt's default version is.
    out.setVersion(QDataStream::Qt_5_15);
    write(out);
    return bytes;
}

// A serialization with these entries (page, style, start, prefix).
QByteArray entries(const QList<std::tuple<qint32, quint8, qint32, QString>> &list)
{
    return written([&](QDataStream &out) {
        // The header is a 32-bit magic, an 8-bit version (1) and a 32-bit entry count; the
        // bad-bytes rows below change one of these at a time.
        out << quint32(0x50474c42) << quint8(1) << quint32(list.size());
        for (const auto &[page, style, start, prefix] : list)
            out << page << style << start << prefix;
    });
}

} // namespace

class tst_PageLabels : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void lookup_data();
    void lookup();
    void labelsAreNumbers();
    void normalize();
    void roundTrip();
    void rejectsBadBytes_data();
    void rejectsBadBytes();
    void document();
    void hostileTrees_data();
    void hostileTrees();
    void shownByTheWidget();
};

void tst_PageLabels::format_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("label");

    // A label is the range's start plus the page's distance from the range's first page; in
    // "decimal from 5", page 2 is 5 + 2 = 7.
    QTest::newRow("decimal") << Ranges{{0, S::Decimal, "", 1}} << 41 << "42";
    QTest::newRow("decimal from 5") << Ranges{{0, S::Decimal, "", 5}} << 2 << "7";
    QTest::newRow("roman 4") << Ranges{{0, S::UpperRoman, "", 1}} << 3 << "IV";
    QTest::newRow("roman 9") << Ranges{{0, S::UpperRoman, "", 9}} << 0 << "IX";
    QTest::newRow("roman 40") << Ranges{{0, S::UpperRoman, "", 40}} << 0 << "XL";
    QTest::newRow("roman 3999") << Ranges{{0, S::UpperRoman, "", 3999}} << 0 << "MMMCMXCIX";
    // 4999 is the largest number written in Roman; the next page, 5000, falls back to decimal.
    QTest::newRow("roman 4999") << Ranges{{0, S::UpperRoman, "", 4999}} << 0 << "MMMMCMXCIX";
    QTest::newRow("roman 5000 is decimal") << Ranges{{0, S::UpperRoman, "", 4999}} << 1 << "5000";
    QTest::newRow("lower roman 14") << Ranges{{0, S::LowerRoman, "", 1}} << 13 << "xiv";
    QTest::newRow("letters 1") << Ranges{{0, S::UpperLetters, "", 1}} << 0 << "A";
    QTest::newRow("letters 26") << Ranges{{0, S::UpperLetters, "", 1}} << 25 << "Z";
    // Letters repeat one letter: number n gives letter (n-1) % 26, written (n-1) / 26 + 1 times,
    // so 27 is "AA" and 53 is "AAA".
    QTest::newRow("letters 27") << Ranges{{0, S::UpperLetters, "", 1}} << 26 << "AA";
    QTest::newRow("letters 52") << Ranges{{0, S::UpperLetters, "", 1}} << 51 << "ZZ";
    QTest::newRow("letters 53") << Ranges{{0, S::UpperLetters, "", 1}} << 52 << "AAA";
    QTest::newRow("lower letters 28") << Ranges{{0, S::LowerLetters, "", 28}} << 0 << "bb";
    // 2600 gives (2600-1) / 26 + 1 = 100 copies of "Z", the longest form; 2601 would need 101 and
    // is written in decimal.
    QTest::newRow("letters at their longest") << Ranges{{0, S::UpperLetters, "", 2600}} << 0 << QString(100, 'Z');
    QTest::newRow("letters beyond are decimal") << Ranges{{0, S::UpperLetters, "", 2600}} << 1 << "2601";
    QTest::newRow("prefix") << Ranges{{0, S::Decimal, "A-", 1}} << 2 << "A-3";
    QTest::newRow("prefix and roman") << Ranges{{0, S::UpperRoman, "Part ", 1}} << 1 << "Part II";
    QTest::newRow("no style: the prefix") << Ranges{{0, S::None, "Cover", 1}} << 1 << "Cover";
    QTest::newRow("no style, no prefix") << Ranges{{0, S::None, "", 1}} << 0 << "";
    QTest::newRow("second range") << Ranges{{0, S::LowerRoman, "", 1}, {2, S::Decimal, "", 1}} << 2 << "1";
    // Pages before the first range are labelled with their 1-based number; page 1 reads "2".
    QTest::newRow("before the first range: the number") << Ranges{{3, S::UpperRoman, "", 1}} << 1 << "2";
    QTest::newRow("first page of a later first range") << Ranges{{3, S::UpperRoman, "", 1}} << 4 << "II";
    QTest::newRow("no ranges: the number") << Ranges{} << 4 << "5";
    // INT_MAX + 5 = 2147483652 is beyond int, so the label must be computed in a wider type.
    QTest::newRow("start near the largest integer") << Ranges{{0, S::Decimal, "", INT_MAX}} << 5 << "2147483652";
    QTest::newRow("negative page") << Ranges{{0, S::Decimal, "", 1}} << -1 << "";
}

void tst_PageLabels::format()
{
    QFETCH(Ranges, ranges);
    QFETCH(int, page);
    QFETCH(QString, label);
    QCOMPARE(pageLabel(ranges, page), label);
}

void tst_PageLabels::lookup_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("page");

    // i..iv, then 1..6, then A-1, A-2.
    const Ranges book{{0, S::LowerRoman, "", 1}, {4, S::Decimal, "", 1}, {10, S::Decimal, "A-", 1}};
    QTest::newRow("roman") << book << 12 << "iii" << 2;
    QTest::newRow("roman, other case") << book << 12 << "III" << 2;
    QTest::newRow("decimal") << book << 12 << "6" << 9;
    QTest::newRow("prefixed") << book << 12 << "A-1" << 10;
    QTest::newRow("prefixed, other case") << book << 12 << "a-2" << 11;
    QTest::newRow("spaces around") << book << 12 << " iv " << 3;
    // "7" is no label here, and with ranges present a bare number is not taken as a page number,
    // even though a seventh page exists.
    QTest::newRow("past the range") << book << 12 << "7" << -1;
    QTest::newRow("past the roman range") << book << 12 << "v" << -1;
    QTest::newRow("past the last page") << book << 12 << "A-3" << -1;
    // Only the form the formatter writes is found: "iiii", "01" and "0" are never produced, so
    // they find nothing.
    QTest::newRow("not how it is written") << book << 12 << "iiii" << -1;
    QTest::newRow("leading zero") << book << 12 << "01" << -1;
    QTest::newRow("zero") << book << 12 << "0" << -1;
    QTest::newRow("empty") << book << 12 << "" << -1;
    QTest::newRow("prefix alone") << book << 12 << "A-" << -1;

    const Ranges bothCases{{0, S::LowerRoman, "", 1}, {3, S::UpperRoman, "", 1}};
    // An exact-case match wins over a case-insensitive one: "I" is page 3's label, though page 0's
    // "i" matches in any case.
    QTest::newRow("exact case first") << bothCases << 5 << "I" << 3;
    QTest::newRow("exact case first, lower") << bothCases << 5 << "i" << 0;
    // "Ii" matches nothing exactly; in any case it matches page 1 ("ii") and page 4 ("II"), and
    // the lower page is taken.
    QTest::newRow("then any case, first page") << bothCases << 5 << "Ii" << 1;
    QTest::newRow("same label twice: the first")
        << Ranges{{0, S::Decimal, "", 1}, {5, S::Decimal, "", 1}} << 10 << "3" << 2;
    QTest::newRow("no style") << Ranges{{0, S::None, "Cover", 1}, {1, S::Decimal, "", 1}} << 3 << "cover" << 0;
    QTest::newRow("empty labels are not found") << Ranges{{0, S::None, "", 1}} << 3 << " " << -1;
    QTest::newRow("letters") << Ranges{{0, S::UpperLetters, "", 1}} << 60 << "AA" << 26;
    QTest::newRow("letters, other case") << Ranges{{0, S::UpperLetters, "", 1}} << 60 << "aaa" << 52;
    QTest::newRow("letters not repeated") << Ranges{{0, S::UpperLetters, "", 1}} << 60 << "AB" << -1;
    // Start 4990 puts 4999 on page 9, which is "MMMMCMXCIX"; page 10 is 5000, written in decimal,
    // so "5000" finds it.
    QTest::newRow("roman at its largest") << Ranges{{0, S::UpperRoman, "", 4990}} << 20 << "MMMMCMXCIX" << 9;
    QTest::newRow("decimal after the largest roman") << Ranges{{0, S::UpperRoman, "", 4990}} << 20 << "5000" << 10;
    QTest::newRow("before the first range") << Ranges{{3, S::UpperRoman, "", 1}} << 6 << "2" << 1;
    QTest::newRow("no ranges: numbers") << Ranges{} << 6 << "6" << 5;
    QTest::newRow("no ranges, past the end") << Ranges{} << 6 << "7" << -1;
    QTest::newRow("huge number") << Ranges{{0, S::Decimal, "", INT_MAX}} << 6 << "2147483652" << 5;
    // Forty nines must find nothing rather than wrap into some page number.
    QTest::newRow("too many digits") << Ranges{{0, S::Decimal, "", 1}} << 6 << QString(40, '9') << -1;
}

void tst_PageLabels::lookup()
{
    QFETCH(Ranges, ranges);
    QFETCH(int, pageCount);
    QFETCH(QString, text);
    QFETCH(int, page);
    QCOMPARE(pageForLabel(ranges, pageCount, text), page);
}

void tst_PageLabels::labelsAreNumbers()
{
    // True when each page's label is just its 1-based number: no ranges, or decimal ranges without
    // prefix whose start continues the count (page 4 starting at 5).
    QVERIFY(qpdf::engine::labelsAreNumbers({}));
    QVERIFY(qpdf::engine::labelsAreNumbers({{0, S::Decimal, "", 1}, {4, S::Decimal, "", 5}}));
    QVERIFY(!qpdf::engine::labelsAreNumbers({{0, S::Decimal, "", 1}, {4, S::Decimal, "", 1}}));
    QVERIFY(!qpdf::engine::labelsAreNumbers({{0, S::Decimal, "p", 1}}));
    QVERIFY(!qpdf::engine::labelsAreNumbers({{0, S::UpperRoman, "", 1}}));
}

// What any source of ranges is made into: in the document, sorted, one a
// page, short printable prefixes.
void tst_PageLabels::normalize()
{
    // With 9 pages: page -1 and page 9 are outside and dropped, start 0 becomes 1, the second
    // range on page 2 is dropped (the first kept), the line break becomes a space, the
    // 200-character prefix is cut, and the rest is sorted by page.
    const Ranges raw{{5, S::Decimal, "", 1},       {-1, S::UpperRoman, "", 1}, {0, S::LowerRoman, "", 0},
                     {9, S::UpperLetters, "", 1},  {2, S::UpperLetters, "a\nb", 1},
                     {2, S::UpperRoman, "", 1},    {3, S::Decimal, QString(200, 'x'), 1}};
    const Ranges expected{{0, S::LowerRoman, "", 1},
                          {2, S::UpperLetters, "a b", 1},
                          {3, S::Decimal, QString(kMaxPageLabelPrefix, 'x'), 1},
                          {5, S::Decimal, "", 1}};
    QCOMPARE(normalizePageLabels(raw, 9), expected);
    // A cut never leaves half a character.
    const QString clef = QString::fromUtf8("\U0001D11E");
    const Ranges cut = normalizePageLabels({{0, S::Decimal, QString(kMaxPageLabelPrefix - 1, 'x') + clef, 1}}, 1);
    QCOMPARE(cut.front().prefix, QString(kMaxPageLabelPrefix - 1, 'x'));
}

void tst_PageLabels::roundTrip()
{
    // The ranges cover a non-ASCII prefix, a style of none and the largest start, so each field's
    // encoding is checked.
    const Ranges ranges{{0, S::LowerRoman, "", 1},
                        {4, S::Decimal, QString::fromUtf8("\u00c4-"), 1},
                        {10, S::None, "Index", 1},
                        {11, S::LowerLetters, "", INT_MAX}};
    const QByteArray bytes = serializePageLabels(ranges);
    Ranges back;
    QVERIFY(deserializePageLabels(bytes, &back));
    QCOMPARE(back, ranges);
    QVERIFY(deserializePageLabels(serializePageLabels({}), &back));
    QVERIFY(back.empty());
    // Cut anywhere, the bytes are refused.
    for (int size = 0; size < bytes.size(); ++size) {
        // back is filled before each attempt so that a refused read is seen to leave it empty, not
        // merely unchanged.
        back = ranges;
        QVERIFY2(!deserializePageLabels(bytes.left(size), &back), qPrintable(QString::number(size)));
        QVERIFY(back.empty());
    }
}

void tst_PageLabels::rejectsBadBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // The only row that must read: two sorted entries, known styles, start 1 and short prefixes.
    QTest::newRow("valid bytes (the control)") << entries({{0, 1, 1, "a"}, {3, 2, 1, ""}});
    QTest::newRow("other magic") << written([](QDataStream &out) { out << quint32(1) << quint8(1) << quint32(0); });
    QTest::newRow("other version")
        << written([](QDataStream &out) { out << quint32(0x50474c42) << quint8(2) << quint32(0); });
    // The count claims a million entries with no bytes after it.
    QTest::newRow("count beyond the bytes")
        << written([](QDataStream &out) { out << quint32(0x50474c42) << quint8(1) << quint32(1000000); });
    QTest::newRow("not sorted") << entries({{3, 1, 1, ""}, {0, 1, 1, ""}});
    QTest::newRow("one page twice") << entries({{3, 1, 1, ""}, {3, 1, 1, ""}});
    QTest::newRow("negative page") << entries({{-1, 1, 1, ""}});
    QTest::newRow("unknown style") << entries({{0, 6, 1, ""}});
    QTest::newRow("start 0") << entries({{0, 1, 0, ""}});
    QTest::newRow("prefix too long") << entries({{0, 1, 1, QString(kMaxPageLabelPrefix + 1, 'x')}});
    QTest::newRow("control character") << entries({{0, 1, 1, "a\tb"}});
    QTest::newRow("bytes left over") << entries({{0, 1, 1, ""}}) + '\0';
    // A QDataStream string is a byte length followed by UTF-16 units, so three bytes cannot be
    // whole units.
    QTest::newRow("prefix of an odd length") << written([](QDataStream &out) {
        out << quint32(0x50474c42) << quint8(1) << quint32(1) << qint32(0) << quint8(1) << qint32(1) << quint32(3);
        out.writeRawData("abc", 3);
    });
    // The length claims nearly 2 GB while no bytes follow it.
    QTest::newRow("prefix claiming 2 GB") << written([](QDataStream &out) {
        out << quint32(0x50474c42) << quint8(1) << quint32(1) << qint32(0) << quint8(1) << qint32(1)
            << quint32(0x7ffffffe);
    });
}

void tst_PageLabels::rejectsBadBytes()
{
    QFETCH(QByteArray, bytes);
    // One entry beforehand: after a success it must be replaced by the two read, after a failure
    // emptied.
    Ranges ranges{{0, S::Decimal, "", 1}};
    const bool control = QByteArray(QTest::currentDataTag()).startsWith("valid");
    QCOMPARE(deserializePageLabels(bytes, &ranges), control);
    QCOMPARE(ranges.size(), control ? std::size_t(2) : std::size_t(0));
}

// Roman front matter, the body, and an appendix "A-1", "A-2", from a tree
// of two leaves; the appendix's prefix is a UTF-16 string.
void tst_PageLabels::document()
{
    // The root has two kids, objects 5 and 6, so the twelve pages are objects 7 to 18; the leaves'
    // /Limits cover their keys.
    const auto doc = open(labelled(12, "<< /Kids [5 0 R 6 0 R] >>",
                                   {"<< /Limits [0 4] /Nums [0 << /S /r >> 4 << /S /D >>] >>",
                                    "<< /Limits [10 10] /Nums [10 << /S /D /P <FEFF0041002D> >>] >>"}));
    QVERIFY(doc);
    QCOMPARE(doc->pageCount(), 12);
    const Ranges ranges = doc->pageLabels();
    QCOMPARE(ranges, (Ranges{{0, S::LowerRoman, "", 1}, {4, S::Decimal, "", 1}, {10, S::Decimal, "A-", 1}}));
    QStringList labels;
    for (int page = 0; page < doc->pageCount(); ++page)
        labels.append(pageLabel(ranges, page));
    // Pages 0-3 are Roman from 1, pages 4-9 decimal from 1, pages 10-11 decimal with "A-".
    QCOMPARE(labels.join(' '), QStringLiteral("i ii iii iv 1 2 3 4 5 6 A-1 A-2"));
    QCOMPARE(pageForLabel(ranges, doc->pageCount(), "A-1"), 10);
    QCOMPARE(pageForLabel(ranges, doc->pageCount(), "iv"), 3);

    // A document without labels has none.
    QVERIFY(open(HostilePdf::onePage("[0 0 200 200]"))->pageLabels().empty());
}

// Each must be read quickly, without a crash, keeping what is sound.
void tst_PageLabels::hostileTrees_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QString>("labels"); // of the first eight pages
    QTest::addColumn<int>("ranges");

    // 5 lists 6; 6 lists 5, itself and 7; 7 lists 5.
    QTest::newRow("a loop of kids")
        << labelled(4, "5 0 R",
                    {"<< /Kids [6 0 R] >>", "<< /Kids [5 0 R 6 0 R 7 0 R] /Nums [0 << /S /R >>] >>",
                     "<< /Kids [5 0 R] /Nums [2 << /S /a >>] >>"})
        << "I|II|a|b" << 2;
    // Roman and letters of the largest start are written in decimal.
    QTest::newRow("huge, real and negative starts")
        << labelled(5, "<< /Nums [0 << /S /R /St 2147483647 >> 1 << /S /A /St 2147483647 >> "
                       "2 << /S /r /St 2.9 >> 3 << /S /D /St -5 >>] >>")
        << "2147483647|2147483647|ii|1|2" << 4;
    // A string key, a value that is no dictionary, a style that is a
    // string, a prefix that is a name, a real key, kids that are no nodes;
    // a direct kid is read.
    QTest::newRow("wrong types")
        << labelled(5, "<< /Nums [(0) << /S /R >> 0 5 1 << /S (D) /P /Name /St (7) >> 2.0 << /S /R >> "
                       "2 << /S /D /St 3 >> 4] /Kids [null 12 << /Nums [3 << /S /A >>] >>] >>")
        << "1||3|A|B" << 3;
    // An array is not a tree node, so no ranges are read and the labels are page numbers.
    QTest::newRow("not a tree") << labelled(2, "[0 << /S /R >>]") << "1|2" << 0;
    // Keys -1 and 99 fall outside six pages, the second key 2 is dropped, and the rest are sorted:
    // 0 roman, 2 letters, 5 decimal.
    QTest::newRow("keys out of order, negative, past the pages, twice")
        << labelled(6, "<< /Nums [5 << /S /D >> -1 << /S /R >> 0 << /S /r >> 99 << /S /A >> "
                       "2 << /S /A >> 2 << /S /R >>] >>")
        << "i|ii|A|B|C|1" << 3;
    // Page 1 has no style, so its label is its prefix alone; page 3's prefix is a one-megabyte
    // string in object 5, cut to the maximum.
    QTest::newRow("prefixes: UTF-16, PDFDocEncoding, a line break, huge")
        << labelled(4, "<< /Nums [0 << /S /D /P <FEFF00C4002D> >> 1 << /P (\\200) >> 2 << /S /D /P (x\\ny) >> "
                       "3 << /P 5 0 R >>] >>",
                    {"(" + QByteArray(1 << 20, 'p') + ")"})
        << QString::fromUtf8("\u00c4-1|\u2022|x y1|") + QString(kMaxPageLabelPrefix, 'p') << 4;
    // 20,000 levels: the top's label is read, the bottom's is not reached.
    QList<QByteArray> chain{"<< /Nums [0 << /S /r >>] /Kids [6 0 R] >>"};
    for (int i = 1; i < 20000; ++i)
        chain.append("<</Kids[" + HostilePdf::ref(6 + i) + "]>>");
    chain.append("<</Nums[1<</S/D>>]>>");
    QTest::newRow("a deep chain of kids") << labelled(3, "5 0 R", chain) << "i|ii|iii" << 1;
    // One range a page, and as many entries again on no page.
    QByteArray nums;
    for (int i = 0; i < 3000; ++i)
        nums += QByteArray::number(i) + "<</S/D/P(p)/St " + QByteArray::number(i + 1) + ">>";
    for (int i = 0; i < 3000; ++i)
        nums += QByteArray::number(3000 + i) + "<</S/R>>";
    QTest::newRow("thousands of ranges") << labelled(3000, "5 0 R", {"<</Nums[" + nums + "]>>"})
                                         << "p1|p2|p3|p4|p5|p6|p7|p8" << 3000;
}

void tst_PageLabels::hostileTrees()
{
    QFETCH(QByteArray, pdf);
    QFETCH(QString, labels);
    QFETCH(int, ranges);
    const auto doc = open(pdf);
    QVERIFY(doc);
    const Ranges read = doc->pageLabels();
    QCOMPARE(firstLabels(read, doc->pageCount()), labels);
    QCOMPARE(int(read.size()), ranges);
    Ranges back;
    // Whatever the reader keeps must also pass the deserializer's checks and read back equal.
    QVERIFY(deserializePageLabels(serializePageLabels(read), &back));
    QCOMPARE(back, read);
}

// Roman front matter and an appendix, through the real widget and its
// helpers: the indicator, the page field (a label or a number typed), the
// screen reader's summary.
void tst_PageLabels::shownByTheWidget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("book.pdf");
    // The book of document(), written as one flat /Nums with a literal prefix.
    QVERIFY(Fixtures::writeFile(path, labelled(12, "<< /Nums [0 << /S /r >> 4 << /S /D >> 10 << /S /D /P (A-) >>] >>")));
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.loadFile(path));
    auto *view = widget.findChild<qpdf::view::PageView *>();
    // QTRY_VERIFY retries for a while, so the labels need not be ready when loadFile returns.
    QTRY_VERIFY(view->hasPageLabels());
    QCOMPARE(view->pageLabel(1), QString("ii"));
    // The indicator shows the label, then the 1-based page and the count.
    QCOMPARE(qpdf::view::PageIndicator::pageText(view, 1), QString("ii (2 / 12)"));
    QCOMPARE(qpdf::view::PageIndicator::pageText(view, 5), QString("2 (6 / 12)"));

    // Ctrl+G puts the current page's label, "i" on page 0, into the page field.
    QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier);
    auto *strip = widget.findChild<qpdf::view::ControlStrip *>();
    QVERIFY(strip);
    QCOMPARE(strip->pageField()->text(), QString("i"));
    // Typed: a label (any case), a label that is also a number, a number
    // that is no label, a number past the end.
    // A name that is no page stays where it was typed, said so; a number
    // outside the document goes to its end, said so.
    struct Typed
    {
        QString text;
        int page;
        bool said;
    };
    // Traced: "IV" is page 3; "3" is the body's third page, 6, not page 2; "9" is no label, so it
    // is page number 9, index 8; "99" goes to the last page and "0" to the first, each with a
    // note; "xiv" finds nothing and stays on page 0.
    const QList<Typed> typed{{"IV", 3, false}, {"A-2", 11, false}, {"3", 6, false}, {"9", 8, false},
                             {"99", 11, true},  {"0", 0, true},     {"xiv", 0, true}};
    for (const Typed &t : typed) {
        QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier);
        strip->pageField()->selectAll();
        QTest::keyClicks(strip->pageField(), t.text);
        // Typing clears the note left by the previous entry.
        QVERIFY(strip->note().isEmpty());
        QTest::keyClick(strip->pageField(), Qt::Key_Return);
        QCOMPARE(view->currentPage(), t.page);
        QVERIFY2(strip->note().isEmpty() != t.said, qPrintable(t.text + ": " + strip->note()));
    }
    // After a failed name the field keeps the focus and the text stays selected, so the next keys
    // replace it.
    QVERIFY(strip->note().contains("xiv"));
    QVERIFY(strip->pageField()->hasFocus());
    QCOMPARE(strip->pageField()->selectedText(), QString("xiv"));
    QTest::keyClicks(strip->pageField(), "A-2");
    QVERIFY(strip->note().isEmpty());
    QTest::keyClick(strip->pageField(), Qt::Key_Return);
    QCOMPARE(view->currentPage(), 11);
    // After a jump the field shows the reached page's label, not what was typed.
    QCOMPARE(strip->pageField()->text(), QString("A-2"));
    // Beside the field a label shows the page's number and the count.
    bool numbered = false;
    for (const QLabel *label : strip->findChildren<QLabel *>())
        numbered = numbered || label->text() == QLatin1String("(12 / 12)");
    QVERIFY(numbered);
    QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier);
    strip->pageField()->selectAll();
    QTest::keyClicks(strip->pageField(), "ii");
    QTest::keyClick(strip->pageField(), Qt::Key_Return);
    // The summary for page 1 starts with its label and then its number, here "ii" and 2.
    QCOMPARE(widget.findChild<qpdf::view::accessibility::DocumentAccess *>()->summary().left(18), QString("Page ii (2 of 12),"));
}

QTEST_MAIN(tst_PageLabels)
#include "tst_pagelabels.moc"

// Right-to-left text: whatever order a page draws Arabic or Hebrew in, its
// text comes out in logical order for find and copy, with the spaces between
// its words and every character on its own glyph's box.

#include "engine/engine.h"
#include "engine/text.h"
#include "text/pagetext.h"

#include "fixtures.h"
#include "hostilepdf.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace qpdf;

namespace {

// Courier at 10 points (6 points a character) as F1, and the same font as
// F2 with lower-case codes mapped to Hebrew letters.
const QList<QPair<char, ushort>> kHebrew = {
    {'a', 0x05e9}, {'b', 0x05dc}, {'c', 0x05d5}, {'d', 0x05dd}, {'e', 0x05e2}, {'f', 0x0028}, {'g', 0x0029}};
constexpr double kAdvance = 6, kBaseline = 700;

QByteArray toUnicode()
{
    QByteArray map;
    for (const auto &entry : kHebrew)
        map += "<" + QByteArray(1, entry.first).toHex() + "> <" + QByteArray::number(entry.second, 16).rightJustified(4, '0')
            + ">\n";
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Heb def\n"
           "1 begincodespacerange <00> <FF> endcodespacerange\n"
        + QByteArray::number(kHebrew.size()) + " beginbfchar\n" + map
        + "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
}

// One glyph drawn on its own at `x`: font "F1" or "F2".
struct Glyph
{
    QByteArray font;
    char code;
    double x;
};

QByteArray onePage(const QList<Glyph> &glyphs)
{
    QByteArray content = "BT\n";
    for (const Glyph &g : glyphs)
        content += "/" + g.font + " 10 Tf 1 0 0 1 " + QByteArray::number(g.x) + " " + QByteArray::number(kBaseline)
                   + " Tm (" + QByteArray(1, g.code) + ") Tj\n";
    content += "ET";
    return HostilePdf::build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R "
                              "/F2 5 0 R >> >> /Contents 6 0 R >>",
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /ToUnicode 7 0 R >>",
                              HostilePdf::stream("", content), HostilePdf::stream("", toUnicode())});
}

// `codes` as F2 glyphs from `x` on, each `step` further ("a" after "b" to
// its left when step is negative); a space in `codes` is a gap.
QList<Glyph> run(const QByteArray &font, const QByteArray &codes, double x, double step)
{
    QList<Glyph> out;
    for (char c : codes) {
        if (c != ' ')
            out.append({font, c, x});
        x += step;
    }
    return out;
}

engine::TextPage readPage(const QByteArray &pdf)
{
    engine::OpenError error;
    const auto doc = engine::Document::openMemory(pdf, &error);
    engine::TextPage text;
    engine::RenderStatus status;
    if (const auto list = doc ? doc->displayList(0, nullptr, &status) : nullptr)
        engine::extractText(*list, nullptr, &text);
    return text;
}

QString hebrew(const char *codes)
{
    QString out;
    for (const char *c = codes; *c; ++c) {
        auto it = std::find_if(kHebrew.begin(), kHebrew.end(), [&](const auto &e) { return e.first == *c; });
        out += it == kHebrew.end() ? QChar(QLatin1Char(*c)) : QChar(it->second);
    }
    return out;
}

} // namespace

class tst_RtlText : public QObject
{
    Q_OBJECT

private slots:
    void logicalOrder_data();
    void logicalOrder();
    void typedArabicIsFound();
    void caretInRightToLeftLine_data();
    void caretInRightToLeftLine();
};

void tst_RtlText::logicalOrder_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QString>("line");    // the page's one line, as read
    QTest::addColumn<QString>("query");   // a word of it, as typed
    QTest::addColumn<double>("queryLeft"); // where that word's box starts on the page

    // "שלום עולם": the second word stands on the left.
    const QString shalomOlam = hebrew("abcd ecbd");
    // Drawn from the right, letter by letter, the gap without a space glyph.
    QTest::newRow("drawn right to left") << onePage(run("F2", "abcd ecbd", 300, -kAdvance)) << shalomOlam
                                         << hebrew("ecbd") << 300 - 8 * kAdvance;
    // Drawn from the left, as most producers write it: last letter first.
    QTest::newRow("drawn left to right") << onePage(run("F2", "dbce dcba", 100, kAdvance)) << shalomOlam
                                         << hebrew("ecbd") << 100.0;
    // Left-to-right words around a Hebrew one: "see שלום now".
    QTest::newRow("mixed line") << onePage(run("F1", "see ", 100, kAdvance) + run("F2", "dcba", 124, kAdvance)
                                           + run("F1", " now", 148, kAdvance))
                                << "see " + hebrew("abcd") + " now" << hebrew("abcd") << 124.0;
    // Brackets around right-to-left text are drawn mirrored: "(שלום)" shows
    // the glyph of "(" on its left.
    QTest::newRow("brackets") << onePage(run("F2", "fdcbag", 100, kAdvance)) << hebrew("fabcdg") << hebrew("abcd")
                              << 106.0;
}

void tst_RtlText::logicalOrder()
{
    QFETCH(QByteArray, pdf);
    QFETCH(QString, line);
    QFETCH(QString, query);
    QFETCH(double, queryLeft);

    const engine::TextPage page = readPage(pdf);
    QCOMPARE(page.lines.size(), 1);
    QCOMPARE(page.text.size(), page.boxes.size());
    QCOMPARE(text::plainText(page, 0, page.text.size()).trimmed(), line);

    const auto found = text::findAll(page, text::SearchQuery::fromUserText(query, true));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().rects.size(), 1);
    const QRectF r = found.first().rects.first();
    QVERIFY2(qAbs(r.left() - queryLeft) < 0.5, qPrintable(QString::number(r.left())));
    QVERIFY2(qAbs(r.width() - query.size() * kAdvance) < 0.5, qPrintable(QString::number(r.width())));
    // The first letter typed is the rightmost on the page.
    const int first = found.first().start;
    QVERIFY(page.boxes.at(first).x0 > page.boxes.at(found.first().end - 1).x0);
}

void tst_RtlText::typedArabicIsFound()
{
    // Written as a word processor writes it: shaped glyphs that map to
    // Arabic presentation forms.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("arabic.pdf"));
    const QString words = QStringLiteral("مرحبا بالعالم");
    QVERIFY(Fixtures::writePdf(path, 1, QPageSize(QPageSize::A4), {words}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const engine::TextPage page = readPage(file.readAll());
    QCOMPARE(page.text.size(), page.boxes.size());
    QCOMPARE(text::plainText(page, 0, page.text.size()).simplified(), words);
    const auto found = text::findAll(page, text::SearchQuery::fromUserText(QStringLiteral("بالعالم"), true));
    QCOMPARE(found.size(), 1);
    // The second word stands left of the first.
    const auto first = text::findAll(page, text::SearchQuery::fromUserText(QStringLiteral("مرحبا"), true));
    QCOMPARE(first.size(), 1);
    QVERIFY(found.first().rects.first().right() <= first.first().rects.first().left() + 0.5);
}

void tst_RtlText::caretInRightToLeftLine_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("caret");
    // "שלום עולם" drawn from x = 100: "עולם" (characters 5 to 8) on the left.
    QTest::newRow("left half of the leftmost letter: after it") << 101.0 << 9;
    QTest::newRow("right half of the word's first letter: before it") << 123.0 << 5;
    QTest::newRow("left half of the word's first letter: after it") << 119.0 << 6;
    QTest::newRow("right of the line: its start") << 200.0 << 0;
}

// Dragging over right-to-left text selects what lies under the pointer.
void tst_RtlText::caretInRightToLeftLine()
{
    QFETCH(double, x);
    QFETCH(int, caret);
    const engine::TextPage page = readPage(onePage(run("F2", "dbce dcba", 100, kAdvance)));
    QCOMPARE(page.text.trimmed(), hebrew("abcd ecbd"));
    QCOMPARE(text::caretAt(page, QPointF(x, 792 - kBaseline - 3)), caret);
}

QTEST_MAIN(tst_RtlText)
#include "tst_rtltext.moc"

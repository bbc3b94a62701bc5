// Find and selection: the page text read from the engine, matching, and the
// widget's find bar, selection and clipboard, on documents written here with
// a fixed-pitch font so that every character's place is known.

#include "hostilepdf.h"

#include "engine/engine.h"
#include "engine/text.h"
#include "text/pagetext.h"
#include "view/controllers/textservice.h"
#include "view/bars/findbar.h"
#include "view/controllers/findcontroller.h"
#include "view/overlays/linklayer.h"
#include "view/overlays/selectionoverlay.h"
#include "view/page/pageview.h"
#include "tuning.h"

#include <qpdfwidget.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace qpdf;

namespace {

// Courier at 10 points: every character is 6 points wide. Lines start at
// x = 72, the first baseline is 92 points below the page's top, the next
// ones 12 points further down each.
constexpr double kLeft = 72, kAdvance = 6, kFirstBaseline = 92, kLeading = 12;

// One page of lines in Courier; "\x80" is the "fi" ligature glyph of F2.
QByteArray pageContent(const QStringList &lines, bool ligatureFont = false)
{
    QByteArray c = "BT /" + QByteArray(ligatureFont ? "F2" : "F1") + " 10 Tf 12 TL "
                   + QByteArray::number(kLeft) + " " + QByteArray::number(792 - kFirstBaseline) + " Td\n";
    for (const QString &line : lines)
        c += "(" + line.toLatin1() + ") Tj T*\n";
    return c + "ET\n";
}

// A letter-sized document with Courier as F1 and Times with the "fi"
// ligature at code 0x80 as F2; `firstPageExtra` goes into the first page's
// dictionary.
QByteArray makePdf(const QList<QByteArray> &contents, const QByteArray &firstPageExtra = QByteArray())
{
    QList<QByteArray> objects;
    const int n = contents.size();
    // 1 catalog, 2 pages, 3 F1, 4 F2, then page and content pairs.
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    for (int i = 0; i < n; ++i)
        kids += QByteArray::number(5 + 2 * i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(n) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Type /Encoding "
               "/Differences [128 /fi] >> >>";
    for (int i = 0; i < n; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                   "/F2 4 0 R >> >> /Contents "
                       + QByteArray::number(6 + 2 * i) + " 0 R " + (i == 0 ? firstPageExtra : QByteArray()) + ">>";
        objects << "<< /Length " + QByteArray::number(contents.at(i).size()) + " >>\nstream\n" + contents.at(i)
                       + "\nendstream";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const int xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

const QStringList kFirstPage = {
    "Alpha beta gamma alpha",
    "ALPHA alphabet hyphen-",
    "ated word across",
    "line break",
};

engine::TextPage readPage(const QByteArray &pdf, int page)
{
    engine::OpenError error;
    const auto doc = engine::Document::openMemory(pdf, &error);
    engine::TextPage text;
    if (!doc)
        return text;
    engine::RenderStatus status;
    const auto list = doc->displayList(page, nullptr, &status);
    if (list)
        engine::extractText(*list, nullptr, &text);
    return text;
}

// What the process holds in memory now, and the most it held since the
// last reset; 0 where this cannot be read.
qint64 residentBytes(const char *field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The x of a character's left edge in a Courier line.
double columnX(int column) { return kLeft + column * kAdvance; }

} // namespace

class tst_Text : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void extraction();
    void matches_data();
    void matches();
    void plainTextJoinsLines();
    void ligatureExpanded();
    void navigationWrapsAround();
    void countMarkedWhileSearching();
    void newQueryOrCloseLeavesNoHighlight_data();
    void newQueryOrCloseLeavesNoHighlight();
    void dragAcrossPagesCopiesInOrder();
    void dragAtEdgeScrolls_data();
    void dragAtEdgeScrolls();
    void dragFromLinkSelects_data();
    void dragFromLinkSelects();
    void doubleAndTripleClick();
    void selectAllThenCopy();
    void longCopyIsOnePass();
    void findOnTextBombStaysBounded();
    void copyOfTextBombKeepsWindowAnswering();
    void widgetGoesMidCopy();
    void cursorOverText();

private:
    QString write(const QString &name, const QList<QByteArray> &pages, const QByteArray &firstPageExtra = {});
    QString writeFile(const QString &name, const QByteArray &pdf);
    struct Shown;
    QTemporaryDir m_dir;
};

QString tst_Text::write(const QString &name, const QList<QByteArray> &pages, const QByteArray &firstPageExtra)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(makePdf(pages, firstPageExtra));
    return path;
}

QString tst_Text::writeFile(const QString &name, const QByteArray &pdf)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(pdf) != pdf.size())
        return QString();
    return path;
}

void tst_Text::initTestCase() { QVERIFY(m_dir.isValid()); }

void tst_Text::extraction()
{
    const engine::TextPage page = readPage(makePdf({pageContent(kFirstPage)}), 0);
    QCOMPARE(page.lines.size(), 4);
    QCOMPARE(page.text.size(), page.boxes.size());
    const engine::TextLine &first = page.lines.at(0);
    QCOMPARE(page.text.mid(first.start, first.length).trimmed(), QStringLiteral("Alpha beta gamma alpha"));
    // "b" of "beta" is the seventh character of the first line.
    const QRectF b = page.boxes.at(first.start + 6).rect();
    QVERIFY2(qAbs(b.left() - columnX(6)) < 0.5 && qAbs(b.width() - kAdvance) < 0.5, qPrintable(QString::number(b.left())));
    QVERIFY(b.top() < kFirstBaseline && b.bottom() > kFirstBaseline - 1);
    QVERIFY(page.lines.at(1).rect.center().y() > first.rect.center().y() + kLeading / 2);
}

void tst_Text::matches_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("wholeWords");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstLine");   // of the first match
    QTest::addColumn<int>("firstColumn");
    QTest::addColumn<int>("rectCount");   // lines the first match covers

    QTest::newRow("plain, any case") << "alpha" << false << 4 << 0 << 0 << 1;
    QTest::newRow("capital: case matters") << "Alpha" << false << 1 << 0 << 0 << 1;
    QTest::newRow("all capitals") << "ALPHA" << false << 1 << 1 << 0 << 1;
    QTest::newRow("whole words") << "alpha" << true << 3 << 0 << 0 << 1;
    QTest::newRow("whole words, inside a word") << "phabe" << true << 0 << -1 << -1 << 0;
    QTest::newRow("two words") << "beta gamma" << false << 1 << 0 << 6 << 1;
    QTest::newRow("across a line break") << "across line" << false << 1 << 2 << 10 << 2;
    QTest::newRow("hyphenated at a line end") << "hyphenated" << false << 1 << 1 << 15 << 2;
    QTest::newRow("extra spaces in the query") << "  beta   gamma " << false << 1 << 0 << 6 << 1;
    QTest::newRow("nothing") << "zebra" << false << 0 << -1 << -1 << 0;
}

void tst_Text::matches()
{
    QFETCH(QString, query);
    QFETCH(bool, wholeWords);
    QFETCH(int, count);
    QFETCH(int, firstLine);
    QFETCH(int, firstColumn);
    QFETCH(int, rectCount);

    const engine::TextPage page = readPage(makePdf({pageContent(kFirstPage)}), 0);
    const auto found = text::findAll(page, text::SearchQuery::fromUserText(query, wholeWords));
    QCOMPARE(found.size(), count);
    // A stretch of them, all counted.
    int total = -1;
    const auto stretch = text::findAll(page, text::SearchQuery::fromUserText(query, wholeWords), 1, 2, &total);
    QCOMPARE(total, count);
    QCOMPARE(stretch.size(), std::clamp(count - 1, 0, 2));
    for (int i = 0; i < stretch.size(); ++i)
        QCOMPARE(stretch.at(i).start, found.at(i + 1).start);
    if (count == 0)
        return;
    const text::TextMatch &m = found.first();
    QCOMPARE(m.rects.size(), rectCount);
    const QRectF r = m.rects.first();
    QVERIFY2(qAbs(r.left() - columnX(firstColumn)) < 0.5, qPrintable(QString::number(r.left())));
    const double baseline = kFirstBaseline + firstLine * kLeading;
    QVERIFY(r.top() < baseline && r.bottom() > baseline - 1);
    if (rectCount == 1)
        QVERIFY(qAbs(r.width() - query.simplified().size() * kAdvance) < 0.5);
}

void tst_Text::plainTextJoinsLines()
{
    const engine::TextPage page = readPage(makePdf({pageContent(kFirstPage)}), 0);
    const engine::TextLine &second = page.lines.at(1);
    // From "alphabet" on the second line to the end of the third: the
    // hyphenated word comes out whole, the lines joined with a newline.
    const QString text = text::plainText(page, second.start + 6, page.lines.at(2).start + page.lines.at(2).length);
    QCOMPARE(text.trimmed(), QStringLiteral("alphabet hyphenated word across"));
    // Stopping at the hyphen keeps it.
    QCOMPARE(text::plainText(page, second.start + 15, second.start + 22), QStringLiteral("hyphen-"));
    QCOMPARE(text::plainText(page, 0, page.lines.at(1).start + 5), QStringLiteral("Alpha beta gamma alpha\nALPHA"));
}

void tst_Text::ligatureExpanded()
{
    const QChar fi(0x80);
    const QString line = QStringLiteral("de") + fi + QStringLiteral("ne the ") + fi + QStringLiteral("rst");
    const engine::TextPage page = readPage(makePdf({pageContent({line}, true)}), 0);
    QCOMPARE(page.text, QStringLiteral("define the first"));
    QCOMPARE(text::findAll(page, text::SearchQuery::fromUserText("fi", false)).size(), 2);
    QCOMPARE(text::findAll(page, text::SearchQuery::fromUserText("define", true)).size(), 1);
    // The two letters share the glyph's place, one after the other.
    QVERIFY(page.boxes.at(2).x1 <= page.boxes.at(3).x0 + 0.01);
    QCOMPARE(text::plainText(page, 0, page.text.size()), QStringLiteral("define the first"));
}

struct tst_Text::Shown
{
    QPdfWidget widget;
    view::PageView *view = nullptr;
    text::TextService *service = nullptr;
    view::FindController *find = nullptr;

    // Tall enough for two pages; the current page is the one in the middle.
    bool open(const QString &path, int height = 1400)
    {
        widget.resize(400, height);
        widget.show();
        widget.activateWindow();
        if (!QTest::qWaitForWindowActive(&widget) || !widget.loadFile(path))
            return false;
        view = widget.findChild<view::PageView *>();
        service = widget.findChild<text::TextService *>();
        find = widget.findChild<view::FindController *>();
        return view && service && find;
    }
    bool textRead(int pages)
    {
        return QTest::qWaitFor([&] {
            for (int p = 0; p < pages; ++p)
                if (!service->layer(p))
                    return false;
            return true;
        });
    }
    QPoint at(int page, double column, int line) const
    {
        return view->pageToViewport(page, QPointF(columnX(0) + column * kAdvance, kFirstBaseline + line * kLeading - 3))
            .toPoint();
    }
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, view->viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
};

void tst_Text::navigationWrapsAround()
{
    // alpha: once on the first page, twice on the second, once on the third.
    const QString path = write("three.pdf", {pageContent({"one alpha"}), pageContent({"alpha two", "two alpha"}),
                                             pageContent({"three alpha"})});
    Shown s;
    QVERIFY(s.open(path, 400));
    QCOMPARE(s.widget.currentPage(), 0);
    s.widget.find("alpha");
    QTRY_VERIFY(!s.find->isSearching());
    QCOMPARE(s.widget.findMatchCount(), 4);
    QCOMPARE(s.widget.currentFindMatch(), 1);
    QCOMPARE(s.find->currentMatch().page, 0);
    // Enter takes the query as it stands, and the keys go back to the pages.
    QTest::keyClick(s.find->bar()->lineEdit(), Qt::Key_Return);
    QCOMPARE(s.widget.currentFindMatch(), 1);
    // Forward through all four with n and round to the first; then back across the start.
    const QList<QPair<int, int>> forward = {{2, 1}, {3, 1}, {4, 2}, {1, 0}};
    for (const auto &step : forward) {
        QTest::keyClick(s.view, Qt::Key_N);
        QCOMPARE(s.widget.currentFindMatch(), step.first);
        QCOMPARE(s.find->currentMatch().page, step.second);
    }
    QTest::keyClick(s.view, Qt::Key_N, Qt::ShiftModifier);
    QCOMPARE(s.widget.currentFindMatch(), 4);
    QCOMPARE(s.find->currentMatch().page, 2);
    QTest::keyClick(&s.widget, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(s.widget.currentFindMatch(), 3);
    QTest::keyClick(&s.widget, Qt::Key_F3);
    QCOMPARE(s.widget.currentFindMatch(), 4);
    QCOMPARE(s.find->bar()->status(), QStringLiteral("4 of 4"));
    // A count before n or N steps that many matches, as in vim.
    QTest::keyClicks(s.view, "2n");
    QCOMPARE(s.widget.currentFindMatch(), 2);
    QTest::keyClick(s.view, Qt::Key_3);
    QTest::keyClick(s.view, Qt::Key_N, Qt::ShiftModifier);
    QCOMPARE(s.widget.currentFindMatch(), 3);
    QCOMPARE(s.widget.currentPage(), s.find->currentMatch().page); // no page count left over
}

void tst_Text::countMarkedWhileSearching()
{
    QList<QByteArray> pages;
    for (int i = 0; i < 40; ++i)
        pages << pageContent(kFirstPage); // "alpha" four times each
    Shown s;
    QVERIFY(s.open(write("many.pdf", pages)));
    QStringList counting;
    connect(s.service, &text::TextService::searchPageDone, this, [&] {
        if (s.find->isSearching())
            counting << s.find->bar()->status();
    });
    s.widget.find("alpha");
    QCOMPARE(s.find->bar()->status(), QStringLiteral("Searching\u2026"));
    QTRY_VERIFY(!s.find->isSearching());
    QVERIFY(!counting.isEmpty());
    const QRegularExpression partial(QStringLiteral("^(\\d+ of \\d+\\+|\\d+\\+ matches)$"));
    for (const QString &status : qAsConst(counting))
        QVERIFY2(partial.match(status).hasMatch(), qPrintable(status));
    QCOMPARE(s.find->bar()->status(), QStringLiteral("1 of 160"));
}

void tst_Text::newQueryOrCloseLeavesNoHighlight_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("new query") << false;
    QTest::newRow("closing the bar") << true;
}

void tst_Text::newQueryOrCloseLeavesNoHighlight()
{
    QFETCH(bool, close);
    QList<QByteArray> pages;
    for (int i = 0; i < 40; ++i)
        pages << pageContent(kFirstPage);
    Shown s;
    QVERIFY(s.open(write("many.pdf", pages)));
    s.widget.find("alpha");
    if (close) {
        QTest::keyClick(s.find->bar()->lineEdit(), Qt::Key_Escape);
        QVERIFY(!s.find->isOpen());
    } else {
        s.widget.find("zebra");
    }
    // Whatever the first search had still in flight arrives and is dropped.
    QTest::qWait(300);
    QTRY_VERIFY(!s.find->isSearching() || close);
    QVERIFY(s.find->overlay().isEmpty());
    QCOMPARE(s.find->currentMatch().page, -1);
    QCOMPARE(s.widget.findMatchCount(), 0);
    if (!close)
        QCOMPARE(s.find->bar()->status(), QStringLiteral("No matches"));
}

void tst_Text::dragAcrossPagesCopiesInOrder()
{
    Shown s;
    QVERIFY(s.open(write("two.pdf", {pageContent({"First page text"}), pageContent({"Second page text"})})));
    QVERIFY(s.textRead(2));
    // From "page" on the first page to just after "Second" on the second.
    s.mouse(QEvent::MouseButtonPress, s.at(0, 6, 0));
    s.mouse(QEvent::MouseMove, s.at(1, 3, 0));
    s.mouse(QEvent::MouseMove, s.at(1, 6, 0));
    s.mouse(QEvent::MouseButtonRelease, s.at(1, 6, 0), Qt::NoButton);
    QCOMPARE(s.widget.selectedText(), QStringLiteral("page text\nSecond"));
    QGuiApplication::clipboard()->clear();
    s.widget.copy();
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("page text\nSecond"));
    // Dragging backwards selects the same text.
    s.mouse(QEvent::MouseButtonPress, s.at(1, 6, 0));
    s.mouse(QEvent::MouseMove, s.at(0, 6, 0));
    s.mouse(QEvent::MouseButtonRelease, s.at(0, 6, 0), Qt::NoButton);
    QCOMPARE(s.widget.selectedText(), QStringLiteral("page text\nSecond"));
}

void tst_Text::dragAtEdgeScrolls_data()
{
    QTest::addColumn<int>("past"); // pixels past the bottom edge; negative: the top one
    QTest::newRow("past the bottom edge") << 60;
    QTest::newRow("on the bottom edge") << 0;
    QTest::newRow("past the top edge") << -60;
}

void tst_Text::dragAtEdgeScrolls()
{
    QFETCH(int, past);
    QList<QByteArray> pages;
    for (int i = 0; i < 8; ++i)
        pages << pageContent(kFirstPage);
    Shown s;
    QVERIFY(s.open(write("edge.pdf", pages), 400));
    auto *selection = s.widget.findChild<view::SelectionOverlay *>();
    QVERIFY(selection);
    const bool down = past >= 0;
    const int startPage = down ? 0 : 4;
    s.widget.goToPage(startPage);
    QScrollBar *bar = s.view->verticalScrollBar();
    const int bottom = s.view->viewport()->height() - 1;
    const QPoint outside(s.at(startPage, 2, 1).x(), down ? bottom + past : past);
    auto focusPage = [&] { return down ? selection->selectionEnd().page : selection->selectionStart().page; };
    auto stays = [&] {
        const int value = bar->value();
        QTest::qWait(120);
        return bar->value() == value;
    };

    s.mouse(QEvent::MouseButtonPress, s.at(startPage, 2, 1));
    s.mouse(QEvent::MouseMove, outside);
    const int value = bar->value(), firstFocus = focusPage();
    // The view scrolls on by itself, and the selection follows what comes
    // under the pointer.
    QTRY_VERIFY_WITH_TIMEOUT(focusPage() != firstFocus, 10000);
    QVERIFY(down ? bar->value() > value : bar->value() < value);
    QCOMPARE(down ? selection->selectionStart().page : selection->selectionEnd().page, startPage);
    // Back inside, it stops; out again it goes on, until the button is let go.
    s.mouse(QEvent::MouseMove, QPoint(outside.x(), bottom / 2));
    QVERIFY(stays());
    s.mouse(QEvent::MouseMove, outside);
    const int again = bar->value();
    QTRY_VERIFY(bar->value() != again);
    s.mouse(QEvent::MouseButtonRelease, outside, Qt::NoButton);
    QVERIFY(stays());
    QVERIFY(s.widget.hasSelection());
}

void tst_Text::dragFromLinkSelects_data()
{
    QTest::addColumn<double>("releaseColumn"); // on the first line; the press is at column 1
    QTest::addColumn<QString>("selected");     // empty: the link is followed
    QTest::newRow("click") << 1.0 << QString();
    QTest::newRow("slip short of a drag") << 1.5 << QString();
    QTest::newRow("drag") << 6.0 << "inked";
}

void tst_Text::dragFromLinkSelects()
{
    QFETCH(double, releaseColumn);
    QFETCH(QString, selected);
    // "Linked words" links to the second page (object 7).
    const QByteArray link = "/Annots [<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [72 695 144 712] "
                            "/Dest [7 0 R /XYZ 0 792 0] >>]";
    Shown s;
    QVERIFY(s.open(write("link.pdf", {pageContent({"Linked words here"}), pageContent({"Second page"})}, link), 400));
    QVERIFY(s.textRead(1));
    auto *links = s.widget.findChild<view::LinkLayer *>();
    QVERIFY(links);
    QTRY_VERIFY(links->hasLinks(0));
    const QPoint press = s.at(0, 1, 0), release = s.at(0, releaseColumn, 0);
    QVERIFY(links->linkAt(s.view->hitTest(press)));
    s.mouse(QEvent::MouseButtonPress, press);
    if (release != press)
        s.mouse(QEvent::MouseMove, release);
    s.mouse(QEvent::MouseButtonRelease, release, Qt::NoButton);
    QCOMPARE(s.widget.selectedText(), selected);
    QCOMPARE(s.widget.currentPage(), selected.isEmpty() ? 1 : 0);
}

void tst_Text::doubleAndTripleClick()
{
    Shown s;
    QVERIFY(s.open(write("one.pdf", {pageContent(kFirstPage)})));
    QVERIFY(s.textRead(1));
    const QPoint beta = s.at(0, 7.5, 0);
    s.mouse(QEvent::MouseButtonPress, beta);
    s.mouse(QEvent::MouseButtonRelease, beta, Qt::NoButton);
    s.mouse(QEvent::MouseButtonDblClick, beta);
    s.mouse(QEvent::MouseButtonRelease, beta, Qt::NoButton);
    QCOMPARE(s.widget.selectedText(), QStringLiteral("beta"));
    s.mouse(QEvent::MouseButtonPress, beta);
    s.mouse(QEvent::MouseButtonRelease, beta, Qt::NoButton);
    QCOMPARE(s.widget.selectedText(), QStringLiteral("Alpha beta gamma alpha"));
    // A plain click afterwards clears the selection.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    s.mouse(QEvent::MouseButtonPress, beta);
    s.mouse(QEvent::MouseButtonRelease, beta, Qt::NoButton);
    QVERIFY(!s.widget.hasSelection());
}

void tst_Text::selectAllThenCopy()
{
    Shown s;
    QVERIFY(s.open(write("two.pdf", {pageContent({"First page text"}), pageContent({"Second page text"})})));
    QGuiApplication::clipboard()->clear();
    s.view->setFocus();
    QTest::keyClick(&s.widget, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(s.widget.hasSelection());
    QTest::keyClick(&s.widget, Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("First page text\nSecond page text"));
}

void tst_Text::longCopyIsOnePass()
{
    constexpr int kPages = 300;
    QList<QByteArray> pages;
    QString expected;
    for (int i = 0; i < kPages; ++i) {
        const QString line = QStringLiteral("Line of page %1").arg(i + 1);
        pages.append(pageContent({line}));
        expected += (i ? QStringLiteral("\n") : QString()) + line;
    }
    Shown s;
    QVERIFY(s.open(write("long.pdf", pages), 600));
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    QSignalSpy progress(s.service, &text::TextService::collectProgress);
    QSignalSpy collected(s.service, &text::TextService::textCollected);
    s.view->setFocus();
    QTest::keyClick(&s.widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&s.widget, Qt::Key_C, Qt::ControlModifier);
    const quint64 pass = s.service->collecting();
    QVERIFY(pass);
    auto *indicator = s.widget.findChild<QLabel *>(QStringLiteral("copyProgress"));
    QVERIFY(indicator && indicator->isVisible());
    // Pressing again while the pass runs joins it.
    QTest::keyClick(&s.widget, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&s.widget, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(s.service->collecting(), pass);

    QTRY_COMPARE_WITH_TIMEOUT(collected.count(), 1, 20000);
    QCOMPARE(collected.first().at(0).toULongLong(), pass);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QVERIFY(!indicator->isVisible());
    // Every page was gathered once, and the count never started over.
    int last = 0;
    for (const auto &args : progress) {
        QCOMPARE(args.at(0).toULongLong(), pass);
        QVERIFY(args.at(1).toInt() > last);
        last = args.at(1).toInt();
        QCOMPARE(args.at(2).toInt(), kPages);
    }
    QCOMPARE(last, kPages);
    QTest::qWait(50);
    QCOMPARE(collected.count(), 1);
    if (!QGuiApplication::clipboard()->supportsSelection())
        QSKIP("no primary selection on this platform");
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), expected);
}

void tst_Text::findOnTextBombStaysBounded()
{
    // 10,000 letters a page: each page has ten times the matches a search
    // sends, and the pages together more than the window keeps.
    constexpr int kPages = 16, kPerPage = 10000;
    static_assert(kPerPage > tuning::kMaxMatchesPerPage
                  && kPages * tuning::kMaxMatchesPerPage > tuning::kFindHeldMatches);
    const QByteArray pdf = HostilePdf::textBomb(kPages, 3);
    Shown s;
    QVERIFY(s.open(writeFile("textbomb.pdf", pdf), 600));
    QCOMPARE(s.widget.pageCount(), kPages);
    resetPeakMemory();
    const qint64 before = residentBytes();
    int mostHeld = 0;
    connect(s.service, &text::TextService::searchPageDone, this,
            [&] { mostHeld = std::max(mostHeld, s.find->heldMatchCount()); });
    s.widget.find("a");
    QTRY_VERIFY_WITH_TIMEOUT(!s.find->isSearching(), 60000);
    // Every match is counted; what is kept stays within its bound.
    QCOMPARE(s.widget.findMatchCount(), kPages * kPerPage);
    QVERIFY2(mostHeld <= tuning::kFindHeldMatches && mostHeld >= tuning::kMaxMatchesPerPage,
             qPrintable(QString::number(mostHeld)));
    QCOMPARE(s.find->bar()->status(), QStringLiteral("1 of %1+").arg(QLocale().toString(tuning::kFindCountShown)));
    // Generous: what is kept takes about 1 MB; the rest is the pages'
    // images and text, within their own budgets.
    const qint64 peak = residentBytes("VmHWM:");
    if (before > 0 && peak > 0)
        QVERIFY2(peak - before < (150 << 20), qPrintable(QString::number((peak - before) >> 20) + " MB"));

    // Back from the first match (on the page the search started from): the
    // last one of the page before, dropped long ago or never even sent, is
    // read again and shown.
    const int start = s.find->currentMatch().page;
    const int last = (start + kPages - 1) % kPages;
    const text::SearchQuery query = text::SearchQuery::fromUserText("a", false);
    const auto all = text::findAll(readPage(pdf, last), query);
    QCOMPARE(all.size(), kPerPage);
    s.find->previous();
    QCOMPARE(s.widget.currentFindMatch(), kPages * kPerPage);
    QTRY_COMPARE(s.find->currentMatch().page, last);
    QCOMPARE(s.find->currentMatch().start, all.last().start);
    QVERIFY(!s.find->currentMatch().rects.isEmpty());
    QVERIFY(s.find->overlay().matchCount(last) > 0);
    // The matches before it came with it.
    s.find->previous();
    QCOMPARE(s.find->currentMatch().start, all.at(kPerPage - 2).start);
    QCOMPARE(s.widget.currentFindMatch(), kPages * kPerPage - 1);
    QVERIFY(s.find->heldMatchCount() <= tuning::kFindHeldMatches);
    // And on round to the first again.
    s.find->next();
    s.find->next();
    QCOMPARE(s.widget.currentFindMatch(), 1);
    QTRY_COMPARE(s.find->currentMatch().page, start);
    QCOMPARE(s.find->currentMatch().start, text::findAll(readPage(pdf, start), query, 0, 1).first().start);
    QVERIFY(s.find->heldMatchCount() <= tuning::kFindHeldMatches);
}

void tst_Text::copyOfTextBombKeepsWindowAnswering()
{
    // 100,000 letters a page: a page of a million comes near the engine's
    // time limit for reading a page's text on a loaded machine, and a page
    // whose text cannot be read adds nothing to a copy.
    constexpr int kPages = 6, kPerPage = 100000;
    Shown s;
    QVERIFY(s.open(writeFile("textbomb-copy.pdf", HostilePdf::textBomb(kPages, 4)), 600));
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    connect(&tick, &QTimer::timeout, this, [&] { longest = std::max(longest, sinceTick.restart()); });
    s.view->setFocus();
    QTest::keyClick(&s.widget, Qt::Key_A, Qt::ControlModifier);
    sinceTick.start();
    tick.start();
    QTest::keyClick(&s.widget, Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text() != QStringLiteral("old"), 60000);
    tick.stop();
    const QString text = QGuiApplication::clipboard()->text();
    QCOMPARE(text.count(QLatin1Char('a')), kPages * kPerPage);
    // The text is made off the GUI thread; the bound is generous for a
    // loaded machine (the copy took 2 s on the GUI thread before).
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest) + " ms"));
}

void tst_Text::widgetGoesMidCopy()
{
    auto s = std::make_unique<Shown>();
    QVERIFY(s->open(writeFile("textbomb-gone.pdf", HostilePdf::textBomb(3, 4)), 600));
    s->view->setFocus();
    QTest::keyClick(&s->widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&s->widget, Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(s->service->collectedPages() > 0, 60000);
    // Text still being made off the GUI thread reaches nobody.
    s.reset();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QTest::qWait(50);
}

void tst_Text::cursorOverText()
{
    Shown s;
    QVERIFY(s.open(write("one.pdf", {pageContent(kFirstPage)})));
    QVERIFY(s.textRead(1));
    s.mouse(QEvent::MouseMove, s.at(0, 2, 0), Qt::NoButton);
    QCOMPARE(s.view->viewport()->cursor().shape(), Qt::IBeamCursor);
    s.mouse(QEvent::MouseMove, s.at(0, 2, 20), Qt::NoButton);
    QCOMPARE(s.view->viewport()->cursor().shape(), Qt::ArrowCursor);
}

QTEST_MAIN(tst_Text)
#include "tst_text.moc"

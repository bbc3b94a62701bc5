// Reading and moving through a document: page indicator, go-to-page and the
// reading keys, zoom modes, links (internal jumps and the allow-list for
// external ones), the jump history, rotation, dark pages and the shared
// actions behind the shortcuts, the controls and the context menu.

#include "pdfbuilder.h"

#include "engine/engine.h"
#include "render/darkmode.h"
#include "view/bars/controlstrip.h"
#include "view/bars/linkbar.h"
#include "view/overlays/linklayer.h"
#include "view/overlays/pageindicator.h"
#include "view/page/pageview.h"
#include "tuning.h"
#include "view/controllers/textactions.h"
#include "view/controllers/viewactions.h"

#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>

#include <qpdfwidget.h>

#include <cmath>

using namespace qpdf::view;
using qpdf::engine::Link;

namespace {

// Mediaboxes of the fixture's pages (PDF points); page 3 (0-based) also
// carries /Rotate 90.
const QVector<QSizeF> kPageSizes = {{612, 792}, {842, 595}, {612, 792}, {612, 792},
                                    {420, 595}, {612, 792}, {612, 792}, {612, 792}};
// Gets /Rotate 90 in navigationPdf, so its 612×792 mediabox is laid out as 792×612.
constexpr int kRotatedPage = 3;

// The links on page 1, top to bottom, each 150×16 at x = 50, y (PDF, bottom
// up) = 740 - 30 × index. Actions are given as written into the file.
const QList<QByteArray> kLinkActions = {
    "/Dest [PAGE2 /XYZ 100 500 0]",                                  // 0: explicit destination
    "/Dest (chapter)",                                               // 1: named destination
    "/A << /S /GoTo /D [PAGE3 /XYZ 100 200 null] >>",                // 2: into the rotated page
    "/A << /S /URI /URI (http://example.com/a?b=c) >>",              // 3
    "/A << /S /URI /URI (https://example.org/path) >>",              // 4
    "/A << /S /URI /URI (mailto:someone@example.com) >>",            // 5
    "/A << /S /URI /URI (file:///etc/passwd) >>",                    // 6
    "/A << /S /URI /URI (javascript:alert\\(1\\)) >>",               // 7
    "/A << /S /URI /URI (tesk-custom:payload) >>",                   // 8
    "/A << /S /Launch /F (/usr/bin/xterm) >>",                       // 9
    "/A << /S /JavaScript /JS (app.alert\\(1\\)) >>",                // 10
    "/Dest [PAGE6 /FitH 400]",                                       // 11: only a top given
};

// Rectangles in PDF coordinates, bottom up: y is the link's lower edge. Link 0 spans y 740 to 756;
// link 11 spans 410 to 426.
QRectF linkRect(int index) { return QRectF(50, 740 - 30 * index, 150, 16); }

// The link's area in page points (y down) on the 612×792 first page.
QPointF linkCentre(int index)
{
    // Flips y against the first page's height of 792. For link 0 the centre at PDF y 748 becomes
    // 44.
    const QRectF r = linkRect(index);
    return QPointF(r.center().x(), 792 - r.center().y());
}

// Object numbers are reserved first, so the catalog, the page tree and the pages can refer to each
// other before any of them is written.
QByteArray navigationPdf()
{
    PdfBuilder pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    QVector<int> pageObjects;
    for (int i = 0; i < kPageSizes.size(); ++i)
        pageObjects.append(pdf.reserve());
    QByteArray kids;
    for (int p : pageObjects)
        kids += PdfBuilder::ref(p) + " ";
    // Turns each PAGEn token in an action into a reference to the n-th page object.
    auto withPages = [&](QByteArray text) {
        for (int i = 0; i < pageObjects.size(); ++i)
            text.replace("PAGE" + QByteArray::number(i), PdfBuilder::ref(pageObjects[i]));
        return text;
    };
    // The catalog's name tree has the single destination "chapter", on page 4 at (30, 400), which
    // link 1 uses by name.
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PdfBuilder::ref(pages) + " /Dests << /chapter "
                         + withPages("[PAGE4 /XYZ 30 400 0]") + " >> >>");
    // The count has to match the kids that follow.
    pdf.set(pages, "<< /Type /Pages /Count " + QByteArray::number(pageObjects.size()) + " /Kids [" + kids + "] >>");
    QByteArray annots;
    // Each action becomes its own link annotation; a zero border keeps it invisible on the page.
    for (int i = 0; i < kLinkActions.size(); ++i) {
        const QRectF r = linkRect(i);
        // /Rect is written as left, lower, right, upper, which for these rectangles is left,
        // top(), right, bottom().
        annots += PdfBuilder::ref(pdf.add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect ["
                                          + QByteArray::number(r.left()) + " " + QByteArray::number(r.top()) + " "
                                          + QByteArray::number(r.right()) + " " + QByteArray::number(r.bottom())
                                          + "] " + withPages(kLinkActions[i]) + " >>"))
                + " ";
    }
    for (int i = 0; i < kPageSizes.size(); ++i) {
        const QSizeF s = kPageSizes[i];
        // A red square in the top-left corner and a grey frame.
        const QByteArray content = "0.8 0.1 0.1 rg 40 " + QByteArray::number(s.height() - 140)
                                 + " 100 100 re f 0.5 g 10 10 " + QByteArray::number(s.width() - 20) + " "
                                 + QByteArray::number(s.height() - 20) + " re S";
        QByteArray page = "<< /Type /Page /Parent " + PdfBuilder::ref(pages) + " /MediaBox [0 0 "
                        + QByteArray::number(s.width()) + " " + QByteArray::number(s.height()) + "] /Contents "
                        + PdfBuilder::ref(pdf.addStream(content));
        if (i == kRotatedPage)
            page += " /Rotate 90";
        // Only page 0 carries the links, so the other pages have none to load.
        if (i == 0)
            page += " /Annots [" + annots + "]";
        pdf.set(pageObjects[i], page + " >>");
    }
    // The catalog becomes the root of the finished file.
    return pdf.finish(catalog);
}

// The widget is expected to hold one PageView and one ViewActions; these helpers return the first
// found.
PageView *viewOf(QPdfWidget &w) { return w.findChild<PageView *>(); }
ViewActions *actionsOf(QPdfWidget &w) { return w.findChild<ViewActions *>(); }

// One unit of tolerance by default, pixels or points depending on the caller.
bool near(double a, double b, double tolerance = 1.0) { return std::abs(a - b) <= tolerance; }

} // namespace

// QtTest calls init before and cleanup after each test function, so every test starts from a
// freshly loaded widget with no zoom, rotation or history left over.
class tst_Navigation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void engineLinks_data();
    void engineLinks();
    void rotatedPageSize();

    void pageIndicator();
    void goToPage_data();
    void goToPage();
    void pageField();
    void nextPrevious();
    void nextPreviousInBookMode();
    void middleButtonPans();
    void rotateAndBack();

    void zoomModes_data();
    void zoomModes();
    void pinchZoomsAroundPointer();

    void internalLinkJump_data();
    void internalLinkJump();
    void externalLinks_data();
    void externalLinks();

    void historyRoundTrip();

    void rotation_data();
    void rotation();

    void darkPixels_data();
    void darkPixels();
    void darkModeRendersDark();

    void actionsInMenuAndStrip();

private:
    void clickAt(QPointF viewportPos, Qt::MouseButton button = Qt::LeftButton);
    void waitForLinks(int page);

    QTemporaryDir m_dir;
    QString m_path;
    QPdfWidget *m_widget = nullptr;
    PageView *m_view = nullptr;
};

void tst_Navigation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath("navigation.pdf");
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written once and loaded afresh by every init.
    file.write(navigationPdf());
}

void tst_Navigation::init()
{
    m_widget = new QPdfWidget;
    // A fixed size makes scroll values and fit zooms the same from run to run.
    m_widget->resize(800, 600);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget));
    QVERIFY(m_widget->loadFile(m_path));
    m_view = viewOf(*m_widget);
    // Key clicks below go to the view, so it needs the focus.
    m_view->setFocus();
    // Real page sizes arrive in the background; wait for the mixed ones.
    QTRY_COMPARE(m_view->pageLayout().pagePoints(1), QSizeF(842, 595));
}

void tst_Navigation::cleanup()
{
    delete m_widget;
    m_widget = nullptr;
}

// Pointer moves are sent as events: moving the cursor itself does not reach
// the widget on every platform.
static void moveTo(QWidget *widget, QPointF pos)
{
    // Sent with no buttons held, so the view sees hover, not a drag.
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos.toPoint()), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

void tst_Navigation::clickAt(QPointF pos, Qt::MouseButton button)
{
    // Moves first so hover state, such as the link under the pointer, is set before the press.
    moveTo(m_view->viewport(), pos);
    QTest::mouseClick(m_view->viewport(), button, Qt::NoModifier, pos.toPoint());
}

void tst_Navigation::waitForLinks(int page)
{
    auto *links = m_widget->findChild<LinkLayer *>();
    QVERIFY(links);
    // Links load in the background; the wait keeps clicks from landing before they exist.
    QTRY_VERIFY(links->hasLinks(page));
}

void tst_Navigation::engineLinks_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("page");       // -1: external
    QTest::addColumn<QPointF>("point");  // NaN: left open
    QTest::addColumn<QString>("uri");
    // An x of NaN stands for a destination that gives none.
    const double nan = qQNaN();
    // Page 2 is 612×792, so PDF y 500 becomes 792 − 500 = 292.
    QTest::newRow("explicit XYZ") << 0 << 2 << QPointF(100, 792 - 500) << QString();
    // "chapter" resolves to page 4, 420×595, so y 400 becomes 595 − 400 = 195.
    QTest::newRow("named") << 1 << 4 << QPointF(30, 595 - 400) << QString();
    // /Rotate 90 turns the 612×792 page clockwise: PDF (x, y) shows at (y, x).
    QTest::newRow("rotated page") << 2 << 3 << QPointF(200, 100) << QString();
    QTest::newRow("http") << 3 << -1 << QPointF() << "http://example.com/a?b=c";
    QTest::newRow("https") << 4 << -1 << QPointF() << "https://example.org/path";
    QTest::newRow("mailto") << 5 << -1 << QPointF() << "mailto:someone@example.com";
    QTest::newRow("file") << 6 << -1 << QPointF() << "file:///etc/passwd";
    QTest::newRow("javascript") << 7 << -1 << QPointF() << "javascript:alert(1)";
    QTest::newRow("custom") << 8 << -1 << QPointF() << "tesk-custom:payload";
    // FitH gives only a top, so x stays NaN and y becomes 792 − 400 = 392.
    QTest::newRow("FitH") << 11 << 6 << QPointF(nan, 792 - 400) << QString();
}

// Opens the file through the engine directly, with no widget, and reads the links of page 0.
void tst_Navigation::engineLinks()
{
    QFETCH(int, index);
    QFETCH(int, page);
    QFETCH(QPointF, point);
    QFETCH(QString, uri);
    qpdf::engine::OpenError error;
    auto doc = qpdf::engine::Document::open(m_path, &error);
    QVERIFY(doc);
    const QVector<Link> links = doc->links(0);
    const QPointF centre = linkCentre(index);
    // Found by the point it contains, so the order in which the engine lists links does not
    // matter.
    const auto it = std::find_if(links.begin(), links.end(), [&](const Link &l) { return l.rect.contains(centre); });
    QVERIFY2(it != links.end(), "no link at the expected place");
    // Expected in y-down points: the top is 792 minus the PDF upper edge, 36 for link 0.
    QCOMPARE(it->rect, QRectF(50, 792 - linkRect(index).bottom(), 150, 16));
    QCOMPARE(it->page, page);
    if (page >= 0) {
        // Both sides must agree on whether an x was given before x is compared.
        QCOMPARE(std::isnan(it->point.x()), std::isnan(point.x()));
        if (!std::isnan(point.x()))
            QVERIFY2(near(it->point.x(), point.x()), qPrintable(QString::number(it->point.x())));
        QVERIFY2(near(it->point.y(), point.y()), qPrintable(QString::number(it->point.y())));
    } else {
        QCOMPARE(it->uri, uri);
    }
}

// The /Rotate 90 page is reported already turned; page 4 keeps its mediabox size.
void tst_Navigation::rotatedPageSize()
{
    QCOMPARE(m_view->pageLayout().pagePoints(kRotatedPage), QSizeF(792, 612));
    QCOMPARE(m_view->pageLayout().pagePoints(4), QSizeF(420, 595));
}

void tst_Navigation::pageIndicator()
{
    auto *indicator = m_widget->findChild<PageIndicator *>();
    QVERIFY(indicator);
    // Pages count from 1 in the indicator and from 0 in goToPage.
    QCOMPARE(indicator->text(), QString("1 / 8"));
    m_widget->goToPage(5);
    QCOMPARE(m_view->currentPage(), 5);
    QVERIFY(indicator->isVisible());
    QCOMPARE(indicator->text(), QString("6 / 8"));
    // Still for a moment: it fades away.
    QTRY_VERIFY_WITH_TIMEOUT(!indicator->isVisible(), 5000);
    // The page covering the middle of the view counts, not the one at the top.
    const QRectF page2 = m_view->pageLayout().pageRect(2);
    // Puts page 2's top 20 px above the middle of the viewport, so the middle lies on page 2 while
    // the top of the view is still on an earlier page.
    m_view->verticalScrollBar()->setValue(int(page2.top() - m_view->viewport()->height() / 2 + 20));
    // Scrolling brings the indicator back.
    QVERIFY(indicator->isVisible());
    QCOMPARE(indicator->text(), QString("3 / 8"));
}

void tst_Navigation::goToPage_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("page");
    // The number is 1-based: "5G" lands on page index 4.
    QTest::newRow("number G") << "5G" << 4;
    QTest::newRow("number Enter") << "3\n" << 2;
    // Numbers past the end go to the last page, index 7.
    QTest::newRow("past the end") << "99G" << 7;
    QTest::newRow("zero") << "0G" << 0;
    // G with no number goes to the last page, g to the first.
    QTest::newRow("G alone") << "G" << 7;
    QTest::newRow("g") << "5Gg" << 0;
    // Escape drops the typed 6, so the following Enter has no number and the view stays on the
    // first page.
    QTest::newRow("Escape forgets the number") << "6\x1b\n" << 0;
}

void tst_Navigation::goToPage()
{
    QFETCH(QString, keys);
    QFETCH(int, page);
    // Each character becomes one key click; G is sent as Shift+G and \x1b as Escape.
    for (QChar c : keys) {
        if (c == '\n')
            QTest::keyClick(m_view, Qt::Key_Return);
        else if (c == '\x1b')
            QTest::keyClick(m_view, Qt::Key_Escape);
        else if (c == 'G')
            QTest::keyClick(m_view, Qt::Key_G, Qt::ShiftModifier);
        else
            QTest::keyClick(m_view, c.toLatin1());
    }
    QCOMPARE(m_view->currentPage(), page);
    if (page < 7) // the last page cannot scroll to the top
        QVERIFY(near(m_view->pageLayout().pageRect(page).top() - qpdf::tuning::kPageMargin,
                     m_view->verticalScrollBar()->value()));
}

void tst_Navigation::pageField()
{
    // The strip is made when first wanted; Ctrl+G wants it.
    QTest::keyClick(m_view, Qt::Key_G, Qt::ControlModifier);
    auto *strip = m_widget->findChild<ControlStrip *>();
    QVERIFY(strip);
    QVERIFY(strip->isVisible());
    // Ctrl+G also puts the focus in the page field.
    QVERIFY(strip->pageField()->hasFocus());
    QTest::keyClicks(strip->pageField(), "4");
    QTest::keyClick(strip->pageField(), Qt::Key_Return);
    // "4" typed in the field goes to page index 3.
    QCOMPARE(m_view->currentPage(), 3);
    // Return gives the focus back to the view.
    QVERIFY(m_view->hasFocus());
    QCOMPARE(strip->pageField()->text(), QString("4"));
}

void tst_Navigation::nextPrevious()
{
    // n and Ctrl+PageDown go to the next page; p and Ctrl+PageUp to the previous one.
    QTest::keyClick(m_view, Qt::Key_N);
    QCOMPARE(m_view->currentPage(), 1);
    QTest::keyClick(m_view, Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(m_view->currentPage(), 2);
    QTest::keyClick(m_view, Qt::Key_P);
    QCOMPARE(m_view->currentPage(), 1);
    // From the middle of a page, previous goes to that page's top first.
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->value() + 50);
    QTest::keyClick(m_view, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(m_view->currentPage(), 1);
    // Page tops sit kPageMargin below the scroll position.
    QCOMPARE(m_view->verticalScrollBar()->value(), int(m_view->pageLayout().pageRect(1).top()) - qpdf::tuning::kPageMargin);
    // j and k are Down and Up.
    const int before = m_view->verticalScrollBar()->value();
    QTest::keyClick(m_view, Qt::Key_J);
    QCOMPARE(m_view->verticalScrollBar()->value(), before + qpdf::tuning::kLineStep);
    QTest::keyClick(m_view, Qt::Key_K);
    QCOMPARE(m_view->verticalScrollBar()->value(), before);
    // A number first counts the motion, as in vim.
    QTest::keyClicks(m_view, "2j");
    QCOMPARE(m_view->verticalScrollBar()->value(), before + 2 * qpdf::tuning::kLineStep);
    // Unshifted g goes back to the first page before the counted motions.
    QTest::keyClick(m_view, Qt::Key_G);
    QTest::keyClicks(m_view, "3n");
    QCOMPARE(m_view->currentPage(), 3);
    QTest::keyClicks(m_view, "2p");
    QCOMPARE(m_view->currentPage(), 1);
    QCOMPARE(m_widget->findChild<PageIndicator *>()->text(), QString("2 / 8")); // no number left waiting
}

// In book mode (the cover alone, then spreads) and in two-page mode, pages
// go by spreads.
void tst_Navigation::nextPreviousInBookMode()
{
    // In book mode the rows are {0}, {1, 2}, {3, 4}, {5, 6} and {7}, so next goes 0, 1, 3, 5.
    m_view->setBookMode(true);
    const PageLayout &layout = m_view->pageLayout();
    // The first page of the spread at the top of the view.
    const auto topPage = [&] { return layout.pageAt(m_view->verticalScrollBar()->value() + qpdf::tuning::kPageMargin + 1.0); };
    QCOMPARE(topPage(), 0);
    for (int expected : {1, 3, 5}) {
        QTest::keyClick(m_view, Qt::Key_N);
        QCOMPARE(topPage(), expected);
        // Each row top is rounded to whole pixels and placed kPageMargin below the scroll
        // position.
        QCOMPARE(m_view->verticalScrollBar()->value(), int(std::lround(layout.rowTop(expected))) - qpdf::tuning::kPageMargin);
    }
    // The last spread cannot come to the top: the view goes to the end.
    QTest::keyClick(m_view, Qt::Key_N);
    QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
    // Row 5 back at the top; previous then goes 3, 1, 0 and stays at 0.
    m_view->verticalScrollBar()->setValue(int(layout.rowTop(5)) - qpdf::tuning::kPageMargin);
    for (int expected : {3, 1, 0, 0}) {
        QTest::keyClick(m_view, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(topPage(), expected);
    }

    // Two pages a row without the cover: the one mode or the other.
    QTest::keyClick(m_view, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(m_view->isTwoPageMode());
    QVERIFY(!m_view->isBookMode());
    // Switching to two-page mode also unchecks the book-mode action, so the two cannot both be on.
    QVERIFY(!actionsOf(*m_widget)->action(qpdf::view::ActionId::BookMode)->isChecked());
    QTest::keyClick(m_view, Qt::Key_N);
    // With pairs {0, 1}, {2, 3} and so on, next from the top row reaches page 2.
    QCOMPARE(topPage(), 2);
    QTest::keyClick(m_view, Qt::Key_B, Qt::ControlModifier);
    QVERIFY(m_view->isBookMode());
    QVERIFY(!m_view->isTwoPageMode());
    // A second Ctrl+B turns book mode off, and two-page mode stays off too.
    QTest::keyClick(m_view, Qt::Key_B, Qt::ControlModifier);
    QVERIFY(!m_view->isBookMode() && !m_view->isTwoPageMode());
}

// The middle button drags the pages: down and right by what the pointer
// moved up and left.
void tst_Navigation::middleButtonPans()
{
    // Zoom 2 gives both scroll bars room to move.
    m_view->setZoom(2.0);
    QWidget *viewport = m_view->viewport();
    const QPoint start(400, 300);
    const QPoint scroll(m_view->horizontalScrollBar()->value(), m_view->verticalScrollBar()->value());
    QTest::mousePress(viewport, Qt::MiddleButton, Qt::NoModifier, start);
    // The pointer goes 30 left and 120 up, so the view scrolls 30 right and 120 down.
    moveTo(viewport, start - QPoint(30, 120));
    QCOMPARE(m_view->horizontalScrollBar()->value(), scroll.x() + 30);
    QCOMPARE(m_view->verticalScrollBar()->value(), scroll.y() + 120);
    QTest::mouseRelease(viewport, Qt::MiddleButton, Qt::NoModifier, start - QPoint(30, 120));
    // After the release, moves no longer pan.
    moveTo(viewport, start);
    QCOMPARE(m_view->verticalScrollBar()->value(), scroll.y() + 120);
}

// Rotating right and back left comes back to the same place: the top of
// the document, or a point in the middle of it.
void tst_Navigation::rotateAndBack()
{
    QTest::keyClick(m_view, Qt::Key_R, Qt::ControlModifier);
    // Rotation counts quarter turns clockwise; Ctrl+Shift+R turns back.
    QCOMPARE(m_view->rotation(), 1);
    QTest::keyClick(m_view, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_view->rotation(), 0);
    QCOMPARE(m_view->verticalScrollBar()->value(), 0);

    m_view->setZoom(1.0);
    // A place 100 px into page 5, away from the document's top.
    m_view->verticalScrollBar()->setValue(int(m_view->pageLayout().pageRect(5).top()) + 100);
    const int before = m_view->verticalScrollBar()->value();
    QTest::keyClick(m_view, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(m_view, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // The two turns may shift the position by up to 2 px.
    QVERIFY2(std::abs(m_view->verticalScrollBar()->value() - before) <= 2,
             qPrintable(QString::number(m_view->verticalScrollBar()->value() - before)));
}

void tst_Navigation::zoomModes_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("mode");
    QTest::newRow("fit width") << ActionId::FitWidth << int(PageView::ZoomMode::FitWidth);
    QTest::newRow("fit page") << ActionId::FitPage << int(PageView::ZoomMode::FitPage);
    QTest::newRow("actual size") << ActionId::ActualSize << int(PageView::ZoomMode::Free);
    // Zooming in leaves the view in free mode.
    QTest::newRow("free") << ActionId::ZoomIn << int(PageView::ZoomMode::Free);
}

void tst_Navigation::zoomModes()
{
    QFETCH(QString, action);
    QFETCH(int, mode);
    using namespace qpdf::tuning;
    // Triggered through the shared action, just as a shortcut or menu item would trigger it.
    actionsOf(*m_widget)->action(action)->trigger();
    QCOMPARE(int(m_view->zoomMode()), mode);
    // The scale right after the action; the free modes must keep it across resizes.
    const double freeScale = m_view->pageLayout().scale();
    // One wide size and one tall one, so both fit limits are met.
    for (const QSize size : {QSize(1000, 700), QSize(500, 900)}) {
        m_widget->resize(size);
        QTRY_COMPARE(m_view->size(), size);
        const QSize vp = m_view->viewport()->size();
        const double pointsPerPixel = m_view->logicalDpiX() / 72.0;
        // The widest page is the landscape 842 points; the tallest 792.
        double expected = freeScale;
        // Fit width divides the viewport width, less a margin on each side, by the widest page,
        // 842 points. Fit page takes the smaller of that and the height fit against 792.
        if (action == ActionId::FitWidth)
            expected = (vp.width() - 2.0 * kPageMargin) / 842;
        else if (action == ActionId::FitPage)
            expected = std::min((vp.width() - 2.0 * kPageMargin) / 842, (vp.height() - 2.0 * kPageMargin) / 792);
        else if (action == ActionId::ActualSize)
            expected = pointsPerPixel;
        QVERIFY2(qFuzzyCompare(m_view->pageLayout().scale(), expected),
                 qPrintable(QString("%1 vs %2").arg(m_view->pageLayout().scale()).arg(expected)));
    }
    // Actual size also reports zoom 1.
    if (action == ActionId::ActualSize)
        QCOMPARE(m_view->zoom(), 1.0);
}

void tst_Navigation::pinchZoomsAroundPointer()
{
    m_view->setZoom(1.0);
    const QPointF pos(300, 200);
    // The page and page point under the pointer before the pinch.
    const PageHit before = m_view->hitTest(pos);
    QVERIFY(before.isValid());
    // A gesture value of 0.5 takes zoom 1.0 to 1.5.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, nullptr, pos, pos,
                              QPointF(m_view->viewport()->mapToGlobal(pos.toPoint())), 0.5, 0, 0);
    QApplication::sendEvent(m_view->viewport(), &pinch);
    QVERIFY(qFuzzyCompare(m_view->zoom(), 1.5));
    const QPointF after = m_view->pageToViewport(before.page, before.point);
    // The point that was under the pointer is still there, within a pixel.
    QVERIFY(near(after.x(), pos.x()) && near(after.y(), pos.y()));
}

void tst_Navigation::internalLinkJump_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("page");
    QTest::addColumn<QPointF>("point");
    // The same y-down points as engineLinks: 292 = 792 − 500 and 195 = 595 − 400.
    QTest::newRow("explicit") << 0 << 2 << QPointF(100, 292);
    QTest::newRow("named") << 1 << 4 << QPointF(30, 195);
    QTest::newRow("rotated page") << 2 << 3 << QPointF(200, 100);
    QTest::newRow("top only") << 11 << 6 << QPointF(qQNaN(), 392);
}

void tst_Navigation::internalLinkJump()
{
    QFETCH(int, index);
    QFETCH(int, page);
    QFETCH(QPointF, point);
    m_view->setZoom(2.0); // wider than the view, so x matters too
    m_view->verticalScrollBar()->setValue(0);
    waitForLinks(0);
    const QPointF at = m_view->pageToViewport(0, linkCentre(index));
    // The link's centre must be on page 0 at this scroll, so the click below lands on the link.
    QCOMPARE(m_view->hitTest(at).page, 0);
    QCOMPARE(m_view->viewport()->cursor().shape(), Qt::ArrowCursor);
    moveTo(m_view->viewport(), at);
    // The cursor changes on hover, which may come after the event is handled, so the check is
    // retried.
    QTRY_COMPARE(m_view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    clickAt(at);
    // Only a lower bound on the current page; the exact place is checked through the destination
    // point below.
    QCOMPARE(m_view->currentPage() >= page - 1, true);
    // Without an x from the link, the page's left edge is mapped instead, and only y is checked.
    const QPointF dest = m_view->pageToViewport(page, QPointF(std::isnan(point.x()) ? 0 : point.x(), point.y()));
    // The destination is at the top of the view, and in sight sideways.
    QVERIFY2(near(dest.y(), 0), qPrintable(QString::number(dest.y())));
    // The x check applies only when the link gives an x.
    if (!std::isnan(point.x()))
        QVERIFY(dest.x() >= -1 && dest.x() <= m_view->viewport()->width());
    QVERIFY(m_view->history().canGoBack());
}

void tst_Navigation::externalLinks_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("offered"); // empty: must be ignored
    QTest::newRow("http") << 3 << "http://example.com/a?b=c";
    QTest::newRow("https") << 4 << "https://example.org/path";
    QTest::newRow("mailto") << 5 << "mailto:someone@example.com";
    // File, JavaScript and custom-scheme addresses, launch and JavaScript actions are all ignored.
    QTest::newRow("file") << 6 << QString();
    QTest::newRow("javascript") << 7 << QString();
    QTest::newRow("custom scheme") << 8 << QString();
    QTest::newRow("launch") << 9 << QString();
    QTest::newRow("javascript action") << 10 << QString();
}

void tst_Navigation::externalLinks()
{
    QFETCH(int, index);
    QFETCH(QString, offered);
    auto *bar = m_widget->findChild<LinkBar *>();
    QVERIFY(bar);
    QStringList opened;
    // Records addresses instead of opening them.
    bar->setOpener([&](const QString &address) {
        opened.append(address);
        return true;
    });
    waitForLinks(0);
    const QPointF at = m_view->pageToViewport(0, linkCentre(index));
    // Clicking an external link must leave the view where it was.
    const int scroll = m_view->verticalScrollBar()->value();

    // The context menu on it copies the address that would be opened.
    QMenu menu;
    // The menu already holds an item, so the check below shows that the link's action is put
    // before it.
    menu.addAction(QStringLiteral("Copy"));
    // Cleared so an old clipboard value cannot pass the comparison.
    QGuiApplication::clipboard()->clear();
    // Returns whether any link action was added; ignored links add none.
    QCOMPARE(m_widget->findChild<LinkLayer *>()->addLinkActions(&menu, m_view->hitTest(at)), !offered.isEmpty());
    if (!offered.isEmpty()) {
        QCOMPARE(menu.actions().first()->text(), QString("Copy link address"));
        menu.actions().first()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), offered);
    }

    // Cancel hands nothing over.
    clickAt(at);
    QCOMPARE(bar->isVisible(), !offered.isEmpty());
    QCOMPARE(m_view->verticalScrollBar()->value(), scroll);
    if (offered.isEmpty()) {
        // Ignored links show no pointing hand and open nothing.
        QCOMPARE(m_view->viewport()->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(opened.isEmpty());
        return;
    }
    QCOMPARE(bar->pendingAddress(), offered);
    auto *address = bar->findChild<QLineEdit *>("linkAddress");
    QVERIFY(address && address->isVisible());
    QCOMPARE(address->text(), offered); // the full address is on the bar
    // Escape closes the bar without handing anything over.
    QTest::keyClick(bar, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QVERIFY(opened.isEmpty());

    // Open hands over exactly that address.
    clickAt(m_view->pageToViewport(0, linkCentre(index)));
    QVERIFY(bar->isVisible());
    bar->open();
    QCOMPARE(opened, QStringList{offered});
    // Opening closes the bar.
    QVERIFY(!bar->isVisible());
}

void tst_Navigation::historyRoundTrip()
{
    m_view->setZoom(1.5);
    // An odd position and zoom, so restoring them is a real check.
    m_view->scrollTo(QPointF(37, 1234));
    const ViewPosition start = m_view->position();
    const QPoint startScroll = m_view->scrollOffset();

    m_widget->goToPage(5);
    actionsOf(*m_widget)->action(ActionId::FitWidth)->trigger();
    const QPoint atFive = m_view->scrollOffset();
    // Home counts as a jump of its own: going back below returns to page 5, not further.
    QTest::keyClick(m_view, Qt::Key_Home);
    QCOMPARE(m_view->scrollOffset().y(), 0);

    QTest::keyClick(m_view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(m_view->currentPage(), 5);
    // Each history entry restores the zoom mode as well as the place.
    QVERIFY(m_view->isFitWidth());
    // The mouse Back button goes back like Alt+Left.
    QTest::mouseClick(m_view->viewport(), Qt::BackButton);
    QCOMPARE(m_view->position(), start);
    QCOMPARE(m_view->scrollOffset(), startScroll);
    QCOMPARE(m_view->zoom(), 1.5);
    QVERIFY(!m_view->history().canGoBack());

    QTest::keyClick(m_view, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(m_view->isFitWidth());
    // Forward returns to the exact offset page 5 had in fit width.
    QCOMPARE(m_view->scrollOffset(), atFive);
    QTest::mouseClick(m_view->viewport(), Qt::ForwardButton);
    QCOMPARE(m_view->scrollOffset().y(), 0);
    QVERIFY(!m_view->history().canGoForward());

    // A new jump after going back forgets what was ahead.
    QTest::keyClick(m_view, Qt::Key_Left, Qt::AltModifier);
    m_widget->goToPage(2);
    QVERIFY(!m_view->history().canGoForward());
}

void tst_Navigation::rotation_data()
{
    QTest::addColumn<int>("turns"); // Ctrl+R presses; negative: Ctrl+Shift+R
    QTest::addColumn<int>("rotation");
    QTest::newRow("right") << 1 << 1;
    QTest::newRow("half") << 2 << 2;
    // One turn left is three turns right.
    QTest::newRow("left") << -1 << 3;
    QTest::newRow("full circle") << 4 << 0;
}

void tst_Navigation::rotation()
{
    QFETCH(int, turns);
    QFETCH(int, rotation);
    m_view->setZoom(1.0);
    // A page away from the top, to check that turning keeps the current page.
    m_widget->goToPage(2);
    for (int i = 0; i < std::abs(turns); ++i)
        QTest::keyClick(m_view, Qt::Key_R, turns > 0 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_view->rotation(), rotation);
    // The widget reports degrees while the view counts quarter turns.
    QCOMPARE(m_widget->rotation(), rotation * 90);
    QCOMPARE(m_view->currentPage(), 2);
    const double scale = m_view->pageLayout().scale();
    // The landscape page 1 and the page with its own /Rotate.
    for (int page : {1, kRotatedPage}) {
        const QSizeF points = m_view->pageLayout().pagePoints(page);
        const QSizeF shown = m_view->pageLayout().pageRect(page).size();
        // Odd turns swap width and height: page 1, 842×595, is drawn 595×842 times the scale at
        // one turn.
        const QSizeF expected = (rotation % 2 ? points.transposed() : points) * scale;
        QVERIFY(near(shown.width(), expected.width()) && near(shown.height(), expected.height()));
    }
    // A page point maps to where the turn puts it, and back.
    const int page = 2;
    const QPointF corner(0, 0); // the page's own top-left
    // The page's rectangle in viewport coordinates.
    const QRectF r = m_view->pageLayout().pageRect(page).translated(-QPointF(m_view->scrollOffset()));
    // Each clockwise quarter turn moves the page's own top-left one corner round: top right,
    // bottom right, bottom left.
    const QPointF expectedCorner[] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    const QPointF mapped = m_view->pageToViewport(page, corner);
    QVERIFY2(near(mapped.x(), expectedCorner[rotation].x()) && near(mapped.y(), expectedCorner[rotation].y()),
             qPrintable(QString("%1,%2").arg(mapped.x()).arg(mapped.y())));
    const QPointF inside(100, 50);
    // A page point mapped to the viewport and hit-tested again comes back within 0.01.
    const PageHit hit = m_view->hitTest(m_view->pageToViewport(page, inside));
    QCOMPARE(hit.page, page);
    QVERIFY(near(hit.point.x(), inside.x(), 0.01) && near(hit.point.y(), inside.y(), 0.01));
}

void tst_Navigation::darkPixels_data()
{
    QTest::addColumn<QColor>("in");
    QTest::addColumn<QColor>("out");
    QTest::newRow("white paper") << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("black text") << QColor(Qt::black) << QColor(Qt::white);
    // 128 becomes 255 − 128 = 127.
    QTest::newRow("mid grey") << QColor(128, 128, 128) << QColor(127, 127, 127);
}

void tst_Navigation::darkPixels()
{
    QFETCH(QColor, in);
    QFETCH(QColor, out);
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(in);
    // Works in place on the raw pixels, using the stride for each row.
    qpdf::render::invertLightness(image.bits(), image.width(), image.height(), image.bytesPerLine());
    QCOMPARE(image.pixelColor(1, 1), out);
}

void tst_Navigation::darkModeRendersDark()
{
    // Hues survive: dark red on white becomes a lighter red on black.
    QImage image(2, 1, QImage::Format_RGB32);
    // A dark red must stay red-dominant while its lightness moves above the middle.
    image.setPixelColor(0, 0, QColor(204, 26, 26));
    image.setPixelColor(1, 0, QColor(30, 60, 200));
    qpdf::render::invertLightness(image.bits(), image.width(), image.height(), image.bytesPerLine());
    const QColor red = image.pixelColor(0, 0), blue = image.pixelColor(1, 0);
    QVERIFY(red.red() > red.green() + 60 && red.red() > red.blue() + 60);
    QVERIFY(red.lightness() > 128);
    QVERIFY(blue.blue() > blue.red() + 60 && blue.blue() > blue.green() + 60);
    QVERIFY(blue.lightness() > 128);

    // Through the widget: the page paints dark.
    QTest::keyClick(m_view, Qt::Key_I, Qt::ControlModifier);
    QVERIFY(m_widget->isDarkMode());
    const QRectF page = m_view->pageLayout().pageRect(0).translated(-QPointF(m_view->scrollOffset()));
    // The centre of page 0 is paper: the red square and the frame lie near its edges.
    const QPoint paper = (page.topLeft() + QPointF(page.width() / 2, page.height() / 2)).toPoint();
    // The page redraws in the background, so the dark pixel is waited for.
    QTRY_VERIFY(m_view->viewport()->grab().toImage().pixelColor(paper).lightness() < 30);
}

void tst_Navigation::actionsInMenuAndStrip()
{
    ViewActions *actions = actionsOf(*m_widget);
    QMenu menu;
    actions->fillMenu(&menu);
    // Each of these must be in the menu, have a shortcut and name that shortcut in its tooltip.
    const QStringList wanted = {ActionId::PreviousPage, ActionId::NextPage, ActionId::GoToPage, ActionId::Back,
                                ActionId::ZoomIn, ActionId::ZoomOut, ActionId::FitWidth, ActionId::FitPage,
                                ActionId::ActualSize, ActionId::RotateClockwise, ActionId::Find,
                                ActionId::SidePanel, ActionId::DarkMode};
    for (const QString &id : wanted) {
        QAction *action = actions->action(id);
        QVERIFY2(action && menu.actions().contains(action), qPrintable(id));
        QVERIFY2(!action->shortcut().isEmpty(), qPrintable(id));
        QVERIFY(action->toolTip().contains(action->shortcut().toString(QKeySequence::NativeText)));
    }
    // Find next and previous sit with Find, whichever part made them.
    const QList<QAction *> items = menu.actions();
    const int find = items.indexOf(actions->action(ActionId::Find));
    QVERIFY(find >= 0);
    // value() returns null past the end, so a short menu fails the comparison instead of crashing.
    QCOMPARE(items.value(find + 1), actions->action(ActionId::FindNext));
    QCOMPARE(items.value(find + 2), actions->action(ActionId::FindPrevious));
    // No key is claimed twice: an ambiguous shortcut does nothing at all.
    QHash<QKeySequence, QString> owners;
    // Every action under the widget, including those made by other parts, and every key each one
    // has.
    for (QAction *action : m_widget->findChildren<QAction *>()) {
        for (const QKeySequence &key : action->shortcuts()) {
            QVERIFY2(!owners.contains(key), qPrintable(QString("%1 is claimed by %2 and %3")
                                                          .arg(key.toString(), owners.value(key), action->text())));
            owners.insert(key, action->text());
        }
    }

    // The strip is made once the pointer moves over the pages.
    QTest::mouseMove(m_view->viewport(), QPoint(10, 10));
    auto *strip = m_widget->findChild<ControlStrip *>();
    QVERIFY(strip);
    QStringList inStrip;
    // Buttons without an action are skipped; an action's object name is its id.
    for (QToolButton *b : strip->buttons())
        if (b->defaultAction())
            inStrip << b->defaultAction()->objectName();
    for (const QString &id : {ActionId::PreviousPage, ActionId::NextPage, ActionId::ZoomIn, ActionId::ZoomOut,
                              ActionId::FitWidth, ActionId::FitPage, ActionId::RotateClockwise, ActionId::Find,
                              ActionId::SidePanel})
        QVERIFY2(inStrip.contains(id), qPrintable(id));

    // An action added later by another part shows in both when asked to.
    auto *extra = new QAction("Extra", m_widget);
    extra->setShortcut(QKeySequence(Qt::Key_F12));
    // Added in the tools section and put in the controls, so it appears in both the menu and the
    // strip.
    actions->add("extra", extra, ViewActions::ToolsSection);
    actions->putInControls("extra");
    QMenu again;
    actions->fillMenu(&again);
    QVERIFY(again.actions().contains(extra));
    const QList<QToolButton *> buttons = strip->buttons();
    QVERIFY(std::any_of(buttons.begin(), buttons.end(), [&](QToolButton *b) { return b->defaultAction() == extra; }));
    QSignalSpy fired(extra, &QAction::triggered);
    QTest::keyClick(m_view, Qt::Key_F12);
    // F12 fires exactly once, which would fail if another action also claimed it.
    QCOMPARE(fired.count(), 1);

    // Not while a selection is dragged there: it would cover the text
    // being selected.
    QVERIFY(!strip->isVisible());
    // A press on text, then moves with the left button held, down to 5 px above the bottom edge,
    // where the strip would otherwise appear.
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
    for (int y = 100; y < m_view->viewport()->height(); y += 40) {
        QMouseEvent drag(QEvent::MouseMove, QPointF(200, y), m_view->viewport()->mapToGlobal(QPoint(200, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_view->viewport(), &drag);
    }
    QMouseEvent last(QEvent::MouseMove, QPointF(200, m_view->viewport()->height() - 5),
                     m_view->viewport()->mapToGlobal(QPoint(200, m_view->viewport()->height() - 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view->viewport(), &last);
    // Lets any queued showing of the strip run before the check.
    QCoreApplication::processEvents();
    QVERIFY(!strip->isVisible());
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(200, m_view->viewport()->height() - 5));
    // The strip shows when the pointer nears the bottom edge.
    moveTo(m_view->viewport(), QPoint(200, m_view->viewport()->height() - 5));
    QTRY_VERIFY(strip->isVisible());
    // The zoom field shows the zoom as a rounded percentage.
    QCOMPARE(strip->zoomText(), QString("%1%").arg(qRound(m_view->zoom() * 100)));

    // Any percentage typed in the zoom field, within the zoom's range.
    const QList<std::pair<QString, double>> typed{{"137", 1.37}, {"62.5 %", 0.625}, {"90000%", 64.0}, {"none", 64.0}};
    for (const auto &[text, zoom] : typed) {
        strip->zoomField()->setFocus();
        strip->zoomField()->selectAll();
        QTest::keyClicks(strip->zoomField(), text);
        QTest::keyClick(strip->zoomField(), Qt::Key_Return);
        QVERIFY2(std::abs(m_view->zoom() - zoom) < 1e-6, qPrintable(text));
        // Return gives the focus back to the view each time.
        QVERIFY(m_view->hasFocus());
    }

    // In a narrow window the strip leaves out what it can and never
    // overlaps its controls.
    m_widget->resize(260, 400);
    // The viewport is narrower than the widget, so the retry waits until the resize has reached
    // it.
    QTRY_COMPARE(m_view->viewport()->width() < 260, true);
    // Shows the strip without moving the pointer to the edge.
    strip->reveal();
    QTRY_VERIFY(strip->width() <= m_view->viewport()->width());
    QVERIFY(strip->width() >= strip->minimumSizeHint().width());
    QWidget *previous = nullptr;
    // Each visible direct child is checked against the visible one before it, in child order.
    for (QWidget *child : strip->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        if (previous && previous->geometry().intersects(child->geometry()))
            QFAIL(qPrintable(QString("%1 overlaps %2").arg(previous->objectName(), child->objectName())));
        previous = child;
    }
    // The page field is still shown even in the narrow window.
    QVERIFY(strip->pageField()->isVisible());
}

// QTEST_MAIN makes the QApplication that the widgets, the clipboard and shortcuts need.
QTEST_MAIN(tst_Navigation)
#include "tst_navigation.moc"

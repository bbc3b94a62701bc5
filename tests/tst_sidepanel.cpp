// The side panel against a real view: the outline as the document has it,
// jumps from entries and thumbnails, and the section being read.

#include "engine/engine.h"
#include "outlinefixture.h"
#include "session/session.h"
#include "propertiesfixture.h"
#include "view/panels/attachmentspanel.h"
#include "view/panels/infopage.h"
#include "view/panels/outlinepanel.h"
#include "view/page/pageview.h"
#include "view/panels/sidepanel.h"
#include "view/panels/thumbnailpanel.h"
#include "tuning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace qpdf;

// Every slot builds its own Fixture, so each test starts with a fresh session, window and written
// document.
class TestSidePanel : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order: the window, with the view and panel as its children,
    // goes first, then the session, and the temporary directory holding the written file goes
    // last.
    struct Fixture
    {
        QTemporaryDir dir;
        session::Session session; // outlives the view
        QWidget window;
        // Neither pointer is deleted here; both widgets are children of `window` and die with it.
        view::PageView *view;
        view::SidePanel *panel;

        // Writes the sample pages with the given outline; an empty vector gives a document with no
        // outline at all, as noOutlineNoTab uses.
        explicit Fixture(const QVector<OutlineFixture::Entry> &outline = OutlineFixture::sampleOutline())
            : Fixture(OutlineFixture::build(OutlineFixture::samplePages(), outline))
        {
        }

        // `shown`: the panel is open from the start, and takes the
        // document in before this returns; else it stays closed.
        explicit Fixture(const QByteArray &pdf, bool shown = true)
        {
            // The panel sits on the left, and the view takes stretch 1, so every extra pixel of
            // the 900 wide window goes to the pages.
            auto *layout = new QHBoxLayout(&window);
            view = new view::PageView(&session, &window);
            panel = new view::SidePanel(view, &window);
            layout->addWidget(panel);
            layout->addWidget(view, 1);
            window.resize(900, 500);
            // Set before the window is shown, so a closed panel is never painted open even once.
            panel->setVisible(shown);
            window.show();
            const QString path = dir.filePath(QStringLiteral("outline.pdf"));
            QFile file(path);
            // If the file cannot be written, the constructor returns with no document open, and
            // the view and panel stay empty.
            if (!file.open(QIODevice::WriteOnly) || file.write(pdf) < 0)
                return;
            file.close();
            // The panel gets the path before the session opens it; properties() expects "File:
            // outline.pdf" on the Info page.
            panel->setFilePath(path);
            // The spy exists before open() is called, so an `opened` signal sent during the call
            // is still recorded.
            QSignalSpy opened(&session, &session::Session::opened);
            const session::DocumentId id = session.open(path);
            // `opened.isEmpty()` is checked as well as the answer, because `first()` below would
            // fail on an empty spy.
            if (!session.waitForAnswer(id, 5000) || opened.isEmpty())
                return;
            // The second argument of `opened` carries the page count and first page size used
            // next.
            const auto info = opened.first().at(1).value<session::OpenInfo>();
            // Real page sizes in, so that positions are final.
            QSignalSpy sizes(&session, &session::Session::pageSizesRead);
            // The view starts from the first page's size for every page; requestSizes then asks
            // for pages 0 to pageCount so the real sizes replace it.
            view->setDocument({id, info.pageCount, info.firstPageSize});
            session.requestSizes(id, 0, info.pageCount);
            // Made before reset(), which is what sets off loading the outline, so a signal sent at
            // once is not missed.
            QSignalSpy loaded(panel, &view::SidePanel::outlineLoaded);
            panel->reset();
            // A closed panel does not load its outline until it is shown, so waiting here would
            // only time out; firstOpeningShowsItsTabsOnce waits after show() instead.
            if (shown)
                loaded.wait(5000);
            // Processes events for up to 5 s until pageSizesRead has fired at least once.
            QTRY_VERIFY_WITH_TIMEOUT(!sizes.isEmpty(), 5000);
        }

        // Searches every depth for an exact title; `value(0)` yields nullptr when nothing matches
        // and the first item when several share a title.
        QTreeWidgetItem *entry(const QString &title) const
        {
            const auto found = panel->outline()->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
            return found.value(0);
        }

        // Where a page point shows in the view's viewport.
        QPointF shown(int page, QPointF point) const { return view->pageToViewport(page, point); }
    };

    // Scrolling first keeps visualItemRect inside the viewport, so the click lands on the row and
    // not on empty space.
    static void click(QTreeWidget *tree, QTreeWidgetItem *item)
    {
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }

private slots:
    void outlineTree()
    {
        Fixture f;
        QVERIFY(f.panel->hasOutline());
        QCOMPARE(f.panel->tabText(0), QStringLiteral("Outline"));
        view::OutlinePanel *tree = f.panel->outline();
        // The sample outline has four top-level entries; sections sit under their chapters.
        QCOMPARE(tree->topLevelItemCount(), 4);
        // Open and closed as the document says.
        QVERIFY(f.entry("Chapter 1")->isExpanded());
        QVERIFY(!f.entry("Chapter 2")->isExpanded());
        QCOMPARE(f.entry("Section 2.1")->parent(), f.entry("Chapter 2"));
    }

    void noOutlineNoTab()
    {
        Fixture f(QVector<OutlineFixture::Entry>{});
        QVERIFY(!f.panel->hasOutline());
        // With no outline only two tabs remain, and Pages moves to index 0.
        QCOMPARE(f.panel->count(), 2);
        QCOMPARE(f.panel->tabText(0), QStringLiteral("Pages"));
        QCOMPARE(f.panel->tabText(1), QStringLiteral("Info"));
    }

    // Opened for the first time, the panel shows its tabs once, as they
    // will stay: not the thumbnails first and the outline a moment later.
    void firstOpeningShowsItsTabsOnce()
    {
        // `false` keeps the panel closed, so the constructor returns before any outline has been
        // read.
        Fixture f(OutlineFixture::build(OutlineFixture::samplePages(), OutlineFixture::sampleOutline()), false);
        QSignalSpy loaded(f.panel, &view::SidePanel::outlineLoaded);
        f.panel->show();
        // Until the outline arrives, the panel is held with painting off, so no interim tab is
        // ever seen.
        QVERIFY(f.panel->isHeld());
        QVERIFY(!f.panel->updatesEnabled());
        int switchesSeen = 0;
        // `updatesEnabled()` adds 1 only for a tab switch made while painting is on; a switch
        // while held adds 0, so the count stays 0 only if every switch happened unseen.
        connect(f.panel, &QTabWidget::currentChanged, f.panel, [&] { switchesSeen += f.panel->updatesEnabled(); });
        QVERIFY(loaded.wait(5000));
        QVERIFY(!f.panel->isHeld());
        QVERIFY(f.panel->updatesEnabled());
        QCOMPARE(f.panel->currentWidget(), f.panel->outline());
        QCOMPARE(switchesSeen, 0);
    }

    // The outline takes the keyboard with a row current, so that it shows;
    // making it current leads nowhere.
    void outlineFocusShows()
    {
        Fixture f;
        view::OutlinePanel *tree = f.panel->outline();
        // With no row current, giving focus has to choose one itself.
        tree->setCurrentItem(nullptr);
        const auto before = f.view->scrollOffset();
        // A widget only takes keyboard focus in the active window, hence activating and waiting
        // for it first.
        QApplication::setActiveWindow(&f.window);
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        tree->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(tree->hasFocus());
        QVERIFY(tree->currentItem());
        // An unchanged scroll offset shows that choosing the current row did not jump to its
        // destination.
        QCOMPARE(f.view->scrollOffset(), before);
        // Reading before the first section keeps it so while the tree has the keyboard.
        tree->setReadingPosition(0, -1);
        QVERIFY(tree->currentItem());
    }

    void properties()
    {
        Fixture f(PropertiesFixture::build());
        // Properties are read after opening, so the test waits up to 10 s for them.
        QTRY_VERIFY_WITH_TIMEOUT(f.panel->info()->hasProperties(), 10000);
        f.panel->setCurrentWidget(f.panel->info());
        const QString text = f.panel->info()->text();
        // Dates and sizes are formatted with the default locale, so the expectations follow
        // whatever locale the run uses.
        const QLocale locale;
        const QStringList expected{
            "File: outline.pdf",
            "Title: " + PropertiesFixture::title(),
            "Author: " + PropertiesFixture::author(),
            "Subject: Quarterly figures",
            "Keywords: alpha, beta",
            "Creator: Writer",
            "Producer: Press 2.0",
            "Created: " + locale.toString(QDateTime(QDate(2024, 1, 31), QTime(11, 30), Qt::UTC).toLocalTime(),
                                          QLocale::LongFormat),
            "PDF version: 1.7",
            "Pages: 1",
            "Page 1 size: " + view::InfoPage::describeSize(QSizeF(595.276, 841.89)),
            "Protection: None",
            "Tagged: Yes",
            "Fonts: Helvetica (Type1, not embedded)\n    ABCDEF+Sample (TrueType, embedded)",
        };
        // Each line is only looked for within the page text; on a miss, the message shows the line
        // and the whole text.
        for (const QString &line : expected)
            QVERIFY2(text.contains(line), qPrintable(line + "\n--- in ---\n" + text));
        // 595.276 pt ÷ 72 × 25.4 gives 210 mm and 841.89 pt gives 297 mm, that is 8.27 × 11.69 in.
        QVERIFY(view::InfoPage::describeSize(QSizeF(595.276, 841.89)).startsWith("210 × 297 mm (8.27 × 11.69 in)"));
        // Shown as written, and selectable.
        for (QLabel *label : f.panel->info()->findChildren<QLabel *>()) {
            // Plain text keeps document strings such as the title from being read as markup.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            if (label->accessibleName() == "Title")
                QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        }

        // The attached files: listed, one attached to the document and one
        // to a page.
        QVERIFY(f.panel->hasAttachments());
        // Columns are name, size, description and date, in that order.
        QTreeWidget *files = f.panel->attachments();
        QCOMPARE(files->topLevelItemCount(), 2);
        QCOMPARE(files->topLevelItem(0)->text(0), QString("notes.txt"));
        // 11 bytes, formatted by the locale as the panel is expected to show them.
        QCOMPARE(files->topLevelItem(0)->text(1), locale.formattedDataSize(11));
        QCOMPARE(files->topLevelItem(0)->text(2), QString("Meeting notes"));
        QCOMPARE(files->topLevelItem(0)->text(3),
                 locale.toString(QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC).toLocalTime(), QLocale::ShortFormat));
        QCOMPARE(files->topLevelItem(1)->text(0), QString("data.csv"));
        QCOMPARE(files->topLevelItem(1)->text(2), QString("Figures"));
        // The page-attached file tells its page only in the name column's tooltip.
        QVERIFY(files->topLevelItem(1)->toolTip(0).contains("page 1"));
    }

    // A document without attachments has no tab for them.
    void noAttachmentsNoTab()
    {
        Fixture f(QVector<OutlineFixture::Entry>{});
        QTRY_VERIFY_WITH_TIMEOUT(f.panel->info()->hasProperties(), 10000);
        QVERIFY(!f.panel->hasAttachments());
        QVERIFY(f.panel->info()->hasProperties());
        // Even without attachments, the Info page still lists the fonts.
        QVERIFY(f.panel->info()->text().contains("Fonts: "));
    }

    void outlineJump_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QPointF>("point"); // NaN x: left where it was
        // Each row gives an outline title and the page point its destination names, in page
        // coordinates.
        QTest::newRow("exact point") << "Section 1.1" << QPointF(72, 400);
        QTest::newRow("landscape page") << "Section 1.2 (wide)" << QPointF(100, 300);
        QTest::newRow("small page") << "Section 2.1" << QPointF(10, 50);
        QTest::newRow("top only") << "Chapter 2" << QPointF(qQNaN(), 200);
    }

    void outlineJump()
    {
        QFETCH(QString, title);
        QFETCH(QPointF, point);
        Fixture f;
        f.view->setZoom(2.0); // wider than the view, so that x matters
        QTreeWidgetItem *item = f.entry(title);
        // A child of a folded chapter has no visible row to click until its parent is expanded.
        if (item->parent())
            item->parent()->setExpanded(true);
        const int page = view::OutlinePanel::pageOf(item);
        // Recorded before the click, so a destination with no x can be shown to leave the
        // horizontal position alone.
        const int scrollX = f.view->horizontalScrollBar()->value();
        click(f.panel->outline(), item);
        // A NaN x is replaced by 0 only to measure y; the x check for that row uses the scroll bar
        // instead.
        const QPointF landed = f.shown(page, QPointF(qIsNaN(point.x()) ? 0 : point.x(), point.y()));
        // The destination's y must land on the viewport's top edge, within one pixel.
        QVERIFY2(qAbs(landed.y()) <= 1, qPrintable(QString::number(landed.y())));
        if (qIsNaN(point.x()))
            QCOMPARE(f.view->horizontalScrollBar()->value(), scrollX);
        else
            QVERIFY2(landed.x() >= -1 && landed.x() < f.view->viewport()->width(), qPrintable(QString::number(landed.x())));
        // A jump from the outline is recorded, so Back can undo it.
        QVERIFY(f.view->history().canGoBack());
    }

    void readingHighlight_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<double>("y");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first page") << 0 << 300.0 << "Introduction";
        QTest::newRow("before a section") << 1 << 300.0 << "Chapter 1";
        QTest::newRow("in a section") << 1 << 500.0 << "Section 1.1";
        QTest::newRow("next page, same section") << 2 << 100.0 << "Section 1.1";
        // Chapter 2 is folded, so the section on page 4 is shown through its parent.
        QTest::newRow("folded section shows its parent") << 4 << 100.0 << "Chapter 2";
    }

    void readingHighlight()
    {
        QFETCH(int, page);
        QFETCH(double, y);
        QFETCH(QString, expected);
        Fixture f;
        // Put (page, y) on the reading line.
        const QPointF at = f.shown(page, QPointF(0, y));
        // The reading line is a quarter of the way down the viewport.
        const double line = f.view->viewport()->height() * 0.25;
        QScrollBar *v = f.view->verticalScrollBar();
        // Scrolls by the gap between the point and the line; with the point at y 700 in a 500 high
        // viewport, the line is at 125, and the view scrolls 575 down.
        v->setValue(v->value() + int(at.y() - line));
        QVERIFY(qAbs(f.shown(page, QPointF(0, y)).y() - line) <= 1);
        // The highlight follows the scroll after events are processed, so the test polls for it.
        QTRY_VERIFY(f.panel->outline()->currentItem());
        QCOMPARE(f.panel->outline()->currentItem()->text(0), expected);
    }

    void thumbnails()
    {
        Fixture f;
        f.panel->setCurrentIndex(f.panel->indexOf(f.panel->thumbnails()));
        view::ThumbnailPanel *thumbs = f.panel->thumbnails();
        // Thumbnails are rendered in the background, so the test waits until at least one is
        // cached before clicking.
        QTRY_VERIFY(thumbs->cache().count() > 0); // rendered in the background
        // Index 1 is the second page, which must already be inside the visible area.
        const QRect r = thumbs->thumbnailRect(1);
        QVERIFY(thumbs->viewport()->rect().contains(r.center()));
        QTest::mouseClick(thumbs->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(f.view->currentPage(), 1);
        const double top = f.view->pageToViewport(1, QPointF(0, 0)).y();
        // After the jump, the page's top sits between the viewport's edge and the page margin.
        QVERIFY2(top >= 0 && top <= qpdf::tuning::kPageMargin + 1, qPrintable(QString::number(top)));
        QCOMPARE(thumbs->currentPage(), 1); // the current page is marked
        QVERIFY(f.view->history().canGoBack());
        // A click between thumbnails goes nowhere.
        QCOMPARE(thumbs->pageAt(QPoint(r.center().x(), r.top() - 3)), -1);
    }
};

// QTEST_MAIN supplies main() and runs each private slot in order; the moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestSidePanel)
#include "tst_sidepanel.moc"

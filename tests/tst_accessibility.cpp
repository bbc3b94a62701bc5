// The widget for screen readers and for the keyboard alone: the document,
// its pages and their text and links through the toolkit's accessibility
// interfaces; a name on every control; Tab through the links with a focus
// ring; the link bar and the find bar leaving the keyboard where it belongs;
// the password field in the middle.

#include "accessiblefixture.h"
#include "encryptpdf.h"
#include "fixtures.h"

#include "view/accessibility/linkfocus.h"
#include "view/bars/findbar.h"
#include "view/bars/linkbar.h"
#include "view/page/pageview.h"
#include "view/bars/passwordpanel.h"
#include "view/controllers/viewactions.h"

#include <QtTest>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>

#include <qpdfwidget.h>

using namespace qpdf::view;

namespace {

PageView *viewOf(QPdfWidget &w) { return w.findChild<PageView *>(); }

// The page objects among the document's children, in order.
QList<QAccessibleInterface *> pagesOf(QAccessibleInterface *document)
{
    QList<QAccessibleInterface *> pages;
    for (int i = 0; i < document->childCount(); ++i)
        if (QAccessibleInterface *c = document->child(i); c && c->role() == QAccessible::Section)
            pages.append(c);
    return pages;
}

QAccessibleInterface *pageNamed(QAccessibleInterface *document, const QString &name)
{
    for (QAccessibleInterface *page : pagesOf(document))
        if (page->text(QAccessible::Name) == name)
            return page;
    return nullptr;
}

} // namespace

class tst_Accessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void documentAndPages();
    void pageText_data();
    void pageText();
    void textArrivesLater();
    void boundsAndSelection();
    void links();
    void linksOverNoText();
    void controlNames();

    void tabThroughLinks();
    void sidePanelByKeyboard();
    void enterFollowsLink();
    void linkBarLeavesKeyboard();
    void findBarKeepsKeyboard();
    void findEnterThenN();
    void findBarPlacedAtOnce();
    void passwordFieldCentred();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QAccessibleInterface *document() const { return QAccessible::queryAccessibleInterface(m_view); }
    // The first page's text interface, once its text is read.
    QAccessibleTextInterface *firstPageText();
    void waitForLinks();
    QPoint linkCentre(int index) const;

    QTemporaryDir m_dir;
    QPdfWidget *m_widget = nullptr;
    PageView *m_view = nullptr;
    LinkBar *m_bar = nullptr;
    QStringList m_opened;
};

void tst_Accessibility::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(Fixtures::writeFile(path("a11y.pdf"), Fixtures::accessiblePdf()));
    QVERIFY(Fixtures::writePdf(path("plain.pdf")));
    QVERIFY(Fixtures::writePdf(path("long.pdf"), 30));
    QVERIFY(Fixtures::writeEncrypted(path("plain.pdf"), path("locked.pdf"), "secret", "owner"));
}

void tst_Accessibility::init()
{
    m_widget = new QPdfWidget;
    m_widget->resize(800, 1000);
    QVERIFY(m_widget->loadFile(path("a11y.pdf")));
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget));
    m_widget->activateWindow();
    m_view = viewOf(*m_widget);
    m_view->setFocus();
    QTRY_VERIFY(m_view->hasFocus());
    m_bar = m_widget->findChild<LinkBar *>();
    m_opened.clear();
    m_bar->setOpener([this](const QString &address) {
        m_opened.append(address);
        return true;
    });
}

void tst_Accessibility::cleanup()
{
    delete m_widget;
    m_widget = nullptr;
}

QAccessibleTextInterface *tst_Accessibility::firstPageText()
{
    QAccessibleInterface *page = pageNamed(document(), "Page 1");
    if (!page || !page->textInterface())
        return nullptr;
    QAccessibleTextInterface *text = page->textInterface();
    QElapsedTimer wait;
    wait.start();
    while (text->characterCount() == 0 && wait.elapsed() < 5000)
        QTest::qWait(10);
    return text;
}

void tst_Accessibility::waitForLinks()
{
    QAccessibleInterface *page = pageNamed(document(), "Page 1");
    QVERIFY(page);
    QTRY_COMPARE(page->childCount(), 2);
}

QPoint tst_Accessibility::linkCentre(int index) const
{
    const QRectF r = Fixtures::accessibleLinkRect(index);
    return m_view->pageToViewport(0, QPointF(r.center().x(), 792 - r.center().y())).toPoint();
}

void tst_Accessibility::documentAndPages()
{
    QAccessibleInterface *doc = document();
    QVERIFY(doc);
    QCOMPARE(doc->role(), QAccessible::Document);
    QCOMPARE(doc->text(QAccessible::Name), QString("a11y.pdf"));
    QVERIFY2(doc->text(QAccessible::Description).startsWith("Page 1 of 2"),
             qPrintable(doc->text(QAccessible::Description)));
    const QList<QAccessibleInterface *> pages = pagesOf(doc);
    // Both pages are in view or next to it; each knows its place.
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages[0]->text(QAccessible::Name), QString("Page 1"));
    QCOMPARE(pages[1]->text(QAccessible::Name), QString("Page 2"));
    for (QAccessibleInterface *page : pages) {
        QCOMPARE(page->parent(), doc);
        QCOMPARE(doc->child(doc->indexOfChild(page)), page);
        QVERIFY(page->isValid());
    }
    QVERIFY(pages[0]->rect().intersects(doc->rect()));
    QCOMPARE(doc->childAt(pages[0]->rect().center().x(), pages[0]->rect().center().y()), pages[0]);

    // Where the view is, is the description (a change of it is announced).
    m_widget->goToPage(1);
    QTRY_VERIFY(document()->text(QAccessible::Description).startsWith("Page 2 of 2"));
    m_widget->setZoom(2.0);
    QVERIFY(document()->text(QAccessible::Description).endsWith("200 %"));

    // Another document: the old pages are gone, not pointing at it.
    const QAccessible::Id old = QAccessible::uniqueId(pagesOf(document()).first());
    QVERIFY(m_widget->loadFile(path("long.pdf")));
    QTRY_COMPARE(document()->text(QAccessible::Name), QString("long.pdf"));
    QVERIFY(!QAccessible::accessibleInterface(old));
    // Only the pages in view and next to them are children; those left
    // behind go.
    QList<QAccessibleInterface *> shown = pagesOf(document());
    QVERIFY(shown.size() >= 2 && shown.size() <= 4);
    QCOMPARE(shown.first()->text(QAccessible::Name), QString("Page 1"));
    const QAccessible::Id first = QAccessible::uniqueId(shown.first());
    m_widget->goToPage(20);
    shown = pagesOf(document());
    QVERIFY(shown.size() >= 2 && shown.size() <= 5);
    QCOMPARE(shown.first()->text(QAccessible::Name), QString("Page 20"));
    QVERIFY(!QAccessible::accessibleInterface(first));
}

void tst_Accessibility::pageText_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<QString>("expected");
    const int second = int(QString("Accessible reading test\n").size());
    QTest::newRow("char") << 2 << int(QAccessible::CharBoundary) << "c";
    QTest::newRow("word") << 13 << int(QAccessible::WordBoundary) << "reading";
    QTest::newRow("line, first") << 3 << int(QAccessible::LineBoundary) << "Accessible reading test\n";
    QTest::newRow("line, second") << second + 4 << int(QAccessible::LineBoundary) << "Second line of text\n";
    QTest::newRow("line, last") << second + 45 << int(QAccessible::LineBoundary) << "Go to page two";
}

void tst_Accessibility::pageText()
{
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(QString, expected);
    QAccessibleTextInterface *text = firstPageText();
    QVERIFY(text);
    QCOMPARE(text->text(0, text->characterCount()), Fixtures::accessibleLines().join('\n'));
    int start = -1, end = -1;
    const QString at = text->textAtOffset(offset, QAccessible::TextBoundaryType(boundary), &start, &end);
    QCOMPARE(at, expected);
    QCOMPARE(text->text(start, end), expected);
}

// Text not read yet is asked for, and taken when it comes.
void tst_Accessibility::textArrivesLater()
{
    QAccessibleInterface *page = pageNamed(document(), "Page 2");
    QVERIFY(page);
    QAccessibleTextInterface *text = page->textInterface();
    QVERIFY(text);
    QTRY_VERIFY(text->characterCount() > 0);
    QCOMPARE(text->text(0, text->characterCount()), QString("Page two text"));
}

void tst_Accessibility::boundsAndSelection()
{
    QAccessibleTextInterface *text = firstPageText();
    QVERIFY(text);
    QAccessibleInterface *page = pageNamed(document(), "Page 1");
    // Character boxes are on screen, inside the page, left to right.
    const QRect a = text->characterRect(0), b = text->characterRect(1);
    QVERIFY(a.isValid() && b.isValid());
    QVERIFY(page->rect().contains(a));
    QVERIFY(b.left() >= a.left());
    QCOMPARE(text->offsetAtPoint(text->characterRect(5).center()), 5);
    // Second line is below the first.
    QVERIFY(text->characterRect(30).top() > a.bottom());

    // The widget's selection shows through, and a tool may select.
    text->setSelection(0, 0, 10);
    QCOMPARE(m_widget->selectedText(), QString("Accessible"));
    QCOMPARE(text->selectionCount(), 1);
    int start, end;
    text->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 10);
    QCOMPARE(text->cursorPosition(), 10);
    m_widget->clearSelection();
    QCOMPARE(text->selectionCount(), 0);
}

void tst_Accessibility::links()
{
    waitForLinks();
    QAccessibleInterface *page = pageNamed(document(), "Page 1");
    QAccessibleInterface *web = page->child(0);
    QAccessibleInterface *internal = page->child(1);
    QCOMPARE(web->role(), QAccessible::Link);
    QTRY_COMPARE(web->text(QAccessible::Name), QString("Example site"));
    QCOMPARE(web->text(QAccessible::Value), QString("https://example.com/"));
    QCOMPARE(internal->text(QAccessible::Name), QString("Go to page two"));
    QCOMPARE(web->parent(), page);
    QCOMPARE(page->indexOfChild(internal), 1);
    QVERIFY(page->rect().contains(web->rect()));
    QCOMPARE(page->childAt(web->rect().center().x(), web->rect().center().y()), web);

    // Following a web link asks first, as a click does.
    QAccessibleActionInterface *action = web->actionInterface();
    QVERIFY(action);
    QVERIFY(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    action->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(m_bar->isVisible());
    QCOMPARE(m_bar->pendingAddress(), QString("https://example.com/"));
    QVERIFY(m_opened.isEmpty());
    m_bar->cancel();
    internal->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(m_widget->currentPage(), 1);
}

// A link over a figure or an empty area is there too, named by where it
// leads.
void tst_Accessibility::linksOverNoText()
{
    waitForLinks();
    m_widget->goToPage(1);
    QAccessibleInterface *page = nullptr;
    QTRY_VERIFY((page = pageNamed(document(), "Page 2")) && page->childCount() == 2);
    QTRY_COMPARE(page->child(0)->text(QAccessible::Name), QString("Link to page 1"));
    QCOMPARE(page->child(1)->text(QAccessible::Name), QString("Link to www.example.org"));
    QCOMPARE(page->child(1)->text(QAccessible::Value), QString("https://www.example.org/some/where?q=1"));
}

// Every button and field says what it is, whatever is open.
void tst_Accessibility::controlNames()
{
    waitForLinks();
    m_widget->find("text");
    m_widget->setSidePanelVisible(true);
    viewOf(*m_widget)->window()->findChild<ViewActions *>()->action(ActionId::GoToPage)->trigger();
    m_bar->ask("https://example.com/");
    QTest::qWait(50);
    int checked = 0;
    for (QWidget *control : m_widget->findChildren<QWidget *>()) {
        if (!qobject_cast<QAbstractButton *>(control) && !qobject_cast<QLineEdit *>(control))
            continue;
        ++checked;
        QVERIFY2(!control->accessibleName().isEmpty(),
                 qPrintable(QString("%1 '%2' has no name").arg(control->metaObject()->className(),
                                                               control->objectName())));
    }
    QVERIFY(checked >= 15);

    QPdfWidget locked;
    QVERIFY(locked.loadFile(path("locked.pdf")));
    auto *field = locked.findChild<QLineEdit *>("passwordField");
    QVERIFY(field);
    QVERIFY(!field->accessibleName().isEmpty());
}

void tst_Accessibility::tabThroughLinks()
{
    waitForLinks();
    auto *focus = m_widget->findChild<LinkFocus *>();
    QVERIFY(focus);
    QVERIFY(!focus->hasFocusedLink());
    QTest::keyClick(m_view, Qt::Key_Tab);
    QCOMPARE(focus->focusedPage(), 0);
    QCOMPARE(focus->focusedIndex(), 0);
    QVERIFY(m_view->hasFocus());

    // A ring is drawn around it.
    const QImage shot = m_view->viewport()->grab().toImage();
    const QRectF r = Fixtures::accessibleLinkRect(0);
    const QPointF corner = m_view->pageToViewport(0, QPointF(r.left(), 792 - r.top()));
    const QColor highlight = m_view->palette().color(QPalette::Highlight);
    int ringPixels = 0;
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = 0; dx < 40; ++dx) {
            const QColor c = shot.pixelColor(int(corner.x()) + dx, int(corner.y()) + dy);
            ringPixels += std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green())
                              + std::abs(c.blue() - highlight.blue())
                          < 60;
        }
    QVERIFY2(ringPixels > 20, qPrintable(QString::number(ringPixels)));

    QTest::keyClick(m_view, Qt::Key_Tab);
    QCOMPARE(focus->focusedIndex(), 1);
    QTest::keyClick(m_view, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focus->focusedIndex(), 0);
    QTest::keyClick(m_view, Qt::Key_Escape);
    QVERIFY(!focus->hasFocusedLink());
    // Past the last link the links let go, and Tab goes on as usual.
    QVERIFY(focus->step(true));
    QVERIFY(focus->step(true));
    QVERIFY(!focus->step(true));
    QVERIFY(!focus->hasFocusedLink());

    // The keyboard on the pages with no link focused shows too: past the
    // last link, and when come to by Tab (a page without links); a click
    // takes the ring away.
    const QColor ring = m_view->palette().color(QPalette::Highlight);
    const auto edgeRinged = [&] {
        const QImage edge = m_view->viewport()->grab().toImage();
        const QColor c = edge.pixelColor(edge.width() / 2, 2);
        return std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue())
               < 60;
    };
    QVERIFY(focus->showsPagesFocus());
    QVERIFY(edgeRinged());
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QVERIFY(!focus->showsPagesFocus());
    QVERIFY(!edgeRinged());
    m_view->clearFocus();
    m_view->setFocus(Qt::TabFocusReason);
    QVERIFY(focus->showsPagesFocus());
    QVERIFY(focus->step(true));
    QVERIFY(!focus->showsPagesFocus());
}

// Tab goes on from the pages' links to the side panel's thumbnails, which
// the arrows move through.
void tst_Accessibility::sidePanelByKeyboard()
{
    waitForLinks();
    m_widget->setSidePanelVisible(true);
    m_view->setFocus();
    QStringList visited;
    for (int i = 0; i < 12 && QApplication::focusWidget(); ++i) {
        QWidget *focus = QApplication::focusWidget();
        visited.append(focus->accessibleName());
        if (focus->accessibleName() == "Page thumbnails")
            break;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QVERIFY2(QApplication::focusWidget()->accessibleName() == "Page thumbnails", qPrintable(visited.join(", ")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTRY_COMPARE(m_widget->currentPage(), 1);
}

void tst_Accessibility::enterFollowsLink()
{
    waitForLinks();
    // A web address: asked about, the keyboard stays on the pages.
    QTest::keyClick(m_view, Qt::Key_Tab);
    QTest::keyClick(m_view, Qt::Key_Return);
    QVERIFY(m_bar->isVisible());
    QCOMPARE(m_bar->pendingAddress(), QString("https://example.com/"));
    QVERIFY(m_view->hasFocus());
    QTest::keyClick(m_view, Qt::Key_Return);
    QVERIFY(m_opened.isEmpty());
    QTest::keyClick(m_view, Qt::Key_Escape);
    QVERIFY(!m_bar->isVisible());
    QVERIFY(m_opened.isEmpty());
    // A page number typed over a focused link: Enter goes to that page,
    // Escape forgets the number and leaves the link focused.
    QTest::keyClick(m_view, Qt::Key_2);
    QTest::keyClick(m_view, Qt::Key_Escape);
    QVERIFY(m_widget->findChild<LinkFocus *>()->hasFocusedLink());
    QTest::keyClick(m_view, Qt::Key_2);
    QTest::keyClick(m_view, Qt::Key_Return);
    QVERIFY(!m_bar->isVisible());
    QTRY_COMPARE(m_widget->currentPage(), 1);
    m_widget->goToPage(0);
    // A page of the document: gone to.
    QTest::keyClick(m_view, Qt::Key_Tab);
    QTest::keyClick(m_view, Qt::Key_Enter);
    QTRY_COMPARE(m_widget->currentPage(), 1);
}

// After a click on a web link the pages keep the keyboard: stray keys open
// nothing, the arrows scroll, Escape cancels, and the pages stay put.
void tst_Accessibility::linkBarLeavesKeyboard()
{
    waitForLinks();
    m_widget->setZoom(2.0);
    m_view->verticalScrollBar()->setValue(0);
    const QPoint pagesAt = m_view->mapTo(m_widget, QPoint(0, 0));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, linkCentre(0));
    QVERIFY(m_bar->isVisible());
    QVERIFY(m_view->hasFocus());
    QCOMPARE(m_view->mapTo(m_widget, QPoint(0, 0)), pagesAt);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(QApplication::focusWidget(), key);
    QVERIFY(m_opened.isEmpty());
    QVERIFY(m_bar->isVisible());
    const int scroll = m_view->verticalScrollBar()->value();
    QTest::keyClick(m_view, Qt::Key_Down);
    QVERIFY(m_view->verticalScrollBar()->value() > scroll);
    QTest::keyClick(m_view, Qt::Key_Escape);
    QVERIFY(!m_bar->isVisible());
    QVERIFY(m_opened.isEmpty());

    // Tab is the deliberate way to Open.
    m_bar->ask("https://example.com/");
    QTest::keyClick(m_view, Qt::Key_Tab);
    QVERIFY(m_bar->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(m_opened, QStringList{"https://example.com/"});
    QTRY_VERIFY(m_view->hasFocus());
}

void tst_Accessibility::findBarKeepsKeyboard()
{
    m_widget->find("text");
    auto *bar = m_view->findChild<FindBar *>();
    QVERIFY(bar && bar->isVisible());
    QLineEdit *field = bar->lineEdit();
    QTRY_VERIFY(field->hasFocus());
    QTRY_COMPARE(m_widget->findMatchCount(), 2);
    const QList<QToolButton *> buttons = bar->findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        if (button->accessibleName() == "Close find bar")
            continue;
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(field->hasFocus(), qPrintable(button->accessibleName()));
    }
    // Alt+W toggles whole words and types nothing.
    QToolButton *whole = nullptr;
    for (QToolButton *button : buttons)
        if (button->accessibleName() == "Whole words")
            whole = button;
    QVERIFY(whole);
    const bool before = whole->isChecked();
    const QString typed = field->text();
    QTest::keyClick(field, Qt::Key_W, Qt::AltModifier);
    QTRY_COMPARE(whole->isChecked(), !before);
    QCOMPARE(field->text(), typed);
    QVERIFY(field->hasFocus());
}

// The vim habit: /word, Enter, then n and N on the pages.
void tst_Accessibility::findEnterThenN()
{
    m_widget->find(QString());
    auto *bar = m_view->findChild<FindBar *>();
    QTest::keyClicks(bar->lineEdit(), "text");
    QTest::keyClick(bar->lineEdit(), Qt::Key_Return);
    QVERIFY(m_view->hasFocus());
    QTRY_COMPARE(m_widget->findMatchCount(), 2);
    QTRY_COMPARE(m_widget->currentFindMatch(), 1);
    QCOMPARE(bar->text(), QString("text"));
    QTest::keyClick(m_view, Qt::Key_N);
    QCOMPARE(m_widget->currentFindMatch(), 2);
    QTest::keyClick(m_view, Qt::Key_N, Qt::ShiftModifier);
    QCOMPARE(m_widget->currentFindMatch(), 1);
    QCOMPARE(bar->text(), QString("text")); // nothing typed into the field
    // Enter again in the field, the query unchanged, steps on.
    bar->lineEdit()->setFocus();
    QTest::keyClick(bar->lineEdit(), Qt::Key_Return);
    QCOMPARE(m_widget->currentFindMatch(), 2);
    // Enter after the search has settled lands on the first match too.
    QTest::keyClick(bar->lineEdit(), Qt::Key_Backspace); // "tex"
    QTRY_VERIFY(m_widget->findMatchCount() == 2 && m_widget->currentFindMatch() == 1);
    QTest::qWait(300);
    QTest::keyClick(bar->lineEdit(), Qt::Key_Return);
    QCOMPARE(m_widget->currentFindMatch(), 1);
    // Closed, n is the next page again.
    m_widget->closeFind();
    m_view->setFocus();
    m_widget->goToPage(0);
    QTest::keyClick(m_view, Qt::Key_N);
    QTRY_COMPARE(m_widget->currentPage(), 1);
}

void tst_Accessibility::findBarPlacedAtOnce()
{
    m_widget->find("text");
    auto *bar = m_view->findChild<FindBar *>();
    for (const QSize size : {QSize(1200, 900), QSize(700, 600), QSize(1000, 1000)}) {
        m_widget->resize(size);
        QTest::qWait(20);
        // Placed after this resize, not the one before.
        const int right = m_view->viewport()->geometry().right();
        QVERIFY2(bar->geometry().right() <= right && bar->geometry().right() > right - 20,
                 qPrintable(QString("%1 vs %2").arg(bar->geometry().right()).arg(right)));
    }
}

void tst_Accessibility::passwordFieldCentred()
{
    QPdfWidget widget;
    widget.resize(900, 900);
    QVERIFY(widget.loadFile(path("locked.pdf")));
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto *field = widget.findChild<QLineEdit *>("passwordField");
    QVERIFY(field && field->isVisible());
    const QPoint centre = field->mapTo(&widget, field->rect().center());
    QVERIFY2(std::abs(centre.y() - widget.height() / 2) < widget.height() / 8,
             qPrintable(QString::number(centre.y())));
    QVERIFY(std::abs(centre.x() - widget.width() / 2) < widget.width() / 8);
    // The message is one line at this width.
    auto *prompt = widget.findChild<QLabel *>("passwordPrompt");
    QVERIFY(prompt);
    QVERIFY2(prompt->height() < 2 * prompt->fontMetrics().lineSpacing(), qPrintable(prompt->text()));
}

QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"

// What a document or a file name says is shown as text: never taken for
// markup in tooltips, labels or bars, and never able to resize the window.

#include "encryptpdf.h"
#include "fixtures.h"
#include "hostilepdf.h"

#include "view/bars/linkbar.h"
#include "view/overlays/linklayer.h"
#include "view/panels/outlinepanel.h"
#include "view/page/pageview.h"
#include "view/bars/reloadpasswordbar.h"
#include "view/panels/sidepanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QToolTip>
#include <QtTest>

#include <qpdfwidget.h>

using namespace qpdf::view;

namespace {

// A name a file may have: markup with no slash in it.
const QString kMarkupName = QStringLiteral("<img src=\"missing-image.png\"><h1 style=\"color:red\">locked.pdf");

// The text a reader sees, read the way the toolkit reads it.
QString asShown(const QString &text, Qt::TextFormat format)
{
    // Plain text, and auto text that Qt::mightBeRichText would not take for markup, is shown as
    // written. Anything else is read as HTML and flattened to what a reader sees. So comparing
    // asShown(text) with text holds only when markup changes nothing on screen. For example,
    // "<b>x</b>" in AutoText counts as rich, shows as "x", and the comparison fails.
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    // A local document used only to parse: setHtml drops the tags and toPlainText returns the
    // visible characters.
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The event carries no button in either state, so the view takes it as hover, not as a drag.
// sendEvent delivers it at once, so hover handling is done before the call returns.
void moveTo(QWidget *widget, QPointF pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos.toPoint()), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

} // namespace

// QtTest runs the slots in declared order. initTestCase writes every fixture into m_dir once, and
// each test function then builds its own widget from those files.
class tst_HostileText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shownAsText_data();
    void shownAsText();
    void linkBarKeepsItsSize_data();
    void linkBarKeepsItsSize();
    void opener();

private:
    // The name is joined as it stands, so names full of markup reach the file system unchanged.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Loads `name` into a shown widget and waits for the links of page 1.
    bool show(QPdfWidget &widget, const QString &name);
    // (50, 150) in y-down page points on the first page, mapped to viewport pixels. The hover and
    // click tests aim at this point, so each fixture's link must cover it.
    static QPointF linkMiddle(QPdfWidget &widget)
    {
        return widget.findChild<PageView *>()->pageToViewport(0, QPointF(50, 150));
    }

    // Every fixture lives here and is removed with the test object.
    QTemporaryDir m_dir;
    // Set once in initTestCase; rows that need the markup name skip while it is false.
    bool m_markupNameAllowed = false;
};

void tst_HostileText::initTestCase()
{
    // Without a usable directory none of the fixtures below could be written.
    QVERIFY(m_dir.isValid());
    using namespace HostilePdf;
    // The link's path carries markup, so its tooltip is the place where it could turn into HTML.
    QVERIFY(Fixtures::writeFile(path("markup-link.pdf"), uriLink("https://example.com/" + markup())));
    // The same markup in a mail subject, which reaches the tooltip through the mail branch of the
    // link description.
    QVERIFY(Fixtures::writeFile(path("markup-mail.pdf"), uriLink("mailto:a@example.com?subject=" + markup())));
    // The markup becomes the outline entry's title, shown both in the tree and in its tooltip.
    QVERIFY(Fixtures::writeFile(path("markup-outline.pdf"), outlineTitled(markup())));
    // One plain page: the source of the encrypted file, and the unlocked version the reload row
    // shows first.
    QVERIFY(Fixtures::writeFile(path("plain.pdf"), onePage("[0 0 200 200]")));
    // Windows allows none of < > : " in a file name.
    m_markupNameAllowed = QFile(path(kMarkupName)).open(QIODevice::WriteOnly);
    if (m_markupNameAllowed)
        QVERIFY(Fixtures::writeEncrypted(path("plain.pdf"), path(kMarkupName), "pw", "owner"));
    // The text before the @ is user information; the host that is actually contacted is
    // evil.example.
    QVERIFY(Fixtures::writeFile(path("user-info.pdf"), uriLink("http://good.example@evil.example/")));
    // Just under 2,000 characters, which the link bar still takes, so the bar's layout is tested
    // against a long unbroken address.
    QVERIFY(Fixtures::writeFile(path("long-address.pdf"), uriLink(longAddress(1990))));
    // Far past the length limit; the data row for this file expects the address to be refused.
    QVERIFY(Fixtures::writeFile(path("huge-address.pdf"), uriLink(longAddress(100000))));
}

bool tst_HostileText::show(QPdfWidget &widget, const QString &name)
{
    // A fixed size keeps the page geometry, and so linkMiddle, the same in every row.
    widget.resize(640, 480);
    widget.show();
    // The short-circuit skips loading when the window never appears.
    if (!QTest::qWaitForWindowExposed(&widget) || !widget.loadFile(path(name)))
        return false;
    auto *links = widget.findChild<LinkLayer *>();
    // A locked file has no pages to read links from, so it counts as shown at once. Otherwise the
    // call waits up to 10 s for the links of page 0.
    return widget.isPasswordRequired() || QTest::qWaitFor([links] { return links->hasLinks(0); }, 10000);
}

void tst_HostileText::shownAsText_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("where");
    // The second column chooses the branch in shownAsText: link tooltip, outline, password prompt
    // or reload bar.
    QTest::newRow("link tooltip") << "markup-link.pdf" << "link";
    QTest::newRow("mail link tooltip") << "markup-mail.pdf" << "link";
    QTest::newRow("outline entry and its tooltip") << "markup-outline.pdf" << "outline";
    QTest::newRow("password prompt's file name") << kMarkupName << "password";
    QTest::newRow("new version's password bar") << kMarkupName << "reload";
}

void tst_HostileText::shownAsText()
{
    QFETCH(QString, file);
    QFETCH(QString, where);
    // Without a file of that name neither password row has anything to open.
    if (file == kMarkupName && !m_markupNameAllowed)
        QSKIP("the file system allows no such name");
    QPdfWidget widget;
    // The reload row needs the markup-named file to be open unlocked first, then replaced on disk
    // by its locked version.
    if (where == "reload") {
        // Shown unlocked first; the file then becomes the locked version.
        QVERIFY(QFile::copy(path(file), path("locked-copy.pdf")));
        // Puts the unlocked page under the markup name, so the first load needs no password.
        QVERIFY(QFile::remove(path(file)) && QFile::copy(path("plain.pdf"), path(file)));
        QVERIFY(show(widget, file));
        // The locked version now takes the name back; the widget is expected to notice this change
        // on disk and ask for a password.
        QVERIFY(QFile::remove(path(file)) && QFile::rename(path("locked-copy.pdf"), path(file)));
        // The bar is looked up on each try because it may only be made once the change has been
        // noticed.
        const auto barShown = [&widget] {
            const auto *bar = widget.findChild<ReloadPasswordBar *>();
            return bar && bar->isVisible();
        };
        QTRY_VERIFY_WITH_TIMEOUT(barShown(), 10000);
        const auto *bar = widget.findChild<ReloadPasswordBar *>();
        // Every label on the bar must show its text exactly as written, whatever its text format.
        for (QLabel *label : bar->findChildren<QLabel *>())
            QCOMPARE(asShown(label->text(), label->textFormat()), label->text());
        // The file name is still in the message literally, not dropped or escaped out of sight.
        QVERIFY(bar->message().contains(file));
        return;
    }
    QVERIFY(show(widget, file));
    if (where == "password") {
        // Found by object name, since the widget has other labels.
        auto *prompt = widget.findChild<QLabel *>("passwordPrompt");
        QVERIFY(prompt && prompt->isVisible());
        QVERIFY(prompt->text().contains(file));
        // The prompt shows the name as text even though the name is markup.
        QCOMPARE(asShown(prompt->text(), prompt->textFormat()), prompt->text());
    } else if (where == "link") {
        auto *links = widget.findChild<LinkLayer *>();
        // Exactly one link, so first() is the one under the pointer.
        QCOMPARE(links->links(0).size(), 1);
        PageView *view = widget.findChild<PageView *>();
        moveTo(view->viewport(), linkMiddle(widget));
        QTRY_VERIFY(QToolTip::isVisible());
        // The tooltip may use markup for its own layout, as long as what it shows equals the plain
        // description of the link.
        QCOMPARE(asShown(QToolTip::text(), Qt::AutoText), LinkLayer::describe(links->links(0).first()));
        // Hidden so the tooltip does not carry over into the next row.
        QToolTip::hideText();
    } else {
        // The outline is read from the side panel, which has to be shown first.
        widget.setSidePanelVisible(true);
        auto *outline = widget.findChild<OutlinePanel *>();
        QVERIFY(outline);
        // Outline entries arrive after the document loads, so the count is retried.
        QTRY_COMPARE(outline->topLevelItemCount(), 1);
        const QTreeWidgetItem *item = outline->topLevelItem(0);
        const QString title = QString::fromLatin1(HostilePdf::markup());
        // A tree item's text is never read as markup, so the raw title is expected.
        QCOMPARE(item->text(0), title);
        // Only the tooltip's first line is the title; what follows it is not checked.
        QCOMPARE(asShown(outline->toolTipFor(item), Qt::AutoText).section(QLatin1Char('\n'), 0, 0), title);
    }
}

void tst_HostileText::linkBarKeepsItsSize_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("destination"); // empty: refused
    QTest::newRow("user information") << "user-info.pdf" << "evil.example";
    QTest::newRow("2,000 characters without a break") << "long-address.pdf" << "example.com";
    // Refused, so no destination is expected.
    QTest::newRow("100 kB") << "huge-address.pdf" << QString();
}

void tst_HostileText::linkBarKeepsItsSize()
{
    QFETCH(QString, file);
    QFETCH(QString, destination);
    // The widget sits in a layout inside a parent window. If the bar's size hint grew with the
    // address, the window itself would be resized, which the size check below would catch.
    QWidget window;
    // Owned by the window and deleted with it.
    auto *widget = new QPdfWidget(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(widget);
    window.resize(640, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(widget->loadFile(path(file)));
    auto *links = widget->findChild<LinkLayer *>();
    QTRY_VERIFY(links->hasLinks(0));
    auto *bar = widget->findChild<LinkBar *>();
    QStringList opened;
    // Replaces the desktop opener: it records each address and reports success, so nothing outside
    // the test is started.
    bar->setOpener([&](const QString &address) {
        opened.append(address);
        return true;
    });
    PageView *view = widget->findChild<PageView *>();
    // The same point as linkMiddle, rounded for QTest's integer positions.
    const QPoint at = view->pageToViewport(0, QPointF(50, 150)).toPoint();
    // The hover comes first so the view knows which link is under the pointer when the click
    // arrives.
    moveTo(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    // The bar shows even for a refused address, then to explain why.
    QVERIFY(bar->isVisible());
    // Lets pending layout requests run, so a bar that pushed the window larger would already have
    // done so.
    QApplication::processEvents();
    QCOMPARE(window.size(), QSize(640, 480));
    QVERIFY(bar->sizeHint().width() <= 640);
    QVERIFY(bar->minimumSizeHint().width() <= 640);
    // The buttons stay inside the window.
    for (QPushButton *button : bar->findChildren<QPushButton *>()) {
        // Hidden buttons take no room and are not checked.
        if (button->isHidden())
            continue;
        // The button's rectangle in window coordinates.
        const QRect inWindow(button->mapTo(&window, QPoint()), button->size());
        QVERIFY2(window.rect().contains(inWindow), qPrintable(file));
    }
    QCOMPARE(bar->destination(), destination);
    // A refused address leaves nothing to open, and the bar says why instead.
    if (destination.isEmpty()) {
        QVERIFY(bar->pendingAddress().isEmpty());
        QVERIFY(!bar->message().isEmpty());
        return;
    }
    // The whole address is there to read and select, and it is what opens.
    auto *address = bar->findChild<QLineEdit *>("linkAddress");
    // The line edit holds the whole address, not a shortened one, and it equals what open hands
    // over.
    QCOMPARE(address->text(), bar->pendingAddress());
    bar->open();
    // The opener was called exactly once, with the text the reader saw.
    QCOMPARE(opened, QStringList{address->text()});
}

// The desktop's opener gets the address exactly as shown, its output goes
// nowhere; without one, the bar says so.
void tst_HostileText::opener()
{
    // productType reports "windows" on every Windows version.
    if (QSysInfo::productType() == QLatin1String("windows"))
        QSKIP("Windows opens links through the shell, which a test cannot stand in for");
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    // Kept so that PATH can be restored as soon as open has looked up its program.
    const QByteArray savedPath = qgetenv("PATH");
    // PATH now names only an empty directory, so no opener program can be found.
    qputenv("PATH", QFile::encodeName(bin.path()));
    LinkBar bar;
    const QString address = "mailto:a@example.com?subject=Hi%20there&body=x%0D%0Ay";
    // The attach field is dropped on the way in, so what is pending is the address without it.
    bar.ask(address + "&attach=/etc/passwd");
    QCOMPARE(bar.pendingAddress(), address);
    // With no program to run, the bar stays up, forgets the address and says so.
    bar.open();
    QVERIFY(bar.isVisible());
    QVERIFY(bar.pendingAddress().isEmpty());
    QVERIFY(bar.message().contains("No program to open links"));

    const QString received = bin.filePath("received");
    // The script writes its first argument to a temporary file and moves it into place, so the
    // received file appears only when complete and the wait below never reads half of it. mv is
    // called by full path because PATH holds only this directory. The noise on stdout and stderr
    // must not reach the bar.
    QVERIFY(Fixtures::writeFile(bin.filePath("xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\"\n"
                                                          "/bin/mv \"$0.tmp\" " + QFile::encodeName(received) + "\n"
                                                          "echo noise; echo noise >&2\n"));
    // Read and execute for the owner, so the script can be run through PATH.
    QVERIFY(QFile::setPermissions(bin.filePath("xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Asked again because the failed open cleared the pending address.
    bar.ask(address);
    bar.open();
    // Restored before the checks, since only the lookup during open needs the changed PATH.
    qputenv("PATH", savedPath);
    // Handing the address over to a program closes the bar.
    QVERIFY(!bar.isVisible());
    // The program runs on its own, so the test waits for its file.
    QTRY_VERIFY(QFile::exists(received));
    QFile file(received);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The script got exactly the address as one argument, without the attach field.
    QCOMPARE(QString::fromUtf8(file.readAll()), address);
}

// QTEST_MAIN makes a QApplication, which widgets, tooltips and the clipboard need.
QTEST_MAIN(tst_HostileText)
#include "tst_hostiletext.moc"

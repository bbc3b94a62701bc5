// Live reload: the file changes on disk while it is shown, the way a build
// rewrites it, and the view follows without losing its place or flashing.

#include "encryptpdf.h"
#include "fixtures.h"

#include "platform/platform.h"
#include "platform/process.h"
#include "session/session.h"
#include "view/controllers/findcontroller.h"
#include "view/page/pageview.h"
#include "view/bars/reloadpasswordbar.h"

#include <QLineEdit>
#include <QSaveFile>
#include <QtTest>

#include <qpdfwidget.h>

#include <cstdio>

using qpdf::view::PageView;
using qpdf::view::ReloadPasswordBar;

class tst_Reload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void reload_data();
    void reload();
    void searchRunsAgain_data();
    void searchRunsAgain();
    void deletedFileKeepsWhatIsShown();
    void lockedDocumentIsNotReloaded();
    void lockedDocumentMeetsUnprotectedVersion();
    void lockedVersionKeepsPages_data();
    void lockedVersionKeepsPages();
    void folderDeletedAndCreatedAgain();

private:
    // Each test has its own folder: a helper of the last test's widget may
    // still be ending, with the last test's file open.
    QString path(const QString &name) const { return m_dir.filePath(m_case + QLatin1Char('/') + name); }
    static PageView *view(QPdfWidget &w) { return w.findChild<PageView *>(); }
    // Waits until the page in the middle of the view has an image of the
    // document now shown.
    static bool drawn(PageView *v);
    // Writes `bytes` beside `target` and renames them over it, as editors
    // and compilers save (rename() on Windows refuses an existing target).
    static bool saveOver(const QString &target, const QByteArray &bytes);
    static QByteArray contents(const QString &file);
    static bool canReplaceOpenFile();
    static bool canDeleteFolderOfOpenFile();

    QTemporaryDir m_dir;
    QString m_case;
    int m_cases = 0;
    QByteArray m_first, m_second; // two versions of the document
    QPdfWidget *m_widget = nullptr;
};

void tst_Reload::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QStringList first = {"First version, page 1", "First version, page 2", "First version, page 3"};
    const QStringList second = {"Second version, page 1", "Second version, page 2", "Second version, page 3"};
    QVERIFY(Fixtures::writePdf(m_dir.filePath("v1.pdf"), 3, QPageSize(QPageSize::A5), first));
    QVERIFY(Fixtures::writePdf(m_dir.filePath("v2.pdf"), 3, QPageSize(QPageSize::A5), second));
    QFile a(m_dir.filePath("v1.pdf")), b(m_dir.filePath("v2.pdf"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    m_first = a.readAll();
    m_second = b.readAll();
}

bool tst_Reload::saveOver(const QString &target, const QByteArray &bytes)
{
    QSaveFile file(target);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray tst_Reload::contents(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether a file can be renamed over one that the viewer has open, as
// Linux and Windows allow; wine refuses while anybody has the file open.
static const char kCannotReplaceOpenFile[] = "this system renames nothing over a file that is open (wine)";

bool tst_Reload::canReplaceOpenFile()
{
    QTemporaryDir dir;
    const QString shown = dir.filePath(QStringLiteral("shown.pdf"));
    if (!Fixtures::writeFile(shown, "old"))
        return false;
    qpdf::platform::FileError error;
    const qpdf::platform::UniqueHandle open = qpdf::platform::openForReading(shown, &error);
    return saveOver(shown, "new");
}

// Whether a folder goes when its files are deleted while the viewer has one
// open. Wine keeps a deleted file's name, and so the folder, until the file
// is closed.
bool tst_Reload::canDeleteFolderOfOpenFile()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("out"));
    const QString shown = folder + QStringLiteral("/shown.pdf");
    if (!QDir().mkpath(folder) || !Fixtures::writeFile(shown, "old"))
        return false;
    qpdf::platform::FileError error;
    const qpdf::platform::UniqueHandle open = qpdf::platform::openForReading(shown, &error);
    return QDir(folder).removeRecursively();
}

bool tst_Reload::drawn(PageView *v)
{
    return QTest::qWaitFor([v] {
        const auto range = v->cache().pageImages(v->documentId(), v->currentPage(), v->pageLayout().rotation());
        for (auto it = range.first; it != range.second; ++it)
            if (it->first.scale == qpdf::render::TileKey::quantize(v->renderScale(v->currentPage())))
                return true;
        return false;
    }, 20000);
}

void tst_Reload::init()
{
    m_case = QString::number(++m_cases);
    QVERIFY(QDir(m_dir.path()).mkpath(m_case));
    QVERIFY(Fixtures::writeFile(path("v1.pdf"), m_first));
    QVERIFY(Fixtures::writeFile(path("v2.pdf"), m_second));
    QVERIFY(Fixtures::writeFile(path("doc.pdf"), m_first));
}

void tst_Reload::reload_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("rewritten in chunks with pauses") << "chunks";
    QTest::newRow("replaced by a rename") << "rename";
    QTest::newRow("deleted and created again") << "recreate";
}

void tst_Reload::reload()
{
    QFETCH(QString, how);
    QPdfWidget widget;
    widget.resize(500, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY2(widget.loadFile(path("doc.pdf")), qPrintable(widget.errorString()));
    PageView *v = view(widget);
    widget.setRotation(90);
    widget.setZoom(1.5);
    widget.goToPage(1);
    v->scrollTo(QPointF(v->scrollOffset()) + QPointF(40, 60)); // somewhere inside page 2
    QVERIFY(drawn(v));
    const QPoint offset = v->scrollOffset();
    const int page = widget.currentPage();
    const auto oldDocument = v->documentId();
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);

    if (how == "chunks") {
        // Each pause lasts until the half-written file has been looked at
        // (opened, after the quiet period): it must not be shown. The next
        // chunk follows at once, long before the writer counts as done.
        QSignalSpy looked(v->session(), &qpdf::session::Session::opened);
        QFile file(path("doc.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const int chunk = m_second.size() / 4 + 1;
        int at = 0;
        for (; at + chunk < m_second.size(); at += chunk) {
            QCOMPARE(file.write(m_second.mid(at, chunk)), qint64(chunk));
            file.flush();
            const int before = looked.count();
            QTRY_VERIFY_WITH_TIMEOUT(looked.count() > before, 60000);
            QCOMPARE(v->documentId(), oldDocument);
            QVERIFY(v->failedPages().isEmpty());
        }
        file.write(m_second.mid(at)); // complete now
        file.close();
    } else if (how == "rename") {
        if (!canReplaceOpenFile())
            QSKIP(kCannotReplaceOpenFile);
        QVERIFY(saveOver(path("doc.pdf"), m_second));
    } else {
        QVERIFY(QFile::remove(path("doc.pdf")));
        QTest::qWait(400);
        QVERIFY(Fixtures::writeFile(path("doc.pdf"), m_second));
    }

    QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 10000);
    QVERIFY(v->documentId() != oldDocument);
    // No blank flash: the old images stand in until the new ones are drawn.
    double blank = 0, area = 0;
    v->takePaintStatistics(&blank, &area);
    v->viewport()->repaint();
    v->takePaintStatistics(&blank, &area);
    QVERIFY(area > 0);
    QCOMPARE(blank, 0.0);
    QCOMPARE(widget.currentPage(), page);
    QCOMPARE(widget.zoom(), 1.5);
    QCOMPARE(widget.rotation(), 90);
    QCOMPARE(v->scrollOffset(), offset);
    QVERIFY(drawn(v));
    QVERIFY(v->failedPages().isEmpty());
    QTest::qWait(2000); // past the settling time: nothing more happens
    QCOMPARE(reloaded.count(), 1);
}

void tst_Reload::searchRunsAgain_data()
{
    QTest::addColumn<QStringList>("second");   // the new version's pages
    QTest::addColumn<int>("page");             // of the current match after the reload
    QTest::addColumn<int>("indexOnPage");
    QTest::newRow("its match still there") << QStringList{"beta", "alpha alpha alpha", "alpha"} << 1 << 1;
    QTest::newRow("fewer on its page") << QStringList{"alpha", "alpha", "alpha"} << 1 << 0;
    QTest::newRow("its page gone") << QStringList{"alpha"} << 0 << 0;
}

// A search open when the file changes is run again on the new version, its
// current match where it was, as near as the new version has one.
void tst_Reload::searchRunsAgain()
{
    QFETCH(QStringList, second);
    QFETCH(int, page);
    QFETCH(int, indexOnPage);
    if (!canReplaceOpenFile())
        QSKIP(kCannotReplaceOpenFile);
    const QPageSize a5(QPageSize::A5);
    QVERIFY(Fixtures::writePdf(path("doc.pdf"), 3, a5, {"alpha", "alpha alpha alpha", "alpha"}));
    QVERIFY(Fixtures::writePdf(path("new.pdf"), second.size(), a5, second));
    QPdfWidget widget;
    widget.resize(500, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY2(widget.loadFile(path("doc.pdf")), qPrintable(widget.errorString()));
    auto *find = widget.findChild<qpdf::view::FindController *>();
    QVERIFY(find);
    widget.find("alpha");
    QTRY_VERIFY(!find->isSearching());
    QCOMPARE(widget.findMatchCount(), 5);
    widget.findNext();
    widget.findNext(); // the second match on the second page
    QCOMPARE(find->currentMatch().page, 1);
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);
    QVERIFY(saveOver(path("doc.pdf"), contents(path("new.pdf"))));
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 10000);
    QTRY_VERIFY(!find->isSearching() && widget.findMatchCount() == second.join(' ').count("alpha"));
    QVERIFY(find->isOpen());
    QCOMPARE(find->currentMatch().page, page);
    // The count runs from the page the search started on.
    QCOMPARE(widget.currentFindMatch(), indexOnPage + 1);
}

void tst_Reload::deletedFileKeepsWhatIsShown()
{
    QPdfWidget widget;
    widget.resize(500, 600);
    widget.show();
    QVERIFY2(widget.loadFile(path("doc.pdf")), qPrintable(widget.errorString()));
    PageView *v = view(widget);
    QVERIFY(drawn(v));
    const auto shown = v->documentId();
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);
    QVERIFY(QFile::remove(path("doc.pdf")));
    QVERIFY(Fixtures::writeFile(path("other.pdf"), m_second)); // the folder changes, not the file
    QTest::qWait(800);
    QCOMPARE(reloaded.count(), 0);
    QCOMPARE(v->documentId(), shown);
    QCOMPARE(widget.pageCount(), 3);
    QVERIFY(v->message().isEmpty());
}

void tst_Reload::lockedDocumentIsNotReloaded()
{
    QVERIFY(Fixtures::writeEncrypted(path("v1.pdf"), path("doc.pdf"), "pw", "owner"));
    QPdfWidget widget;
    QVERIFY2(widget.loadFile(path("doc.pdf")), qPrintable(widget.errorString()));
    QVERIFY(widget.isPasswordRequired());
    QSignalSpy changed(&widget, &QPdfWidget::documentChanged);
    QVERIFY(Fixtures::writeEncrypted(path("v2.pdf"), path("doc.pdf"), "pw", "owner"));
    QTest::qWait(800);
    QCOMPARE(changed.count(), 0);
    QVERIFY(widget.isPasswordRequired());
    // Once unlocked, the next version is read with the same password.
    QVERIFY(widget.unlock("pw"));
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);
    QVERIFY(Fixtures::writeEncrypted(path("v1.pdf"), path("doc.pdf"), "pw", "owner"));
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 10000);
    QVERIFY(!widget.isPasswordRequired());
    QCOMPARE(widget.pageCount(), 3);
}

// Waiting for its password at first, the document is replaced by a version
// without one: that version is shown.
void tst_Reload::lockedDocumentMeetsUnprotectedVersion()
{
    if (!canReplaceOpenFile())
        QSKIP(kCannotReplaceOpenFile);
    QVERIFY(Fixtures::writeEncrypted(path("v1.pdf"), path("doc.pdf"), "pw", "owner"));
    QPdfWidget widget;
    widget.resize(500, 600);
    widget.show();
    QVERIFY2(widget.loadFile(path("doc.pdf")), qPrintable(widget.errorString()));
    QVERIFY(widget.isPasswordRequired());
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);
    QVERIFY(saveOver(path("doc.pdf"), m_second));
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 10000);
    QVERIFY(!widget.isPasswordRequired());
    QCOMPARE(widget.pageCount(), 3);
    QVERIFY(view(widget)->isVisible());
    QVERIFY(drawn(view(widget)));
}

void tst_Reload::lockedVersionKeepsPages_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("the unprotected version comes back") << "unprotected";
    QTest::newRow("the password is given") << "password";
    QTest::newRow("the question is closed") << "close";
}

// The shown file is replaced by a version that needs a password: the pages
// stay, and the password is asked for over them.
void tst_Reload::lockedVersionKeepsPages()
{
    QFETCH(QString, then);
    if (!canReplaceOpenFile())
        QSKIP(kCannotReplaceOpenFile);
    QPdfWidget widget;
    widget.resize(500, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY2(widget.loadFile(path("doc.pdf")), qPrintable(widget.errorString()));
    PageView *v = view(widget);
    widget.goToPage(2);
    QVERIFY(drawn(v));
    const auto shown = v->documentId();
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);
    auto replace = [this](const QByteArray &bytes) { return saveOver(path("doc.pdf"), bytes); };
    QVERIFY(Fixtures::writeEncrypted(path("v2.pdf"), path("locked.pdf.tmp"), "pw", "owner"));
    QVERIFY(replace(contents(path("locked.pdf.tmp"))));
    QTRY_VERIFY_WITH_TIMEOUT(widget.findChild<ReloadPasswordBar *>()
                                 && widget.findChild<ReloadPasswordBar *>()->isVisible(),
                             10000);
    auto *bar = widget.findChild<ReloadPasswordBar *>();
    QVERIFY(bar->message().contains("doc.pdf"));
    QCOMPARE(v->documentId(), shown);
    QVERIFY(v->isVisible());
    QVERIFY(!widget.isPasswordRequired());
    QCOMPARE(widget.currentPage(), 2);
    QCOMPARE(reloaded.count(), 0);

    if (then == "unprotected") {
        QVERIFY(replace(m_second));
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 10000);
        QVERIFY(!bar->isVisible());
        QVERIFY(v->documentId() != shown);
        QCOMPARE(widget.currentPage(), 2);
    } else if (then == "password") {
        auto *field = bar->findChild<QLineEdit *>("reloadPasswordField");
        QVERIFY(field);
        QTest::keyClicks(field, "wrong");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->message().contains("Wrong password"));
        QCOMPARE(v->documentId(), shown);
        QTest::keyClicks(field, "pw");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(reloaded.count(), 1);
        QVERIFY(!bar->isVisible());
        QVERIFY(v->documentId() != shown);
        QCOMPARE(widget.currentPage(), 2);
        // Later versions with that password follow without asking.
        QVERIFY(Fixtures::writeEncrypted(path("v1.pdf"), path("locked.pdf.tmp"), "pw", "owner"));
        QVERIFY(replace(contents(path("locked.pdf.tmp"))));
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 2, 10000);
        QVERIFY(!bar->isVisible());
    } else {
        QTest::keyClick(bar, Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QCOMPARE(v->documentId(), shown);
        // The next version is followed again.
        QVERIFY(replace(m_second));
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 10000);
    }
    QVERIFY(drawn(v));
    QVERIFY(v->failedPages().isEmpty());
}

// A build that cleans its output folder: the folder goes and comes back,
// and every later version is shown.
void tst_Reload::folderDeletedAndCreatedAgain()
{
    if (!canDeleteFolderOfOpenFile())
        QSKIP("this system keeps a folder while a deleted file in it is open (wine)");
    QDir dir(path(QString()));
    QVERIFY(dir.mkpath("out"));
    const QString file = path("out/doc.pdf");
    QVERIFY(Fixtures::writeFile(file, m_first));
    QPdfWidget widget;
    widget.resize(500, 600);
    widget.show();
    QVERIFY(widget.loadFile(file));
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(QDir(path("out")).removeRecursively());
        QTest::qWait(300);
        QVERIFY(dir.mkpath("out"));
        QTest::qWait(100);
        QVERIFY(Fixtures::writeFile(file, round % 2 ? m_second : m_first));
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 2 * round - 1, 10000);
        // Rewritten in place, too.
        QTest::qWait(300);
        QVERIFY(Fixtures::writeFile(file, round % 2 ? m_first : m_second));
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 2 * round, 10000);
    }
    QVERIFY(drawn(view(widget)));
}

QTEST_MAIN(tst_Reload)
#include "tst_reload.moc"

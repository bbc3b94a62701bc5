// Live reload: the file changes on disk while it is shown, the way a build
// rewrites it, and the view follows without losing its place or flashing.

#include "encryptpdf.h"
#include "fixtures.h"

#include "platform/platform.h"
#include "view/pageview.h"

#include <QSaveFile>
#include <QtTest>

#include <qpdfwidget.h>

using qpdf::view::PageView;

class tst_Reload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void reload_data();
    void reload();
    void deletedFileKeepsWhatIsShown();
    void lockedDocumentIsNotReloaded();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static PageView *view(QPdfWidget &w) { return w.findChild<PageView *>(); }
    // Waits until the page in the middle of the view has an image of the
    // document now shown.
    static bool drawn(PageView *v);
    static bool canReplaceOpenFile();

    QTemporaryDir m_dir;
    QByteArray m_first, m_second; // two versions of the document
    QPdfWidget *m_widget = nullptr;
};

void tst_Reload::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QStringList first = {"First version, page 1", "First version, page 2", "First version, page 3"};
    const QStringList second = {"Second version, page 1", "Second version, page 2", "Second version, page 3"};
    QVERIFY(Fixtures::writePdf(path("v1.pdf"), 3, QPageSize(QPageSize::A5), first));
    QVERIFY(Fixtures::writePdf(path("v2.pdf"), 3, QPageSize(QPageSize::A5), second));
    QFile a(path("v1.pdf")), b(path("v2.pdf"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    m_first = a.readAll();
    m_second = b.readAll();
}

// Whether a file can be renamed over one that the viewer has open, as
// Linux and Windows allow; wine refuses while anybody has the file open.
bool tst_Reload::canReplaceOpenFile()
{
    QTemporaryDir dir;
    const QString shown = dir.filePath(QStringLiteral("shown.pdf"));
    if (!Fixtures::writeFile(shown, "old"))
        return false;
    std::FILE *open = qpdf::platform::openFile(shown);
    QSaveFile file(shown);
    const bool replaced = file.open(QIODevice::WriteOnly) && file.write("new") == 3 && file.commit();
    if (open)
        std::fclose(open);
    return replaced;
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
    QFile::remove(path("doc.pdf"));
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
    QVERIFY(widget.loadFile(path("doc.pdf")));
    PageView *v = view(widget);
    widget.setRotation(90);
    widget.setZoom(1.5);
    widget.goToPage(1);
    v->scrollTo(QPointF(v->scrollOffset()) + QPointF(40, 60)); // somewhere inside page 2
    QVERIFY(drawn(v));
    const QPoint offset = v->scrollOffset();
    const int page = widget.currentPage();
    const auto oldDocument = v->document();
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);

    if (how == "chunks") {
        // Each pause is longer than the quiet period: the half-written file
        // is looked at, and must not be shown.
        QFile file(path("doc.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const int chunk = m_second.size() / 4 + 1;
        int at = 0;
        for (; at + chunk < m_second.size(); at += chunk) {
            QCOMPARE(file.write(m_second.mid(at, chunk)), qint64(chunk));
            file.flush();
            QTest::qWait(400);
            QCOMPARE(v->document(), oldDocument);
            QVERIFY(v->failedPages().isEmpty());
        }
        file.write(m_second.mid(at)); // complete now
        file.close();
    } else if (how == "rename") {
        if (!canReplaceOpenFile())
            QSKIP("this system renames nothing over a file that is open (wine; Linux and Windows do)");
        // Written beside it, then renamed over it.
        QSaveFile file(path("doc.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(m_second), qint64(m_second.size()));
        QVERIFY(file.commit());
    } else {
        QVERIFY(QFile::remove(path("doc.pdf")));
        QTest::qWait(400);
        QVERIFY(Fixtures::writeFile(path("doc.pdf"), m_second));
    }

    QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 10000);
    QVERIFY(v->document() != oldDocument);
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

void tst_Reload::deletedFileKeepsWhatIsShown()
{
    QPdfWidget widget;
    widget.resize(500, 600);
    widget.show();
    QVERIFY(widget.loadFile(path("doc.pdf")));
    PageView *v = view(widget);
    QVERIFY(drawn(v));
    const auto shown = v->document();
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);
    QVERIFY(QFile::remove(path("doc.pdf")));
    QVERIFY(Fixtures::writeFile(path("other.pdf"), m_second)); // the folder changes, not the file
    QTest::qWait(800);
    QCOMPARE(reloaded.count(), 0);
    QCOMPARE(v->document(), shown);
    QCOMPARE(widget.pageCount(), 3);
    QVERIFY(v->message().isEmpty());
}

void tst_Reload::lockedDocumentIsNotReloaded()
{
    QVERIFY(Fixtures::writeEncrypted(path("v1.pdf"), path("doc.pdf"), "pw", "owner"));
    QPdfWidget widget;
    QVERIFY(widget.loadFile(path("doc.pdf")));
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

QTEST_MAIN(tst_Reload)
#include "tst_reload.moc"

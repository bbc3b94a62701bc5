// The widget's document lifecycle: opening, failing to open, replacing a
// document and going away while renders are in flight.

#include "fixtures.h"

#include "hostilepdf.h"
#include "commandline.h"
#include "session/scheduler.h"
#include "session/session.h"
#include "view/page/pageview.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

#include <qpdfwidget.h>

#include <memory>

using qpdf::view::PageView;

class tst_QPdfWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedLoad_data();
    void failedLoad();
    void failedLoadKeepsDocument();
    void rendersFirstPage();
    void replaceWhileRendering();
    void destroyWhileRendering();
    void windowIsRasterOnly();
    void properties();
    void workersBackWithoutPaint();
    void documentArgument_data();
    void documentArgument();

private:
    static PageView *view(QPdfWidget &w) { return w.findChild<PageView *>(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void tst_QPdfWidget::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(Fixtures::writePdf(path("three.pdf"), 3));
    QVERIFY(Fixtures::writePdf(path("five.pdf"), 5, QPageSize(QPageSize::A5)));
    QVERIFY(Fixtures::writeFile(path("notes.pdf"), "just some text, nothing else\n"));
    QVERIFY(Fixtures::writeFile(path("empty.pdf"), QByteArray()));
    QVERIFY(Fixtures::writeFile(path("damaged.pdf"), "%PDF-1.7\n" + QByteArray(4000, '\x13') + "\n%%EOF\n"));
    QVERIFY(QDir(m_dir.path()).mkdir("folder.pdf"));
    QVERIFY(Fixtures::writeFile(path("bomb.pdf"), HostilePdf::drawingBomb()));
}

void tst_QPdfWidget::failedLoad_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "nothing-here.pdf" << "Cannot open nothing-here.pdf: not found";
    QTest::newRow("directory") << "folder.pdf" << "Cannot open folder.pdf: not a file";
    QTest::newRow("text") << "notes.pdf" << "Cannot open notes.pdf: not a PDF";
    QTest::newRow("empty") << "empty.pdf" << "Cannot open empty.pdf: not a PDF";
    QTest::newRow("damaged") << "damaged.pdf" << "Cannot open damaged.pdf: damaged";
#ifdef Q_OS_UNIX // Windows answers a name part that long as an invalid name
    const QString tooLong = QString(300, 'n') + ".pdf";
    QTest::newRow("name too long") << tooLong << "Cannot open " + tooLong + ": name too long";
#endif
}

void tst_QPdfWidget::failedLoad()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QPdfWidget widget;
    QVERIFY(!widget.loadFile(path(name)));
    QCOMPARE(widget.pageCount(), 0);
    QCOMPARE(view(widget)->message(), message);
    // The reason offered to the host is the one said in place.
    QVERIFY(!widget.errorString().isEmpty());
    QVERIFY(message.endsWith(QStringLiteral(": ") + widget.errorString()));
}

void tst_QPdfWidget::failedLoadKeepsDocument()
{
    QPdfWidget widget;
    QSignalSpy changed(&widget, &QPdfWidget::documentChanged);
    QVERIFY(widget.loadFile(path("three.pdf")));
    const auto shown = view(widget)->documentId();
    QVERIFY(!widget.loadFile(path("notes.pdf")));
    QVERIFY(!widget.loadFile(QString()));
    QCOMPARE(view(widget)->documentId(), shown);
    QCOMPARE(widget.pageCount(), 3);
    QCOMPARE(changed.count(), 1);
    QVERIFY(view(widget)->message().isEmpty());
}

void tst_QPdfWidget::rendersFirstPage()
{
    QPdfWidget widget;
    widget.resize(600, 800);
    QVERIFY(widget.loadFile(path("three.pdf")));
    QCOMPARE(widget.currentPage(), 0);
    QVERIFY(widget.isFitWidth());
    widget.show();
    PageView *v = view(widget);
    const qpdf::render::TileKey key = v->keyFor(0, QRect());
    // Other pages may be drawn first; page 0 must come.
    const auto hasFirstPage = [&] {
        const auto images = v->cache().pageImages(key.document, 0, 0);
        return images.first != images.second;
    };
    QTRY_VERIFY(hasFirstPage());
    // Fit to width: the page fills the viewport's width but for the margins.
    const QRectF page = v->pageLayout().pageRect(0);
    QVERIFY(qAbs(page.width() - (v->viewport()->width() - 16)) <= 1);
    // The picture has the page's frame and text on white.
    const QImage shot = widget.grab().toImage();
    int dark = 0, white = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const int g = qGray(shot.pixel(x, y));
            dark += g < 64;
            white += g > 250;
        }
    QVERIFY2(dark > 50 && white > 10000, qPrintable(QString("dark %1 white %2").arg(dark).arg(white)));
}

// A new document arrives while images of the old one are queued and being
// made: nothing of the old one may ever be shown or kept.
void tst_QPdfWidget::replaceWhileRendering()
{
    QPdfWidget widget;
    widget.resize(600, 800);
    PageView *v = view(widget);
    qpdf::session::Scheduler *scheduler = v->session()->scheduler();
    const auto pendingTiles = [&] { return scheduler->pendingCount(qpdf::session::JobKind::Tile); };
    scheduler->setPaused(true);
    QVERIFY(widget.loadFile(path("three.pdf")));
    widget.show();
    QTRY_VERIFY(pendingTiles() > 0);
    const quint64 oldId = v->documentId();

    QVERIFY(widget.loadFile(path("five.pdf")));
    QCOMPARE(widget.pageCount(), 5);
    scheduler->setPaused(false);
    QTRY_VERIFY(v->cache().count() > 0 && pendingTiles() == 0);
    QVERIFY(v->documentId() != oldId);
    QCOMPARE(v->cache().pageImages(oldId, 0, 0).first, v->cache().pageImages(oldId, 0, 0).second);
    const auto images = v->cache().pageImages(v->documentId(), 0, 0);
    QVERIFY(images.first != images.second);
}

// The widget goes while its workers are drawing (a page that would take
// minutes to draw, and ordinary ones): they are stopped without the widget
// waiting for them, and what they finish or post meanwhile reaches nobody.
void tst_QPdfWidget::destroyWhileRendering()
{
    for (int round = 0; round < 4; ++round) {
        auto widget = std::make_unique<QPdfWidget>();
        widget->resize(800, 1000);
        qpdf::session::Scheduler *scheduler = view(*widget)->session()->scheduler();
        // No time limit: a widget that waited for the page would wait for
        // all of it, far beyond the bound below.
        scheduler->setTimeLimit(3600);
        QVERIFY(widget->loadFile(path(round % 2 ? "bomb.pdf" : "five.pdf")));
        widget->show();
        widget->setZoom(8.0); // many large tiles to render
        // The page being recorded or drawn: watched closely, as two helpers
        // draw an ordinary page's tiles in a few milliseconds each.
        const auto drawing = [scheduler] {
            return scheduler->runningCount(qpdf::session::JobKind::Tile)
                 + scheduler->runningCount(qpdf::session::JobKind::Record) > 0;
        };
        QElapsedTimer waited;
        waited.start();
        while (!drawing() && waited.elapsed() < 60000)
            QTest::qWait(1);
        QVERIFY(drawing());
        QElapsedTimer gone;
        gone.start();
        widget.reset();
        // Far below what the page would take however loaded the machine;
        // not a measure of speed.
        QVERIFY2(gone.elapsed() < 60000, qPrintable(QString::number(gone.elapsed())));
        QTest::qWait(50); // results posted meanwhile must go nowhere
    }
}

// The window the widget is put in draws with the raster engine alone. A
// dialog's parent window is left as it was: nothing in it becomes native.
void tst_QPdfWidget::windowIsRasterOnly()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QPdfWidget);
    QVERIFY(window.windowHandle());
    QCOMPARE(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowHandle()->surfaceType(), QSurface::RasterSurface);

    QWidget main;
    auto *label = new QLabel(QStringLiteral("beside the dialog"), &main);
    QDialog dialog(&main);
    (new QVBoxLayout(&dialog))->addWidget(new QPdfWidget);
    QVERIFY(!label->testAttribute(Qt::WA_NativeWindow));
    QVERIFY(!main.testAttribute(Qt::WA_NativeWindow));
}

// The properties a host binds to: set before a document, rounded to what the
// view can show, and announced once per real change.
void tst_QPdfWidget::properties()
{
    QPdfWidget widget;
    widget.resize(600, 800);
    widget.setZoom(2.0); // before any document: the zoom the first one opens with
    widget.setRotation(100); // the nearest quarter turn
    QCOMPARE(widget.rotation(), 90);
    QSignalSpy zoom(&widget, &QPdfWidget::zoomChanged);
    QSignalSpy rotation(&widget, &QPdfWidget::rotationChanged);
    QSignalSpy dark(&widget, &QPdfWidget::darkModeChanged);
    QVERIFY(widget.loadFile(path("three.pdf")));
    QCOMPARE(widget.zoom(), 2.0);
    QCOMPARE(widget.rotation(), 90);
    QVERIFY(!widget.isFitWidth());
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    zoom.clear();
    widget.setZoom(2.0);
    widget.resize(650, 800); // a resize at a free zoom changes nothing
    QCoreApplication::processEvents();
    QCOMPARE(zoom.count(), 0);
    widget.setZoom(1.5);
    QCOMPARE(zoom.count(), 1);
    QCOMPARE(zoom.last().at(0).toReal(), 1.5);
    widget.setRotation(-90);
    QCOMPARE(widget.rotation(), 270);
    QCOMPARE(rotation.count(), 1);
    QCOMPARE(rotation.last().at(0).toInt(), 270);
    widget.setDarkMode(true);
    widget.setDarkMode(true);
    QCOMPARE(dark.count(), 1);
    const QMetaObject *meta = widget.metaObject();
    for (const char *name : {"zoom", "rotation", "darkMode", "pageCount", "currentPage"})
        QVERIFY2(meta->property(meta->indexOfProperty(name)).hasNotifySignal(), name);
    // A later document opens fit to width and upright.
    QVERIFY(widget.loadFile(path("five.pdf")));
    QVERIFY(widget.isFitWidth());
    QCOMPARE(widget.rotation(), 0);
}

QTEST_MAIN(tst_QPdfWidget)
// The workers are held to one while the window is built, until its first
// paint; a window that is polished but never painted (started minimized)
// gets them back all the same.
void tst_QPdfWidget::workersBackWithoutPaint()
{
    qpdf::session::Session session;
    qpdf::session::DocumentId id = 0;
    const qpdf::session::OpenInfo info = session.openAndWait(path("three.pdf"), &id);
    QCOMPARE(info.error, qpdf::engine::OpenError::None);
    PageView view(&session);
    view.setDocument({id, info.pageCount, info.firstPageSize});
    view.prerender(QSize(800, 600));
    QCOMPARE(session.scheduler()->workerLimit(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(session.scheduler()->workerLimit(), 0, 10000);
    QVERIFY(!view.isVisible());
}

// The document named on the command line is found where the program will
// read it, after QApplication took the toolkit's own options out of argv.
void tst_QPdfWidget::documentArgument_data()
{
    QTest::addColumn<QByteArrayList>("raw");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << QByteArrayList{"viewer", "a.pdf"} << 1 << 1;
    QTest::newRow("platform first") << QByteArrayList{"viewer", "-platform", "xcb", "a.pdf"} << 1 << 3;
    QTest::newRow("double dash") << QByteArrayList{"viewer", "--platform", "xcb", "a.pdf"} << 1 << 3;
    QTest::newRow("several") << QByteArrayList{"viewer", "-reverse", "-style=fusion", "-display", ":1", "a.pdf"} << 1 << 5;
    QTest::newRow("after the document") << QByteArrayList{"viewer", "a.pdf", "-platform", "xcb"} << 1 << 1;
    QTest::newRow("unknown option stays") << QByteArrayList{"viewer", "-x", "a.pdf"} << 1 << 1;
    QTest::newRow("value missing") << QByteArrayList{"viewer", "-platform"} << 1 << -1;
    QTest::newRow("only options") << QByteArrayList{"viewer", "-platform", "xcb"} << 1 << -1;
    QTest::newRow("second") << QByteArrayList{"viewer", "-qwindowtitle", "T", "a.pdf", "b.pdf"} << 2 << 4;
}

void tst_QPdfWidget::documentArgument()
{
    QFETCH(QByteArrayList, raw);
    QFETCH(int, index);
    QFETCH(int, expected);
    QCOMPARE(qpdf::argumentAfterToolkitOptions(raw, index), expected);
}

#include "tst_qpdfwidget.moc"

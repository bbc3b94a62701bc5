/*
 * Checks the viewer window through what it shows: the title after a run of loads, the shape of its
 * meta-object, its casts, and what it holds once built. initTestCase writes every fixture into one
 * temporary directory, and the other tests reach those files only through path(), so it has to run
 * before them, as QtTest runs it. Each title case runs twice: once as a direct call and once by
 * name through the meta-object. That way the slot and the plain method are held to the same rules.
 */
#include <QDir>
#include <QIcon>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <qpdfwidget.h>

#include "fixtures.h"
#include "teskpdfviewer.h"

class TestViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void title_data();
    void title();
    void metaObject();
    void metaCast();
    void construction();

private:
    // Names resolve inside the temporary directory, so "missing.pdf" gives a real path to a file
    // that was never written.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Removed with its fixtures when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestViewer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The subdirectory must exist before "v1.2/report.pdf" is written, for the row where dots in a
    // directory must not cut the title.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("v1.2")));
    for (const char *name : {"report.pdf", "minutes.final.pdf", "README", ".pdf", "v1.2/report.pdf"})
        QVERIFY2(Fixtures::writePdf(path(QString::fromLatin1(name))), name);
    // Three pages, so construction can see the page count reach the PDF widget.
    QVERIFY(Fixtures::writePdf(path(QStringLiteral("three.pdf")), 3));
    // A .pdf name with text inside, so the title must follow whether the load succeeds, not the
    // file's suffix.
    QVERIFY(Fixtures::writeFile(path(QStringLiteral("notes.pdf")), "just some notes, not a document\n"));
}

// Each row is a sequence of loads into one fresh window; "missing.pdf" does not
// exist and notes.pdf is plain text. titleSet tells whether any load set the
// title, which tells an empty title from the default one.
void TestViewer::title_data()
{
    QTest::addColumn<bool>("byName");
    QTest::addColumn<QStringList>("loads");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("titleSet");

    struct Row {
        const char *name;
        QStringList loads;
        QString title;
        bool titleSet;
    };
    const QList<Row> rows = {
        {"base name", {"report.pdf"}, "report", true},
        {"cut at the first dot", {"minutes.final.pdf"}, "minutes", true},
        {"no dot", {"README"}, "README", true},
        {"name starting with a dot", {".pdf"}, "", true},
        {"dots in the directory", {"v1.2/report.pdf"}, "report", true},
        {"missing file on a fresh window", {"missing.pdf"}, "", false},
        {"not a PDF on a fresh window", {"notes.pdf"}, "", false},
        {"success then failure", {"report.pdf", "missing.pdf", "notes.pdf"}, "report", true},
        {"failure then success", {"missing.pdf", "minutes.final.pdf"}, "minutes", true},
        {"second success replaces the title", {"report.pdf", "README"}, "README", true},
    };
    // Every row is added once per mode, as in "base name, by name" and "base name, direct", giving
    // twenty rows.
    for (bool byName : {false, true}) {
        for (const Row &row : rows)
            QTest::addRow("%s, %s", row.name, byName ? "by name" : "direct")
                << byName << row.loads << row.title << row.titleSet;
    }
}

void TestViewer::title()
{
    QFETCH(bool, byName);
    QFETCH(QStringList, loads);
    QFETCH(QString, title);
    QFETCH(bool, titleSet);

    TeskPdfViewer viewer;
    // Connected before the first load so its change counts; this spy is what tells the ".pdf" row,
    // an empty title that was set, from a failed load.
    QSignalSpy titleChanges(&viewer, &QWidget::windowTitleChanged);
    for (const QString &name : loads) {
        if (byName)
            QVERIFY(QMetaObject::invokeMethod(&viewer, "loadFile", Q_ARG(QString, path(name))));
        else
            viewer.loadFile(path(name));
    }
    QCOMPARE(viewer.windowTitle(), title);
    QCOMPARE(!titleChanges.isEmpty(), titleSet);
}

void TestViewer::metaObject()
{
    const QMetaObject &mo = TeskPdfViewer::staticMetaObject;
    QCOMPARE(mo.className(), "TeskPdfViewer");
    QCOMPARE(mo.superClass(), &QWidget::staticMetaObject);

    // Exactly one method beyond QWidget's; adding any signal, slot or invokable to the class
    // changes this count.
    QCOMPARE(mo.methodCount() - mo.methodOffset(), 1);
    const QMetaMethod slot = mo.method(mo.methodOffset());
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.access(), QMetaMethod::Public);
    QCOMPARE(slot.methodSignature(), QByteArray("loadFile(QString)"));
    QCOMPARE(slot.returnType(), int(QMetaType::Void));
    QCOMPARE(slot.parameterNames(), QList<QByteArray>{"path"});
    QCOMPARE(slot.tag(), "");

    // No properties, enumerators, class info or invokable constructors of the class's own.
    QCOMPARE(mo.propertyCount(), mo.propertyOffset());
    QCOMPARE(mo.enumeratorCount(), mo.enumeratorOffset());
    QCOMPARE(mo.classInfoCount(), mo.classInfoOffset());
    QCOMPARE(mo.constructorCount(), 0);
}

void TestViewer::metaCast()
{
    TeskPdfViewer viewer;
    QWidget *widget = &viewer;
    QVERIFY(!viewer.qt_metacast(nullptr));
    // Casting by class name yields the object as that base; QPdfWidget is held as a child, not a
    // base, so its cast gives null.
    QCOMPARE(viewer.qt_metacast("TeskPdfViewer"), static_cast<void *>(&viewer));
    QCOMPARE(viewer.qt_metacast("QWidget"), static_cast<void *>(widget));
    QCOMPARE(viewer.qt_metacast("QPaintDevice"), static_cast<void *>(static_cast<QPaintDevice *>(&viewer)));
    QVERIFY(!viewer.qt_metacast("QPdfWidget"));
    QCOMPARE(qobject_cast<TeskPdfViewer *>(widget), &viewer);
}

// The window is top-level, carries the icon, and its layout holds the one PDF
// widget, which fills it, gets the path and goes away with the window.
void TestViewer::construction()
{
    // Held by pointer so reset() can delete the window mid-test and the QPointer below can show
    // its child went with it.
    QScopedPointer<TeskPdfViewer> viewer(new TeskPdfViewer);
    QVERIFY(viewer->isWindow());
    QVERIFY(!viewer->parent());
    QVERIFY(viewer->windowTitle().isEmpty());

    QVERIFY(QFile::exists(QStringLiteral(":/icons/pdf.png")));
    QVERIFY(!viewer->windowIcon().isNull());
    // QIcon has no equality, so both icons are compared as 64-pixel images.
    QCOMPARE(viewer->windowIcon().pixmap(64).toImage(),
             QIcon(QStringLiteral(":/icons/pdf.png")).pixmap(64).toImage());

    auto *layout = qobject_cast<QVBoxLayout *>(viewer->layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 1);
    QPointer<QPdfWidget> pdf = qobject_cast<QPdfWidget *>(layout->itemAt(0)->widget());
    QVERIFY(pdf);
    QCOMPARE(pdf->parentWidget(), viewer.data());
    QCOMPARE(viewer->findChildren<QPdfWidget *>().size(), 1);

    viewer->resize(640, 480);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.data()));
    // Only after the window is exposed has the layout placed the widget: the contents rect less
    // the layout margins.
    QCOMPARE(pdf->geometry(), viewer->contentsRect().marginsRemoved(layout->contentsMargins()));

    viewer->loadFile(path(QStringLiteral("three.pdf")));
    QCOMPARE(pdf->pageCount(), 3);

    viewer.reset();
    // The QPointer turns null when the parent deletes the child.
    QVERIFY(pdf.isNull());
}

QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"

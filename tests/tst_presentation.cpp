// Presentation mode through the widget: the window goes full-screen and
// comes back as it was, keys move one page at a time, the view follows.

#include "outlinefixture.h"
#include "view/presentation/presentationview.h"

#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <qpdfwidget.h>

// Every test shares one PDF written once in initTestCase and builds its own Window, so no
// full-screen or page state carries from one test to the next.
class TestPresentation : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;

    // Builds a top-level window holding a QPdfWidget, shows it, loads the file and gives the
    // widget keyboard focus, in that order, before a test sends any key.
    struct Window
    {
        QWidget window;
        QPdfWidget *pdf;
        explicit Window(const QString &path)
        {
            auto *layout = new QVBoxLayout(&window);
            pdf = new QPdfWidget(&window);
            layout->addWidget(pdf);
            // A fixed geometry lets entersAndLeaves compare the restored window to exactly this
            // rectangle.
            window.setGeometry(40, 50, 700, 500);
            window.show();
            pdf->loadFile(path);
            pdf->setFocus();
        }
        // Finds the presentation among the window's children; it is null when none exists, so each
        // test checks it before use.
        qpdf::view::PresentationView *presentation() const
        {
            return window.findChild<qpdf::view::PresentationView *>();
        }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("slides.pdf"));
        // The key cases below treat page 5 as the last page of this sample.
        QVERIFY(OutlineFixture::write(m_path, OutlineFixture::build(OutlineFixture::samplePages(), {})));
    }

    void entersAndLeaves()
    {
        Window w(m_path);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QRect geometry = w.window.geometry();
        // Starting from page 1 rather than 0 shows that the presentation opens at the current
        // page.
        w.pdf->goToPage(1);
        QTest::keyClick(w.pdf, Qt::Key_F5);
        QVERIFY(w.pdf->isPresenting());
        auto *p = w.presentation();
        QVERIFY(p);
        QVERIFY(w.window.isFullScreen());
        // Polled, because the full-screen geometry and the view's layout may settle after the key
        // click returns.
        QTRY_COMPARE(p->geometry(), w.window.rect()); // covers the whole window
        QCOMPARE(p->page(), 1);
        QTRY_VERIFY(p->hasImage(1)); // rendered at the fitted size
        const QRectF shown = p->pageRect(1);
        // Fitted means one side of the page matches the view within one pixel; the other side may
        // be smaller.
        QVERIFY(qAbs(shown.height() - p->height()) < 1 || qAbs(shown.width() - p->width()) < 1);

        QTest::keyClick(p, Qt::Key_Space);
        QTest::keyClick(p, Qt::Key_Space);
        // Two spaces from page 1 give 1 → 2 → 3.
        QCOMPARE(p->page(), 3);
        QTest::keyClick(p, Qt::Key_Escape);
        QTRY_VERIFY(!w.pdf->isPresenting());
        QVERIFY(!w.window.isFullScreen());
        QCOMPARE(w.window.geometry(), geometry);
        QCOMPARE(w.pdf->currentPage(), 3); // the view is where the talk ended
    }

    // The pointer hides when still, and shows again when moved.
    void pointerHides()
    {
        Window w(m_path);
        w.pdf->startPresentation();
        auto *p = w.presentation();
        QVERIFY(p);
        QVERIFY(!p->isPointerHidden());
        // Polled for up to five seconds with no pointer movement.
        QTRY_VERIFY_WITH_TIMEOUT(p->isPointerHidden(), 5000);
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), p->mapToGlobal(QPoint(10, 10)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // The move is sent straight to the view at local point (10, 10), so the window manager's
        // own pointer handling plays no part.
        QApplication::sendEvent(p, &move);
        QVERIFY(!p->isPointerHidden());
        QTRY_VERIFY_WITH_TIMEOUT(p->isPointerHidden(), 5000);
    }

    // Each row starts at page 0. For example, "back" goes End to 5, then PageUp, Left and
    // Backspace each step back one page: 5 → 4 → 3 → 2.
    void keys_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("page");
        QTest::newRow("forward") << QList<int>{Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Down} << 3;
        QTest::newRow("back") << QList<int>{Qt::Key_End, Qt::Key_PageUp, Qt::Key_Left, Qt::Key_Backspace} << 2;
        QTest::newRow("not past the end") << QList<int>{Qt::Key_End, Qt::Key_Space} << 5;
        // At page 0, Up and Left leave the page at 0.
        QTest::newRow("not before the start") << QList<int>{Qt::Key_Up, Qt::Key_Left} << 0;
        QTest::newRow("home") << QList<int>{Qt::Key_Space, Qt::Key_Home} << 0;
    }

    void keys()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, page);
        Window w(m_path);
        w.pdf->startPresentation();
        auto *p = w.presentation();
        QVERIFY(p);
        for (int key : keys)
            QTest::keyClick(p, Qt::Key(key));
        QCOMPARE(p->page(), page);
        QTest::mouseClick(p, Qt::LeftButton);
        // A left click advances one page but stops at the last page, so the row "not past the end"
        // stays at 5.
        QCOMPARE(p->page(), std::min(page + 1, 5));
    }

    // The widget going away mid-talk takes the presentation with it.
    void widgetDeleted()
    {
        Window w(m_path);
        w.pdf->startPresentation();
        // The QPointer turns null when the view is destroyed, so the test can watch it go without
        // holding a dangling pointer.
        QPointer<qpdf::view::PresentationView> p = w.presentation();
        QVERIFY(p);
        // Deleting the widget removes it from the window's children, so the window's own
        // destructor does not delete it a second time.
        delete w.pdf;
        // Polled, so the view may go away on a later pass of the event loop.
        QTRY_VERIFY(!p);
    }
};

QTEST_MAIN(TestPresentation)
#include "tst_presentation.moc"

// Previews of internal links: what they show against the pages themselves,
// when they close, the keyboard, and what screen readers get.

#include "linkpreviewfixture.h"

#include "qpdfwidget.h"
#include "session/scheduler.h"
#include "session/session.h"
#include "tuning.h"
#include "view/accessibility/linkfocus.h"
#include "view/overlays/linklayer.h"
#include "view/overlays/linkpreview.h"
#include "view/page/pageview.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTest>

#include <cmath>

using namespace qpdf::view;

namespace {

// The link's centre on page 1, in page points (y down).
QPointF centreOf(const QRectF &pdfRect)
{
    return QPointF(pdfRect.center().x(), 792 - pdfRect.center().y());
}

void moveTo(QWidget *widget, QPointF pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos.toPoint()), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Pixels that differ by more than a little in any channel, as a share.
double differing(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    qint64 off = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int i = 0; i < x.width(); ++i)
            if (std::abs(qRed(p[i]) - qRed(q[i])) > 8 || std::abs(qGreen(p[i]) - qGreen(q[i])) > 8
                || std::abs(qBlue(p[i]) - qBlue(q[i])) > 8)
                ++off;
    }
    return double(off) / (x.width() * x.height());
}

} // namespace

class tst_LinkPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsDestination_data();
    void showsDestination();
    void closes_data();
    void closes();
    void webLinkKeepsTooltip();
    void keyboardAndScreenReader();

private:
    void hover(const QRectF &pdfRect);
    LinkPreview *preview() const { return m_widget->findChild<LinkPreview *>(); }

    QTemporaryDir m_dir;
    QString m_path;
    QPdfWidget *m_widget = nullptr;
    PageView *m_view = nullptr;
};

void tst_LinkPreview::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath("equation.pdf");
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Fixtures::linkPreviewPdf());
}

void tst_LinkPreview::init()
{
    m_widget = new QPdfWidget;
    m_widget->resize(900, 700);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget));
    QVERIFY(m_widget->loadFile(m_path));
    m_view = m_widget->findChild<PageView *>();
    m_view->setFocus();
    QTRY_VERIFY(m_view->pageCount() == 2);
}

void tst_LinkPreview::cleanup()
{
    delete m_widget;
    m_widget = nullptr;
}

void tst_LinkPreview::hover(const QRectF &pdfRect)
{
    auto *links = m_widget->findChild<LinkLayer *>();
    QTRY_VERIFY_WITH_TIMEOUT(links->hasLinks(0), 20000);
    moveTo(m_view->viewport(), m_view->pageToViewport(0, centreOf(pdfRect)));
}

void tst_LinkPreview::showsDestination_data()
{
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("spreads"); // 0 none, 1 book, 2 two pages
    QTest::addColumn<double>("zoom"); // 0: fit width
    QTest::newRow("plain") << 0 << false << 0 << 0.0;
    QTest::newRow("zoomed") << 0 << false << 0 << 1.7;
    QTest::newRow("dark") << 0 << true << 0 << 0.0;
    QTest::newRow("rotated right") << 1 << false << 0 << 0.0;
    QTest::newRow("upside down") << 2 << false << 0 << 0.0;
    QTest::newRow("book") << 0 << false << 1 << 0.0;
    QTest::newRow("two pages, dark, left") << 3 << true << 2 << 0.0;
}

// The preview is the piece of the destination page that following the link
// brings to the view's top left: drawn at the view's zoom, rotation and
// colours. A click in it follows the link, and Back returns.
void tst_LinkPreview::showsDestination()
{
    QFETCH(int, rotation);
    QFETCH(bool, dark);
    QFETCH(int, spreads);
    QFETCH(double, zoom);
    m_view->setRotation(rotation);
    m_view->setDarkMode(dark);
    if (spreads == 1)
        m_view->setBookMode(true);
    if (spreads == 2)
        m_view->setTwoPageMode(true);
    if (zoom > 0)
        m_view->setZoom(zoom);
    m_view->verticalScrollBar()->setValue(0);
    m_view->horizontalScrollBar()->setValue(0);
    hover(Fixtures::equationLinkRect());
    LinkPreview *p = preview();
    QTRY_VERIFY_WITH_TIMEOUT(p->isShown() && p->popup()->hasImage(), 20000);

    // About 40 % by 30 % of the widget, and inside it.
    const QRect shown = p->popup()->geometry();
    QVERIFY(m_widget->rect().contains(shown));
    QVERIFY(std::abs(shown.width() - 0.4 * m_widget->width()) <= 2);
    QVERIFY(std::abs(shown.height() - 0.3 * m_widget->height()) <= 2);
    const QImage previewed = p->popup()->image();
    QVERIFY(!previewed.isNull());

    QTest::mouseClick(p->popup(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QVERIFY(!p->isShown());
    QVERIFY(m_view->history().canGoBack());
    // Where the destination now is on screen, the view draws the same pixels
    // (a page placed between pixels may put them a pixel further).
    auto onScreen = [&] {
        const QPointF at = m_view->pageToViewport(1, Fixtures::equationPoint());
        double best = 1;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QRect area(QPoint(int(std::floor(at.x())) + dx, int(std::floor(at.y())) + dy),
                                 previewed.size());
                if (m_view->viewport()->rect().contains(area))
                    best = std::min(best, differing(m_view->viewport()->grab(area).toImage(), previewed));
            }
        return best;
    };
    QTRY_VERIFY_WITH_TIMEOUT(onScreen() < 0.01, 20000);

    m_view->back();
    QTRY_COMPARE(m_view->currentPage(), 0);
}

void tst_LinkPreview::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("pointer leaves") << "leave";
    QTest::newRow("scroll") << "scroll";
    QTest::newRow("any key") << "key";
    QTest::newRow("escape") << "escape";
    QTest::newRow("zoom") << "zoom";
}

// Whatever takes the pointer or the pages away from the link closes the
// preview, and the region asked of the engine is no longer wanted: with
// the workers paused, it is gone from their queue at once.
void tst_LinkPreview::closes()
{
    QFETCH(QString, how);
    m_view->setZoom(0.8); // room to scroll
    auto *links = m_widget->findChild<LinkLayer *>();
    QTRY_VERIFY_WITH_TIMEOUT(links->hasLinks(0), 20000);
    qpdf::session::Scheduler *scheduler = m_view->session()->scheduler();
    scheduler->setPaused(true);
    hover(Fixtures::equationLinkRect());
    LinkPreview *p = preview();
    QTRY_VERIFY_WITH_TIMEOUT(p->isShown(), 20000);
    QCOMPARE(scheduler->queuedTiles(qpdf::session::PreviewClient).size(), 1);
    if (how == "leave")
        moveTo(m_view->viewport(), m_view->pageToViewport(0, QPointF(500, 500)));
    else if (how == "scroll")
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->value() + 20);
    else if (how == "key")
        QTest::keyClick(m_view, Qt::Key_X);
    else if (how == "escape")
        QTest::keyClick(m_view, Qt::Key_Escape);
    else if (how == "zoom")
        m_view->setZoom(1.0);
    QVERIFY(!p->isShown());
    QVERIFY(scheduler->queuedTiles(qpdf::session::PreviewClient).isEmpty());
    scheduler->setPaused(false);
}

// Web and mail links show where they go in a tooltip, as before, and no
// preview.
void tst_LinkPreview::webLinkKeepsTooltip()
{
    hover(Fixtures::webLinkRect());
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains("example.com"));
    QTest::qWait(2 * qpdf::tuning::kLinkPreviewRestMs);
    QVERIFY(!preview()->isShown());
}

// Tab focuses the link and `v` previews it; the popup is named for the
// page and carries the text of the region shown, for screen readers.
void tst_LinkPreview::keyboardAndScreenReader()
{
    auto *links = m_widget->findChild<LinkLayer *>();
    QTRY_VERIFY_WITH_TIMEOUT(links->hasLinks(0), 20000);
    auto *focus = m_widget->findChild<LinkFocus *>();
    QTest::keyClick(m_view, Qt::Key_Tab);
    QTRY_VERIFY(focus->hasFocusedLink());
    QVERIFY(links->links(0).at(focus->focusedIndex()).isInternal());
    QTest::keyClick(m_view, Qt::Key_V);
    LinkPreview *p = preview();
    QVERIFY(p->isShown());
    QAccessibleInterface *popup = QAccessible::queryAccessibleInterface(p->popup());
    QVERIFY(popup);
    QCOMPARE(popup->text(QAccessible::Name), QStringLiteral("Preview of page 2"));
    QTRY_VERIFY_WITH_TIMEOUT(popup->text(QAccessible::Description).contains(Fixtures::equationText()), 20000);
    // Escape closes the preview and keeps the link focused.
    QTest::keyClick(m_view, Qt::Key_Escape);
    QVERIFY(!p->isShown());
    QVERIFY(focus->hasFocusedLink());
}

QTEST_MAIN(tst_LinkPreview)
#include "tst_linkpreview.moc"

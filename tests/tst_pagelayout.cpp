// Page placement in book mode: the cover alone on the right of the spine,
// then pairs, and the lookups other parts of the view rely on.

#include "view/page/pagelayout.h"
#include "tuning.h"

#include <QtTest>

using qpdf::view::PageLayout;

class TestPageLayout : public QObject
{
    Q_OBJECT

private slots:
    void bookPlacement_data()
    {
        QTest::addColumn<int>("pages");
        QTest::newRow("cover only") << 1;
        QTest::newRow("cover and one") << 2;
        QTest::newRow("odd count") << 5;
        QTest::newRow("even count") << 6;
    }

    void bookPlacement()
    {
        QFETCH(int, pages);
        PageLayout layout;
        layout.reset(pages, QSizeF(600, 800));
        layout.setPageSizes(1, {QSizeF(400, 300)}); // a smaller page in the first spread
        layout.setViewportWidth(1000);
        layout.setBookMode(true);
        layout.setScale(layout.fitWidthScale(1000));
        const double spine = layout.documentSize().width() / 2;
        QCOMPARE(layout.documentSize().width(), 1000.0); // a spread of the widest pages fits the width

        const QRectF cover = layout.pageRect(0);
        QVERIFY(cover.left() > spine);
        for (int p = 1; p < pages; ++p) {
            const QRectF r = layout.pageRect(p);
            const bool left = p % 2 == 1;
            QVERIFY2(left ? r.right() < spine : r.left() > spine, qPrintable(QString::number(p)));
            QVERIFY(r.top() > cover.bottom());
            if (!left) { // shares its row with the page before it
                const QRectF partner = layout.pageRect(p - 1);
                QVERIFY(r.top() < partner.bottom() && partner.top() < r.bottom());
            } else if (p > 1) {
                QVERIFY(r.top() > layout.pageRect(p - 1).bottom());
            }
            // Either page of a spread is found at a point over it.
            QCOMPARE(layout.pageAt(r.center()), p);
        }
        QCOMPARE(layout.pageAt(cover.center()), 0);
        // Left of the cover there is no page; the cover still answers.
        QCOMPARE(layout.pageAt(QPointF(spine / 2, cover.center().y())), 0);

        int first, last;
        layout.pagesIn(0, layout.documentSize().height(), &first, &last);
        QCOMPARE(first, 0);
        QCOMPARE(last, pages - 1);
        if (pages > 2) {
            // A band through the first spread only: both its pages, nothing else.
            const QRectF r = layout.pageRect(2);
            layout.pagesIn(r.center().y(), r.center().y() + 1, &first, &last);
            QCOMPARE(first, 1);
            QCOMPARE(last, 2);
        }
    }

    // Two pages a row from the first on: even pages left of the spine, odd
    // ones right, an odd last page alone on the left.
    void pairPlacement()
    {
        PageLayout layout;
        layout.reset(5, QSizeF(600, 800));
        layout.setViewportWidth(1000);
        layout.setSpreads(PageLayout::Spreads::Pairs);
        layout.setScale(layout.fitWidthScale(1000));
        const double spine = layout.documentSize().width() / 2;
        for (int p = 0; p < 5; ++p) {
            const QRectF r = layout.pageRect(p);
            QVERIFY2(p % 2 == 0 ? r.right() < spine : r.left() > spine, qPrintable(QString::number(p)));
            QCOMPARE(layout.rowTop(p), layout.pageRect(p - p % 2).top());
            QCOMPARE(layout.pageAt(r.center()), p);
        }
        QCOMPARE(layout.pageRect(1).top(), layout.pageRect(0).top());
        QVERIFY(layout.pageRect(2).top() > layout.pageRect(1).bottom());
        int first, last;
        const QRectF r = layout.pageRect(3);
        layout.pagesIn(r.center().y(), r.center().y() + 1, &first, &last);
        QCOMPARE(first, 2);
        QCOMPARE(last, 3);
        QCOMPARE(layout.stepRows(1, 1), 2);
        QCOMPARE(layout.stepRows(3, 5), 4);
        QCOMPARE(layout.stepRows(2, -1), 0);
    }

    void backToColumn()
    {
        PageLayout layout;
        layout.reset(4, QSizeF(600, 800));
        layout.setViewportWidth(1000);
        layout.setScale(1);
        const QRectF single = layout.pageRect(3);
        layout.setBookMode(true);
        QVERIFY(layout.pageRect(3) != single);
        layout.setBookMode(false);
        QCOMPARE(layout.pageRect(3), single);
        QCOMPARE(layout.pageAt(QPointF(10, single.center().y())), 3);
    }
};

QTEST_GUILESS_MAIN(TestPageLayout)
#include "tst_pagelayout.moc"

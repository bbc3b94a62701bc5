// The outline as the engine hands it out: titles, nesting, the document's
// open/closed flags and destinations in page points.

#include "engine/engine.h"
#include "outlinefixture.h"

#include <QtTest>

using namespace qpdf::engine;

class TestOutline : public QObject
{
    Q_OBJECT

private:
    // Shared by every slot: hands the fixture's generated bytes to openMemory; callers judge
    // success by whether the returned pointer is non-null.
    static std::shared_ptr<Document> open(const QVector<QSizeF> &pages, const QVector<OutlineFixture::Entry> &outline)
    {
        OpenError error;
        return Document::openMemory(OutlineFixture::build(pages, outline), &error);
    }

private slots:
    void tree()
    {
        const auto doc = open(OutlineFixture::samplePages(), OutlineFixture::sampleOutline());
        QVERIFY(doc);
        const Outline outline = doc->outline();
        // Only top-level entries count here, and their titles come back in document order.
        QCOMPARE(outline.size(), 4);
        QStringList titles;
        for (const OutlineItem &item : outline)
            titles << item.title;
        QCOMPARE(titles, QStringList({"Introduction", "Chapter 1", "Chapter 2", "Appendix"}));
        // Chapter 1 carries two sections and Chapter 2 one, while Introduction has none.
        QCOMPARE(outline[1].children.size(), 2);
        QCOMPARE(outline[1].children[1].title, QStringLiteral("Section 1.2 (wide)"));
        QCOMPARE(outline[2].children.size(), 1);
        QVERIFY(outline[0].children.isEmpty());
        // Open and closed as the document says.
        QVERIFY(outline[1].open);
        QVERIFY(!outline[2].open);
    }

    // Each row names an entry by index path from the top level, then its expected page index and
    // point; NaN marks a coordinate the destination leaves open.
    void destinations_data()
    {
        QTest::addColumn<QVector<int>>("path");
        QTest::addColumn<int>("page");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("page top") << QVector<int>{0} << 0 << 0.0 << 0.0;
        QTest::newRow("exact point") << QVector<int>{1, 0} << 1 << 72.0 << 400.0;
        // Path {1, 1} is the second section under Chapter 1, the wide one.
        QTest::newRow("landscape page") << QVector<int>{1, 1} << 2 << 100.0 << 300.0;
        QTest::newRow("small page") << QVector<int>{2, 0} << 4 << 10.0 << 50.0;
        QTest::newRow("left open") << QVector<int>{2} << 3 << qQNaN() << 200.0;
        QTest::newRow("both open") << QVector<int>{3} << 5 << qQNaN() << qQNaN();
    }

    void destinations()
    {
        QFETCH(QVector<int>, path);
        QFETCH(int, page);
        QFETCH(double, x);
        QFETCH(double, y);
        const auto doc = open(OutlineFixture::samplePages(), OutlineFixture::sampleOutline());
        Outline level = doc->outline();
        OutlineItem item;
        // Descends one level per index, so after the loop item is the entry the path names; the
        // size check fails the row instead of indexing past the end.
        for (int i : path) {
            QVERIFY(i < level.size());
            item = level[i];
            level = item.children;
        }
        QCOMPARE(item.page, page);
        // NaN never equals itself, so openness is compared first, and values only when both are
        // numbers, within half a point.
        QCOMPARE(qIsNaN(item.point.x()), qIsNaN(x));
        QCOMPARE(qIsNaN(item.point.y()), qIsNaN(y));
        if (!qIsNaN(x))
            QVERIFY2(qAbs(item.point.x() - x) < 0.5, qPrintable(QString::number(item.point.x())));
        if (!qIsNaN(y))
            QVERIFY2(qAbs(item.point.y() - y) < 0.5, qPrintable(QString::number(item.point.y())));
    }

    void noOutline()
    {
        const auto doc = open(OutlineFixture::samplePages(), {});
        QVERIFY(doc);
        // With no outline the document still opens and yields an empty list.
        QVERIFY(doc->outline().isEmpty());
    }

    // A hostile nesting is cut to a bounded depth, keeping every entry.
    void deepNesting()
    {
        // With root as level 0, nest adds levels 1 through 199, giving 200 entries in one chain.
        const int depth = 200;
        OutlineFixture::Entry root{QStringLiteral("level 0"), 0, 0, 0, true, {}};
        std::function<void(OutlineFixture::Entry &, int)> nest = [&](OutlineFixture::Entry &e, int d) {
            if (d == depth)
                return;
            e.children = {OutlineFixture::Entry{QStringLiteral("level %1").arg(d), 0, 0, 0, true, {}}};
            nest(e.children[0], d + 1);
        };
        nest(root, 1);
        const auto doc = open({{612, 792}}, {root});
        int count = 0, maxDepth = 0;
        // The call for an empty children list still raises maxDepth, so maxDepth is one more than
        // the deepest entry's level.
        std::function<void(const Outline &, int)> walk = [&](const Outline &items, int d) {
            maxDepth = std::max(maxDepth, d);
            for (const OutlineItem &item : items) {
                ++count;
                walk(item.children, d + 1);
            }
        };
        walk(doc->outline(), 0);
        QCOMPARE(count, depth);
        // All 200 entries must survive, yet at most 33 levels of nesting may remain.
        QVERIFY(maxDepth <= 33);
    }
};

// Runs the slots without a GUI application.
QTEST_GUILESS_MAIN(TestOutline)
#include "tst_outline.moc"

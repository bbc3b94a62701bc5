// Printing to a PDF file: the chosen pages, each on its sheet, with ink,
// copied as they are (text stays text, copies and order honoured) or drawn
// without losses; cancelling; and a page that cannot be drawn or copied said
// as a failure.

#include "engine/engine.h"
#include "engine/text.h"
#include "fixtures.h"
#include "hostilepdf.h"
#include "outlinefixture.h"
#include "print/printjob.h"
#include "session/scheduler.h"
#include "session/session.h"

#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qpdf;

// One Session and the sample document opened in initTestCase serve most tests. Each print writes a
// file into m_dir, which the engine then reopens to check page count, text or ink.
class TestPrint : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    session::Session m_session;
    // Zero means no document; open() returns 0 on any failure, which the tests check.
    session::DocumentId m_document = 0;

    // Builds a printer that writes a PDF into the temporary directory; tests that compare file
    // sizes pass 300.
    std::unique_ptr<QPrinter> printerTo(const QString &name, int resolution = 100)
    {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(m_dir.filePath(name));
        printer->setResolution(resolution); // by default enough to see ink, quick to write
        return printer;
    }

    // The text of each page of a printed file, trimmed.
    static QStringList pageTexts(const QString &path)
    {
        engine::OpenError error;
        const auto doc = engine::Document::open(path, &error);
        QStringList texts;
        // If the file cannot be opened the list is empty. A page whose display list fails still
        // adds an empty string, so the list length equals the page count.
        for (int page = 0; doc && page < doc->pageCount(); ++page) {
            engine::RenderStatus status;
            engine::TextPage text;
            if (const auto list = doc->displayList(page, nullptr, &status))
                engine::extractText(*list, nullptr, &text);
            texts.append(text.text.simplified());
        }
        return texts;
    }

    session::DocumentId open(const QByteArray &pdf, const QString &name)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
            return 0;
        file.close();
        const session::DocumentId id = m_session.open(file.fileName());
        // The session answers asynchronously; the document counts as open only if an answer comes
        // within ten seconds.
        return m_session.waitForAnswer(id, 10000) ? id : 0;
    }

    // Share of dark pixels on each printed sheet.
    static QVector<double> ink(const QString &path)
    {
        engine::OpenError error;
        const auto doc = engine::Document::open(path, &error);
        QVector<double> shares;
        for (int page = 0; doc && page < doc->pageCount(); ++page) {
            engine::RenderStatus status;
            const auto list = doc->displayList(page, nullptr, &status);
            QImage image;
            const double scale = 0.5;
            // Renders the whole page, unrotated, at half scale.
            engine::render(*list, scale, 0, QRect(QPoint(), engine::deviceSize(list->pageSize(), scale, 0)),
                           nullptr, &image);
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 128;
            // Each share is dark pixels over all pixels; for example, 100 dark pixels on a 200 by
            // 100 image give 0.005.
            shares.append(double(dark) / (image.width() * image.height()));
        }
        return shares;
    }

    // A convenience overload that builds the printer from a file name at the default resolution.
    print::PrintStatus print(session::DocumentId document, const QString &name, int first, int last,
                             int *progressCalls = nullptr, int cancelAfter = -1, int *failed = nullptr,
                             bool copy = false)
    {
        return print(document, printerTo(name), first, last, progressCalls, cancelAfter, failed, copy);
    }

    // Runs the job to its end by waiting up to twenty seconds for finished; a timeout counts as
    // Failed. Each out-parameter is written only when it is non-null.
    print::PrintStatus print(session::DocumentId document, std::unique_ptr<QPrinter> printer, int first, int last,
                             int *progressCalls = nullptr, int cancelAfter = -1, int *failed = nullptr,
                             bool copy = false, bool *copied = nullptr)
    {
        print::PrintJob job(&m_session, document, std::move(printer), first, last);
        job.setCopyPages(copy);
        QSignalSpy progress(&job, &print::PrintJob::progress);
        QSignalSpy finished(&job, &print::PrintJob::finished);
        // Cancels once the count reported by progress reaches cancelAfter; for example, 2 cancels
        // a six-page print after its second reported step.
        if (cancelAfter >= 0)
            connect(&job, &print::PrintJob::progress, &job, [&](int done) {
                if (done >= cancelAfter)
                    job.cancel();
            });
        job.start();
        if (!finished.wait(20000))
            return print::PrintStatus::Failed;
        if (progressCalls)
            *progressCalls = progress.count();
        // Events still queued after finished are handled before the page counters are read.
        QCoreApplication::processEvents();
        if (failed)
            *failed = job.failedPages();
        if (copied)
            *copied = job.copiedPages();
        // The status is the first argument of the first finished emission.
        return finished.first().at(0).value<print::PrintStatus>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_document = open(OutlineFixture::build(OutlineFixture::samplePages(), {}), QStringLiteral("sample.pdf"));
        QVERIFY(m_document);
    }

    // Each range appears twice, once drawn and once copied; sheets is last − first + 1, so 1 to 3
    // gives 3.
    void ranges_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("sheets");
        QTest::addColumn<bool>("copy");
        for (bool copy : {false, true}) {
            const char *how = copy ? "copied" : "drawn";
            QTest::addRow("all, %s", how) << 0 << 5 << 6 << copy;
            QTest::addRow("middle, %s", how) << 1 << 3 << 3 << copy;
            QTest::addRow("one page, %s", how) << 4 << 4 << 1 << copy;
        }
    }

    void ranges()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, sheets);
        QFETCH(bool, copy);
        int calls = 0;
        QCOMPARE(print(m_document, QStringLiteral("range.pdf"), first, last, &calls, -1, nullptr, copy),
                 print::PrintStatus::Ok);
        // Drawn pages are told one by one; a copy is made at once.
        QCOMPARE(calls, copy ? 1 : sheets);
        const QVector<double> shares = ink(m_dir.filePath(QStringLiteral("range.pdf")));
        QCOMPARE(shares.size(), sheets);
        for (int i = 0; i < sheets; ++i)
            QVERIFY2(shares.at(i) > 0.0005, qPrintable(QString::number(i)));
    }

    // A print to a PDF file keeps the pages' text, and is a fraction of the
    // size of the same pages drawn (losslessly) at print resolution.
    void copiedPagesKeepTheirText()
    {
        const QString source = m_dir.filePath(QStringLiteral("text.pdf"));
        QVERIFY(Fixtures::writePdf(source, 4, QPageSize(QPageSize::A4),
                                   {QStringLiteral("First sheet"), QStringLiteral("Second sheet"),
                                    QStringLiteral("Third sheet"), QStringLiteral("Fourth")}));
        // As the engine reads them from the document itself.
        const QStringList texts = pageTexts(source);
        QCOMPARE(texts.size(), 4);
        QVERIFY2(texts.at(1).startsWith(QLatin1String("Second")), qPrintable(texts.at(1)));
        const session::DocumentId document = m_session.open(source);
        QVERIFY(m_session.waitForAnswer(document, 10000));

        bool copied = false;
        // Pages 0 to 2 are copied at 300 dpi, and copied confirms that the job really took the
        // copy path.
        QCOMPARE(print(document, printerTo(QStringLiteral("copied.pdf"), 300), 0, 2, nullptr, -1, nullptr, true,
                       &copied),
                 print::PrintStatus::Ok);
        QVERIFY(copied);
        // The copy keeps the source text of its three pages, in order.
        QCOMPARE(pageTexts(m_dir.filePath(QStringLiteral("copied.pdf"))), texts.mid(0, 3));
        int failed = -1;
        QCOMPARE(print(document, printerTo(QStringLiteral("drawn.pdf"), 300), 0, 2, nullptr, -1, &failed),
                 print::PrintStatus::Ok);
        const qint64 copiedSize = QFileInfo(m_dir.filePath(QStringLiteral("copied.pdf"))).size();
        const qint64 drawnSize = QFileInfo(m_dir.filePath(QStringLiteral("drawn.pdf"))).size();
        // The copy must be under a fifth of the drawn size; for example, 40,000 bytes against
        // 300,000 passes.
        QVERIFY2(copiedSize * 5 < drawnSize, qPrintable(QStringLiteral("%1 %2").arg(copiedSize).arg(drawnSize)));
        // Drawn sheets are images only, so each of the three yields an empty string.
        QCOMPARE(pageTexts(m_dir.filePath(QStringLiteral("drawn.pdf"))), QStringList({{}, {}, {}}));

        // Two copies, collated or not, and the last page first.
        struct Case
        {
            bool collate;
            QPrinter::PageOrder order;
            QList<int> sheets;
        };
        // With two copies of pages 0 and 1, collated gives 0,1,0,1, uncollated gives 0,0,1,1, and
        // collated with the last page first gives 1,0,1,0.
        const Case cases[] = {{true, QPrinter::FirstPageFirst, {0, 1, 0, 1}},
                              {false, QPrinter::FirstPageFirst, {0, 0, 1, 1}},
                              {true, QPrinter::LastPageFirst, {1, 0, 1, 0}}};
        for (const Case &c : cases) {
            // Each case writes the same file name, so every check reads only that case's output.
            auto printer = printerTo(QStringLiteral("copies.pdf"));
            printer->setCopyCount(2);
            printer->setCollateCopies(c.collate);
            printer->setPageOrder(c.order);
            QCOMPARE(print(document, std::move(printer), 0, 1, nullptr, -1, nullptr, true), print::PrintStatus::Ok);
            QStringList expected;
            for (int page : c.sheets)
                expected.append(texts.at(page));
            QCOMPARE(pageTexts(m_dir.filePath(QStringLiteral("copies.pdf"))), expected);
        }
        // This document was opened by this test, not in initTestCase, so it is closed here.
        m_session.close(document);
    }

    // A page that cannot be copied is drawn instead, and one that cannot be
    // drawn either is said.
    void pageThatCannotBeCopied()
    {
        const session::DocumentId deep = open(HostilePdf::resourceChain(1500), QStringLiteral("deep.pdf"));
        QVERIFY(deep);
        int failed = 0;
        // copied starts true and failed starts at 0, so the asserted values can only come from the
        // job.
        bool copied = true;
        QCOMPARE(print(deep, printerTo(QStringLiteral("deep-out.pdf")), 0, 0, nullptr, -1, &failed, true, &copied),
                 print::PrintStatus::Failed);
        QVERIFY(!copied);
        QCOMPARE(failed, 1);
    }

    void cancelledCopy()
    {
        print::PrintJob job(&m_session, m_document, printerTo(QStringLiteral("cancel-copy.pdf")), 0, 5);
        QSignalSpy finished(&job, &print::PrintJob::finished);
        job.start();
        // Cancels straight after start, before any page can be reported.
        job.cancel();
        QVERIFY(finished.wait(10000));
        // The extra wait checks that finished is not emitted a second time.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).value<print::PrintStatus>(), print::PrintStatus::Cancelled);
    }

    // A page list typed in the dialog: the span drawn, and the list the
    // print server picks from it.
    void pageList_data()
    {
        // "within" is the list renumbered from the first page of the span and is empty when the
        // span is one run. For example, "4-5, 8" spans indices 3 to 7, and inside that span pages
        // 4, 5 and 8 become "1-2,5".
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("named");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("within");
        QTest::newRow("from the start") << "1-3,7" << true << 0 << 6 << "1-3,7";
        QTest::newRow("from the middle") << "4-5, 8" << true << 3 << 7 << "1-2,5";
        QTest::newRow("one span") << "2-4" << true << 1 << 3 << "";
        QTest::newRow("adjacent spans") << "2-3,4-6" << true << 1 << 5 << "";
        QTest::newRow("one page") << "5" << true << 4 << 4 << "";
        // With ten pages, "9-20" is clipped to indices 8 and 9; "11-12" lies wholly beyond the end
        // and is refused.
        QTest::newRow("past the end") << "9-20" << true << 8 << 9 << "";
        QTest::newRow("only past the end") << "11-12" << false << 0 << 0 << "";
        QTest::newRow("not a list") << "a-b" << false << 0 << 0 << "";
        QTest::newRow("backwards") << "5-2" << false << 0 << 0 << "";
    }

    void pageList()
    {
        QFETCH(QString, list);
        QFETCH(bool, named);
        int first = 0, last = 0;
        // Seeded with a non-empty value, so rows that expect an empty result prove the function
        // cleared it.
        QString within = QStringLiteral("unchanged");
        QCOMPARE(print::spanOfPageList(list, 10, &first, &last, &within), named);
        if (!named)
            return;
        QTEST(first, "first");
        QTEST(last, "last");
        QTEST(within, "within");
    }

    void emptyRange()
    {
        // A range whose first page is after its last prints nothing and is reported as Failed.
        QCOMPARE(print(m_document, QStringLiteral("none.pdf"), 4, 2), print::PrintStatus::Failed);
    }

    void cancelled()
    {
        QCOMPARE(print(m_document, QStringLiteral("cancelled.pdf"), 0, 5, nullptr, 2), print::PrintStatus::Cancelled);
    }

    // A page that cannot be drawn (here: it takes too long) leaves its sheet
    // blank, and the print says it failed rather than that all went well.
    void pageThatCannotBeDrawn()
    {
        const session::DocumentId bomb = open(HostilePdf::drawingBomb(), QStringLiteral("bomb.pdf"));
        QVERIFY(bomb);
        // A short time limit makes the page run out of time quickly. It is set back to 4 before
        // the checks, so a failing QCOMPARE cannot leave the short limit in place for later tests.
        m_session.scheduler()->setTimeLimit(0.3);
        int failed = 0;
        const print::PrintStatus status = print(bomb, QStringLiteral("bomb-out.pdf"), 0, 0, nullptr, -1, &failed);
        m_session.scheduler()->setTimeLimit(4);
        QCOMPARE(status, print::PrintStatus::Failed);
        QCOMPARE(failed, 1);
    }
};

QTEST_MAIN(TestPrint)
#include "tst_print.moc"

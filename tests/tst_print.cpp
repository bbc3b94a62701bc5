// Printing to a PDF file: the chosen pages, each on its sheet, with ink.

#include "engine/engine.h"
#include "outlinefixture.h"
#include "print/pageprinter.h"

#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace qpdf;

class TestPrint : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<engine::Document> m_document;

    std::unique_ptr<QPrinter> printerTo(const QString &name)
    {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(m_dir.filePath(name));
        printer->setResolution(100); // enough to see ink, quick to write
        return printer;
    }

    static std::shared_ptr<engine::Document> open(const QString &path)
    {
        engine::OpenError error;
        return engine::Document::open(path, &error);
    }

    // Share of dark pixels on a printed sheet.
    static double ink(const std::shared_ptr<engine::Document> &doc, int page)
    {
        engine::RenderStatus status;
        const auto list = doc->displayList(page, nullptr, &status);
        QImage image;
        const double scale = 0.5;
        engine::render(*list, scale, 0, QRect(QPoint(), engine::deviceSize(list->pageSize(), scale, 0)), nullptr,
                       &image);
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        return double(dark) / (image.width() * image.height());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        engine::OpenError error;
        m_document = engine::Document::openMemory(OutlineFixture::build(OutlineFixture::samplePages(), {}), &error);
        QVERIFY(m_document);
    }

    void ranges_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("sheets");
        QTest::newRow("all") << 0 << 5 << 6;
        QTest::newRow("middle") << 1 << 3 << 3;
        QTest::newRow("one page") << 4 << 4 << 1;
        QTest::newRow("past the end") << 3 << 99 << 3;
    }

    void ranges()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, sheets);
        auto printer = printerTo(QStringLiteral("range.pdf"));
        int calls = 0;
        const print::PrintStatus status = print::printPages(m_document, printer.get(), first, last,
                                                            [&](int done, int total) {
                                                                ++calls;
                                                                return done <= total;
                                                            });
        QCOMPARE(status, print::PrintStatus::Ok);
        QCOMPARE(calls, sheets);
        printer.reset();
        const auto out = open(m_dir.filePath(QStringLiteral("range.pdf")));
        QVERIFY(out);
        QCOMPARE(out->pageCount(), sheets);
        for (int i = 0; i < sheets; ++i)
            QVERIFY2(ink(out, i) > 0.0005, qPrintable(QString::number(i)));
    }

    void emptyRange()
    {
        auto printer = printerTo(QStringLiteral("none.pdf"));
        QCOMPARE(print::printPages(m_document, printer.get(), 4, 2), print::PrintStatus::Failed);
    }

    void cancelled()
    {
        auto printer = printerTo(QStringLiteral("cancelled.pdf"));
        const print::PrintStatus status =
            print::printPages(m_document, printer.get(), 0, 5, [](int done, int) { return done < 2; });
        QCOMPARE(status, print::PrintStatus::Cancelled);
    }

    // The widget's way: on a thread of its own, reporting progress.
    void inBackground()
    {
        print::PrintJob job(m_document, printerTo(QStringLiteral("job.pdf")), 2, 4);
        QSignalSpy progress(&job, &print::PrintJob::progress);
        QSignalSpy finished(&job, &print::PrintJob::finished);
        job.start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).value<print::PrintStatus>(), print::PrintStatus::Ok);
        QCOMPARE(progress.count(), 3);
        QCOMPARE(progress.last().at(0).toInt(), 3);
        QCOMPARE(open(m_dir.filePath(QStringLiteral("job.pdf")))->pageCount(), 3);
    }
};

QTEST_MAIN(TestPrint)
#include "tst_print.moc"

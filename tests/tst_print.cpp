// Printing to a PDF file: the chosen pages, each on its sheet, with ink;
// cancelling; and a page that cannot be drawn said as a failure.

#include "engine/engine.h"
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

class TestPrint : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    session::Session m_session;
    session::DocumentId m_document = 0;

    std::unique_ptr<QPrinter> printerTo(const QString &name)
    {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(m_dir.filePath(name));
        printer->setResolution(100); // enough to see ink, quick to write
        return printer;
    }

    session::DocumentId open(const QByteArray &pdf, const QString &name)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
            return 0;
        file.close();
        const session::DocumentId id = m_session.open(file.fileName());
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
            engine::render(*list, scale, 0, QRect(QPoint(), engine::deviceSize(list->pageSize(), scale, 0)),
                           nullptr, &image);
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 128;
            shares.append(double(dark) / (image.width() * image.height()));
        }
        return shares;
    }

    print::PrintStatus print(session::DocumentId document, const QString &name, int first, int last,
                             int *progressCalls = nullptr, int cancelAfter = -1, int *failed = nullptr)
    {
        print::PrintJob job(&m_session, document, printerTo(name), first, last);
        QSignalSpy progress(&job, &print::PrintJob::progress);
        QSignalSpy finished(&job, &print::PrintJob::finished);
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
        QCoreApplication::processEvents();
        if (failed)
            *failed = job.failedPages();
        return finished.first().at(0).value<print::PrintStatus>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_document = open(OutlineFixture::build(OutlineFixture::samplePages(), {}), QStringLiteral("sample.pdf"));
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
    }

    void ranges()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, sheets);
        int calls = 0;
        QCOMPARE(print(m_document, QStringLiteral("range.pdf"), first, last, &calls), print::PrintStatus::Ok);
        QCOMPARE(calls, sheets);
        const QVector<double> shares = ink(m_dir.filePath(QStringLiteral("range.pdf")));
        QCOMPARE(shares.size(), sheets);
        for (int i = 0; i < sheets; ++i)
            QVERIFY2(shares.at(i) > 0.0005, qPrintable(QString::number(i)));
    }

    void emptyRange()
    {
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

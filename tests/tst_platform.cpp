// What the library takes from the operating system (qpdf/src/platform), on
// each system it is built for: the processor time of another thread, work
// at a thread's end, page-mapped memory and files that others may replace.

#include "platform/platform.h"
#include "platform/process.h"
#include "engine/engine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

using namespace qpdf;

Q_DECLARE_METATYPE(qpdf::platform::FileError)

class tst_Platform : public QObject
{
    Q_OBJECT

private slots:
    void threadClock_data();
    void threadClock();
    void atThreadExit();
    void pages();
    void heapBlockSize();
    void fileSharedWithOthers();
    void whyAFileDoesNotOpen_data();
    void whyAFileDoesNotOpen();
    void fileBeyond4GiB();
};

void tst_Platform::threadClock_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("working") << true;
    QTest::newRow("sleeping") << false;
}

// The watchdog reads a worker's processor time from its own thread: a
// worker that computes uses it, one that waits (for a lock, for the
// machine) does not.
void tst_Platform::threadClock()
{
    QFETCH(bool, busy);
    std::promise<long long> clock;
    std::promise<void> done, measured;
    std::thread worker([&] {
        const long long own = platform::threadClock();
        clock.set_value(own);
        if (busy) {
            volatile unsigned spin = 0;
            while (platform::threadClockSeconds(own) < 0.3)
                ++spin;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        done.set_value();
        measured.get_future().wait();
    });
    const long long id = clock.get_future().get();
    done.get_future().wait();
    const double seconds = id == -1 ? -1 : platform::threadClockSeconds(id);
    measured.set_value();
    worker.join();
    QVERIFY(id != -1);
    if (busy)
        QVERIFY2(seconds >= 0.3, qPrintable(QString::number(seconds)));
    else
        QVERIFY2(seconds >= 0 && seconds < 0.1, qPrintable(QString::number(seconds)));
}

// Per-thread resources are released on the thread's way out, last first,
// after its own code.
void tst_Platform::atThreadExit()
{
    std::vector<int> order;
    std::atomic<bool> codeDone{false};
    bool calledAfterCode = true;
    struct Call
    {
        std::vector<int> *order;
        std::atomic<bool> *codeDone;
        bool *afterCode;
        int number;
    };
    Call first{&order, &codeDone, &calledAfterCode, 1}, second{&order, &codeDone, &calledAfterCode, 2};
    const auto record = [](void *argument) {
        auto *call = static_cast<Call *>(argument);
        call->order->push_back(call->number);
        *call->afterCode = *call->afterCode && call->codeDone->load();
    };
    std::thread worker([&] {
        platform::atThreadExit(record, &first);
        platform::atThreadExit(record, &second);
        codeDone = true;
    });
    worker.join();
    QCOMPARE(order, (std::vector<int>{2, 1}));
    QVERIFY(calledAfterCode);
}

void tst_Platform::pages()
{
    const std::size_t page = platform::pageSize();
    QVERIFY(page >= 4096 && (page & (page - 1)) == 0);
    const std::size_t bytes = 3 * page;
    auto *memory = static_cast<unsigned char *>(platform::mapPages(bytes));
    QVERIFY(memory);
    QCOMPARE(reinterpret_cast<std::uintptr_t>(memory) % page, std::uintptr_t(0));
    const std::vector<unsigned char> zeros(bytes, 0);
    QVERIFY(std::memcmp(memory, zeros.data(), bytes) == 0);
    std::memset(memory, 0xab, bytes);
    QCOMPARE(memory[bytes - 1], static_cast<unsigned char>(0xab));
    platform::unmapPages(memory, bytes);
}

// The engine's memory accounting adds a block's size when it is allocated
// and takes the same off when it is freed.
void tst_Platform::heapBlockSize()
{
    void *block = std::malloc(1000);
    QVERIFY(block);
    const std::size_t size = platform::heapBlockSize(block);
    QVERIFY(size >= 1000);
    QCOMPARE(platform::heapBlockSize(block), size);
    block = std::realloc(block, 100000);
    QVERIFY(platform::heapBlockSize(block) >= 100000);
    std::free(block);
}

// A document on screen does not stop an editor or a compiler from deleting
// the file and saving a new one in its place, and what is open reads on.
void tst_Platform::fileSharedWithOthers()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("shown ünïcødé Ελληνικά.pdf"));
    QFile writer(name);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QCOMPARE(writer.write("first version"), qint64(13));
    writer.close();

    platform::FileError error;
    platform::UniqueHandle file = platform::openForReading(name, &error);
    QVERIFY(file.isValid());
    QVERIFY(QFile::remove(name));
    char text[32] = {};
    QCOMPARE(platform::readAt(file.get(), 6, text, sizeof text), 7LL);
    QCOMPARE(QByteArray(text), QByteArray("version"));
    QCOMPARE(platform::fileSize(file.get()), 13LL);
    // Copies (one per engine worker) read at their own offsets.
    platform::UniqueHandle copy = file.duplicate();
    QVERIFY(copy.isValid());
    QCOMPARE(platform::readAt(copy.get(), 0, text, 5), 5LL);
    QCOMPARE(QByteArray(text, 5), QByteArray("first"));
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QCOMPARE(writer.write("second"), qint64(6));
    writer.close();

    QVERIFY(!platform::openForReading(dir.filePath(QStringLiteral("missing.pdf")), &error).isValid());
    QCOMPARE(error, platform::FileError::NotFound);
    QVERIFY(!platform::openForReading(dir.path(), &error).isValid());
    QCOMPARE(error, platform::FileError::NotAFile);
}

// Each reason the system gives is told as itself; a name longer than the
// system allows said "permission denied".
void tst_Platform::whyAFileDoesNotOpen_data()
{
    QTest::addColumn<QString>("name"); // under a folder holding "file"
    QTest::addColumn<platform::FileError>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.pdf" << platform::FileError::NotFound << "not found";
    QTest::newRow("a file as a folder") << "file/inside.pdf" << platform::FileError::NotFound << "not found";
    QTest::newRow("folder") << "." << platform::FileError::NotAFile << "not a file";
#ifdef Q_OS_UNIX // Windows answers a name part that long as an invalid name
    QTest::newRow("name too long") << QString(300, 'n') + ".pdf" << platform::FileError::NameTooLong
                                   << "name too long";
    QTest::newRow("path too long") << QString("a/").repeated(3000) + "x.pdf" << platform::FileError::NameTooLong
                                   << "name too long";
    QTest::newRow("link loop") << "loop" << platform::FileError::Loop << "too many levels of symbolic links";
#endif
}

void tst_Platform::whyAFileDoesNotOpen()
{
    QFETCH(QString, name);
    QFETCH(platform::FileError, error);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
#ifdef Q_OS_UNIX
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("loop")), dir.filePath(QStringLiteral("loop"))));
#endif
    platform::FileError got = platform::FileError::None;
    QVERIFY(!platform::openForReading(dir.filePath(name), &got).isValid());
    QCOMPARE(got, error);
    QCOMPARE(engine::describe(engine::openErrorOf(got)), reason);
}

// Offsets past 32 bits.
void tst_Platform::fileBeyond4GiB()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("large.pdf"));
    const std::int64_t end = (std::int64_t(5) << 30) + 3;
    QFile writer(name);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    if (!writer.resize(end - 3) || !writer.seek(end - 3) || writer.write("EOF") != 3)
        QSKIP("the file system holds no sparse 5 GiB file here");
    writer.close();

    platform::FileError error;
    platform::UniqueHandle file = platform::openForReading(name, &error);
    QVERIFY(file.isValid());
    QCOMPARE(platform::fileSize(file.get()), end);
    char text[4] = {};
    QCOMPARE(platform::readAt(file.get(), end - 3, text, 3), 3LL);
    QCOMPARE(QByteArray(text), QByteArray("EOF"));
    QCOMPARE(platform::readAt(file.get(), end, text, 3), 0LL);
}

QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_platform.moc"

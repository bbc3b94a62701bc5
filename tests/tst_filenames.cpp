// File names as the command line gives them: bytes in the locale's encoding,
// which a name written in another encoding does not follow, and symbolic
// links that go nowhere or round in a circle.

#include "fixtures.h"
#include "hostilepdf.h"

#include "view/page/pageview.h"

#include <QTextCodec>
#include <QtTest>

#include <qpdfwidget.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class tst_FileNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void open_data();
    void open();
    void reloadByBytes();
    void cleanupTestCase();

private:
    // The name in the test folder, as the command line would have it.
    QByteArray raw(const QByteArray &name) const { return QFile::encodeName(m_dir.path()) + '/' + name; }
    bool write(const QByteArray &name, const QByteArray &bytes) const;

    QTemporaryDir m_dir;
    QByteArray m_pdf;
};

bool tst_FileNames::write(const QByteArray &name, const QByteArray &bytes) const
{
    const int fd = ::open(raw(name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

void tst_FileNames::initTestCase()
{
    // The usual desktop: names are read as UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QVERIFY(m_dir.isValid());
    m_pdf = HostilePdf::onePage("[0 0 200 200]");
    QVERIFY(write("caf\xe9.pdf", m_pdf));                    // Latin-1
    QVERIFY(write("caf\xc3\xa9.pdf", m_pdf));                // UTF-8
    QVERIFY(::mkdir(raw("d\xe9j\xe0").constData(), 0755) == 0);
    QVERIFY(write("d\xe9j\xe0/r\xe9sum\xe9.pdf", m_pdf));
    QVERIFY(write("twin\xe9.pdf", m_pdf));
    QVERIFY(write("twin\xe8.pdf", m_pdf));
    QVERIFY(::symlink(raw("caf\xe9.pdf").constData(), raw("link.pdf").constData()) == 0);
    QVERIFY(::symlink(raw("loop-b.pdf").constData(), raw("loop-a.pdf").constData()) == 0);
    QVERIFY(::symlink(raw("loop-a.pdf").constData(), raw("loop-b.pdf").constData()) == 0);
    QVERIFY(::symlink(raw("gone.pdf").constData(), raw("dangling.pdf").constData()) == 0);
}

void tst_FileNames::open_data()
{
    QTest::addColumn<QByteArray>("name"); // bytes, as on the command line
    QTest::addColumn<QString>("message"); // empty: it opens
    QTest::newRow("UTF-8 name") << QByteArray("caf\xc3\xa9.pdf") << QString();
    QTest::newRow("Latin-1 name") << QByteArray("caf\xe9.pdf") << QString();
    QTest::newRow("Latin-1 folder and name") << QByteArray("d\xe9j\xe0/r\xe9sum\xe9.pdf") << QString();
    QTest::newRow("link to a Latin-1 name") << QByteArray("link.pdf") << QString();
    // Two names that read the same: neither is guessed.
    QTest::newRow("two names read alike") << QByteArray("twin\xe9.pdf") << "not found";
    QTest::newRow("missing Latin-1 name") << QByteArray("absent\xe9.pdf") << "not found";
    QTest::newRow("symbolic link loop") << QByteArray("loop-a.pdf") << "too many levels of symbolic links";
    QTest::newRow("dangling symbolic link") << QByteArray("dangling.pdf") << "not found";
}

void tst_FileNames::open()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, message);
    const QString path = QString::fromLocal8Bit(raw(name));
    QPdfWidget widget;
    QCOMPARE(widget.loadFile(path), message.isEmpty());
    auto *view = widget.findChild<qpdf::view::PageView *>();
    if (message.isEmpty()) {
        QCOMPARE(widget.pageCount(), 1);
        QVERIFY(view->message().isEmpty());
    } else {
        QCOMPARE(view->message(), QString("Cannot open %1: %2").arg(QFileInfo(path).fileName(), message));
    }
}

// A file with such a name is followed when it is replaced.
void tst_FileNames::reloadByBytes()
{
    QPdfWidget widget;
    widget.resize(300, 300);
    widget.show();
    QVERIFY(widget.loadFile(QString::fromLocal8Bit(raw("caf\xe9.pdf"))));
    QSignalSpy reloaded(&widget, &QPdfWidget::documentReloaded);
    QVERIFY(write("next.pdf", HostilePdf::pageTree("3 0 R 4 0 R", 2)));
    QCOMPARE(std::rename(raw("next.pdf").constData(), raw("caf\xe9.pdf").constData()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 10000);
    QCOMPARE(widget.pageCount(), 2);
}

// The folder's own removal reads names as text, and so misses these.
void tst_FileNames::cleanupTestCase()
{
    for (const char *name : {"caf\xe9.pdf", "d\xe9j\xe0/r\xe9sum\xe9.pdf", "twin\xe9.pdf", "twin\xe8.pdf"})
        ::unlink(raw(name).constData());
    ::rmdir(raw("d\xe9j\xe0").constData());
}

QTEST_MAIN(tst_FileNames)
#include "tst_filenames.moc"

// The real program, started as a process.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "fixtures.h"

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noArgument();
    void keepsRunning_data();
    void keepsRunning();

private:
    // No display and no platform chosen: the program can only create its
    // application object when a toolkit option on its command line says how.
    QProcessEnvironment environment(const QString &platform) const;

    QTemporaryDir m_dir;
    // The program's temporary folder: nothing may appear in it.
    QTemporaryDir m_temp;
};

void TestApp::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_temp.isValid());
    QVERIFY(QFileInfo(QStringLiteral(TESK_VIEWER_BINARY)).isExecutable());
    QVERIFY(Fixtures::writePdf(m_dir.filePath(QStringLiteral("doc.pdf")), 3));
    QVERIFY(Fixtures::writeFile(m_dir.filePath(QStringLiteral("notes.pdf")), "not a document\n"));
}

QProcessEnvironment TestApp::environment(const QString &platform) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // As under su, cron or a bare container: no runtime folder and no
    // session bus. The toolkit would complain and make a folder of its own
    // in the temporary folder.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("TMPDIR"), m_temp.path());
    return env;
}

// Without an argument the program returns at once: had it built an
// application object, it would have failed loudly for want of a display.
void TestApp::noArgument()
{
    QProcess process;
    process.setProcessEnvironment(environment(QString()));
    process.start(QStringLiteral(TESK_VIEWER_BINARY), QStringList());
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

void TestApp::keepsRunning_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("arguments");

    const QString doc = m_dir.filePath(QStringLiteral("doc.pdf"));
    const QStringList offscreen = {QStringLiteral("-platform"), QStringLiteral("offscreen")};
    QTest::newRow("toolkit option before the path") << QString() << offscreen + QStringList{doc};
    QTest::newRow("toolkit option after the path") << QString() << QStringList{doc} + offscreen;
    QTest::newRow("toolkit option and no path") << QString() << offscreen;
    QTest::newRow("further arguments after the path")
        << QStringLiteral("offscreen") << QStringList{doc, QStringLiteral("--page"), QStringLiteral("other.pdf")};
    QTest::newRow("missing file") << QStringLiteral("offscreen") << QStringList{m_dir.filePath(QStringLiteral("missing.pdf"))};
    QTest::newRow("not a PDF") << QStringLiteral("offscreen") << QStringList{m_dir.filePath(QStringLiteral("notes.pdf"))};
}

// The window opens and the program runs its event loop, silently, whatever
// the document; it is killed here because an offscreen window cannot be
// closed from outside (the end-to-end test closes a real one).
void TestApp::keepsRunning()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);

    QProcess process;
    process.setProcessEnvironment(environment(platform));
    process.start(QStringLiteral(TESK_VIEWER_BINARY), arguments);
    QVERIFY(process.waitForStarted());
    QVERIFY2(!process.waitForFinished(2000), qPrintable(QStringLiteral("exited with %1").arg(process.exitCode())));
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    // The offscreen platform says this itself when a window gets a minimum
    // size; on a real display (see the end-to-end test) nothing is printed.
    QByteArray errors = process.readAllStandardError();
    errors.replace("\r\n", "\n"); // Windows
    errors.replace("This plugin does not support propagateSizeHints()\n", "");
    QCOMPARE(errors, QByteArray());
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"

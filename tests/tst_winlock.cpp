// The lockdown of the engine helpers on Windows: what a helper reads back of
// its own process, step by step; what the widget's diagnostics say of it;
// and what a helper made the same way meets when it tries to read a file,
// start a program, make executable memory or connect a socket.
//
// Wine applies none of the steps and shows none: under wine each is skipped
// with the reason, and the attempts wine lets through are said. The helper
// must still start, report by the rules the widget holds it to, be named
// step by step in the diagnostics, draw documents and compute. On Windows
// every step must be on and every attempt refused.

#include "fixtures.h"

#include "platform/process.h"
#include "platform/sandbox.h"
#include "session/answercheck.h"
#include "session/earlyhelpers.h"
#include "session/protocol.h"
#include "tuning.h"

#include <QTemporaryDir>
#include <QtTest>

#include <qpdfwidget.h>

#include <windows.h>

#include <map>

using namespace qpdf;
using platform::SandboxFlag;

namespace {

// Starting a process under wine on a loaded machine takes seconds.
constexpr int kWaitMs = 60000;

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The first frame of a helper started with start(), checked as the widget
// checks it.
bool readReady(platform::HelperProcess &process, session::protocol::Ready *ready)
{
    QByteArray frame;
    std::vector<platform::UniqueHandle> handles;
    return process.channel().receive(&frame, &handles, kWaitMs, kWaitMs) == platform::Channel::Status::Ok
        && handles.empty() && session::protocol::decode(frame, ready) && session::checkReady(*ready);
}

} // namespace

class tst_WinLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void helperReadsBackEachStep_data();
    void helperReadsBackEachStep();
    void diagnosticsNameEveryStep();
    void lockedDownHelperIsRefused_data();
    void lockedDownHelperIsRefused();

private:
    session::protocol::Ready m_helper; // the real helper's report
    QString m_probeReport;              // what the probe's attempts came to
    session::protocol::Ready m_probe;
    QTemporaryDir m_dir;
};

void tst_WinLock::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const session::StartedHelper helper = session::startHelper(QStringLiteral(TESK_HELPER_PROGRAM), 1);
    QVERIFY2(helper.process, "the helper did not start");
    QVERIFY2(readReady(*helper.process, &m_helper), "the helper's report was missing or not believed");
    QString error;
    const std::unique_ptr<platform::HelperProcess> probe =
        platform::HelperProcess::start(QStringLiteral(TESK_HELPER_PROBE), &error);
    QVERIFY2(probe, qPrintable(error));
    QVERIFY2(readReady(*probe, &m_probe), "the probe's report was missing or not believed");
    qInfo("helper: sandbox %#x of steps %#x; notes: %s", m_helper.sandbox, m_helper.steps,
          qPrintable(m_helper.notes));
    qInfo("probe: %s", qPrintable(m_probe.notes));
}

// Each step the widget takes: on Windows each must be on. Wine can show
// none of them: each is skipped there with the reason.
void tst_WinLock::helperReadsBackEachStep_data()
{
    QTest::addColumn<quint32>("step");
    QTest::addColumn<QString>("wineLacks"); // why wine cannot show it
    // What wine 8 does, as seen here: it makes the restricted token asked
    // for without restricting anything, and starts the process with its own
    // token whatever token it is given; it answers every query of a job's
    // limits with none; it takes mitigation policies and reports none.
    const QString token = QStringLiteral("wine starts a process with its own token, not the one it is given");
    const QString job = QStringLiteral("wine reads back no limits of a job");
    const QString mitigations = QStringLiteral("wine takes mitigation policies and reports none");
    QTest::newRow("restricted token") << quint32(platform::RestrictedToken) << token;
    QTest::newRow("no privileges") << quint32(platform::PrivilegesDropped) << token;
    QTest::newRow("low integrity") << quint32(platform::LowIntegrity) << token;
    QTest::newRow("job limits") << quint32(platform::JobLimits) << job;
    QTest::newRow("desktop restrictions") << quint32(platform::UiRestrictions) << job;
    QTest::newRow("no child processes") << quint32(platform::NoChildProcesses) << mitigations;
    QTest::newRow("no dynamic code") << quint32(platform::NoDynamicCode) << mitigations;
    QTest::newRow("strict handle checks") << quint32(platform::StrictHandleChecks) << mitigations;
    QTest::newRow("no extension points") << quint32(platform::NoExtensionPoints) << mitigations;
    QTest::newRow("image load policy") << quint32(platform::ImageLoadPolicy) << mitigations;
    QTest::newRow("system fonts only") << quint32(platform::SystemFontsOnly) << mitigations;
}

void tst_WinLock::helperReadsBackEachStep()
{
    QFETCH(quint32, step);
    QFETCH(QString, wineLacks);
    QVERIFY(m_helper.steps & step);
    if (m_helper.sandbox & step)
        return;
    if (underWine())
        QSKIP(qPrintable(wineLacks));
    QFAIL(qPrintable(QStringLiteral("off; the helper says: %1").arg(m_helper.notes)));
}

// The diagnostics of a widget with a document on screen name each step, on
// or missing: a helper never runs less locked down than it says.
void tst_WinLock::diagnosticsNameEveryStep()
{
    const QString file = m_dir.filePath(QStringLiteral("pages.pdf"));
    QVERIFY(Fixtures::writePdf(file, 3));
    QPdfWidget widget;
    QVERIFY(widget.loadFile(file));
    widget.show();
    QCOMPARE(widget.pageCount(), 3);
    QString diagnostics;
    QTRY_VERIFY_WITH_TIMEOUT((diagnostics = widget.diagnostics().join(QLatin1Char('\n')))
                                 .contains(QStringLiteral("helpers locked down:")),
                             kWaitMs);
    const QString line = diagnostics.section(QStringLiteral("helpers locked down:"), 1).section(QLatin1Char('\n'), 0, 0);
    for (const char *name : {"restricted token", "no privileges", "low integrity", "job limits", "desktop restrictions",
                             "no child processes", "no dynamic code", "strict handle checks", "no extension points",
                             "no remote or low-label images", "system fonts only"})
        QVERIFY2(line.contains(QLatin1String(name)), qPrintable(QStringLiteral("%1 not named in: %2").arg(name, line)));
    QCOMPARE(line.contains(QStringLiteral("missing:")), m_helper.sandbox != m_helper.steps);
}

// What the probe's attempts came to. Refused on Windows by the step named;
// under wine, what wine let through is said and skipped. Computing must
// work everywhere.
void tst_WinLock::lockedDownHelperIsRefused_data()
{
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("by");
    QTest::newRow("read a file") << "open" << true << "the restricted token";
    QTest::newRow("start a program") << "process" << true << "the job and the child process policy";
    QTest::newRow("make executable memory") << "exec-memory" << true << "the dynamic code policy";
    QTest::newRow("connect a socket") << "socket" << true << "the restricted token";
    QTest::newRow("compute, as a helper does") << "compute" << false << "";
}

void tst_WinLock::lockedDownHelperIsRefused()
{
    QFETCH(QString, attempt);
    QFETCH(bool, refused);
    QFETCH(QString, by);
    std::map<QString, QString> outcomes;
    for (const QString &part : m_probe.notes.split(QStringLiteral("; ")))
        outcomes[part.section(QLatin1Char('='), 0, 0)] = part.section(QLatin1Char('='), 1);
    QVERIFY2(outcomes.count(attempt), qPrintable(m_probe.notes));
    const QString outcome = outcomes[attempt];
    if (!refused) {
        QCOMPARE(outcome, QStringLiteral("done"));
        return;
    }
    if (outcome.startsWith(QStringLiteral("refused")))
        return;
    QCOMPARE(outcome, QStringLiteral("done"));
    if (underWine())
        QSKIP(qPrintable(QStringLiteral("wine let it through (%1 does not hold there)").arg(by)));
    QFAIL(qPrintable(QStringLiteral("not refused; %1 should have").arg(by)));
}

QTEST_MAIN(tst_WinLock)
#include "tst_winlock.moc"

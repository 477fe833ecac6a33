// Starting the local share service when nothing answers at its address, and
// leaving it alone when something does (a systemd user socket, an earlier
// start). Every address is on 127.0.0.1 at a port the system picked.

#include "ServiceStarter.h"
#include "Unit1.h"

#include "SharePage.h"
#include "WindowTests.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A port that listens for as long as this lives, as systemd's socket would.
class ListeningPort : public KurzoTest::HeldPort {
public:
    // Holds a listening port for its whole lifetime, which EnsureRunning must take as a service
    // that already answers.
    ListeningPort() : HeldPort(Mode::Listening) {}
};

bool Gone(qint64 Pid)
{
    // kill with signal 0 only checks whether the pid can be signalled; a nonzero return means the
    // service has ended.
    return ::kill(pid_t(Pid), 0) != 0;
}

} // namespace

// Each case gives EnsureRunning, or the window's StartLocalService, a plan on a loopback port and
// checks the outcome, the pid, and what Describe or the status bar says.
class ServiceStarterTest : public QObject {
    Q_OBJECT

private slots:
    void leavesAnAnsweringServiceAlone()
    {
        const ListeningPort systemd;
        ServiceStarter::Plan plan;
        plan.port = systemd.port();
        plan.program = QStringLiteral("/nonexistent/kurzo-share");  // starting it would fail
        const ServiceStarter::Result result = ServiceStarter::EnsureRunning(plan);
        QCOMPARE(result.outcome, ServiceStarter::Outcome::AlreadyAnswering);
        // No pid is reported when the service was found rather than started, and Describe has
        // nothing to say about it.
        QCOMPARE(result.pid, qint64(0));
        QVERIFY(ServiceStarter::Describe(result).isEmpty());
    }

    void startsTheServiceWhenNothingAnswers()
    {
#ifndef KURZO_SHARE_PROGRAM
        QSKIP("kurzo-share is not built");
#else
        // The data folder under the temporary directory is not made here, so the start has to
        // create it for the log, the pid file and the store.
        QTemporaryDir dir;
        ServiceStarter::Plan plan;
        plan.port = KurzoTest::FreePort();
        plan.program = QStringLiteral(KURZO_SHARE_PROGRAM);
        plan.arguments = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(plan.port),
                          QStringLiteral("--db"), dir.filePath(QStringLiteral("data/links.sqlite3"))};
        plan.logFile = dir.filePath(QStringLiteral("data/kurzo-share.log"));
        plan.pidFile = dir.filePath(QStringLiteral("data/kurzo-share.pid"));
        plan.wait = 20s;
        const ServiceStarter::Result result = ServiceStarter::EnsureRunning(plan);
        QCOMPARE(result.outcome, ServiceStarter::Outcome::Started);
        QVERIFY(result.pid > 0);
        // plan.host is not set here, so this checks the Plan's default host.
        QVERIFY(ServiceStarter::Answers(plan.host, plan.port, 1s));
        QFile pid(plan.pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        // The pid file holds the same pid that the result reports.
        QCOMPARE(pid.readAll().trimmed().toLongLong(), result.pid);

        // A second window finds it answering and starts nothing.
        const ServiceStarter::Result second = ServiceStarter::EnsureRunning(plan);
        QCOMPARE(second.outcome, ServiceStarter::Outcome::AlreadyAnswering);

        // The port takes connections from the moment it is bound, a little
        // before the service says so; its word must reach the log.
        const auto logSays = [&plan](const char *Text) {
            QFile log(plan.logFile);
            return log.open(QIODevice::ReadOnly) && log.readAll().contains(Text);
        };
        // This check is retried for up to ten seconds because the port answers before the service
        // writes its start line.
        QTRY_VERIFY2_WITH_TIMEOUT(logSays("listening"), "the service's output goes to its log", 10000);
        QCOMPARE(::kill(pid_t(result.pid), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Gone(result.pid), 10000);
        // This check runs only once, because the process is already gone and its log is complete.
        QVERIFY2(logSays("stopping on SIGTERM"), "the service's stop goes to its log");
#endif
    }

    // A missing file fails to start at all, while /bin/true starts but exits without ever
    // listening.
    void failuresAreBoundedAndSaid_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("outcome");
        QTest::newRow("missing program") << "/nonexistent/kurzo-share" << int(ServiceStarter::Outcome::StartFailed);
        QTest::newRow("never listens") << "/bin/true" << int(ServiceStarter::Outcome::NoAnswer);
    }

    void failuresAreBoundedAndSaid()
    {
        QFETCH(QString, program);
        QFETCH(int, outcome);
        const RefusingPort closed;
        ServiceStarter::Plan plan;
        plan.port = closed.port();
        plan.program = program;
        // A short wait keeps the NoAnswer row quick, and the ten-second limit below checks that
        // EnsureRunning gives up instead of hanging.
        plan.wait = 300ms;
        const auto start = std::chrono::steady_clock::now();
        const ServiceStarter::Result result = ServiceStarter::EnsureRunning(plan);
        QCOMPARE(int(result.outcome), outcome);
        QVERIFY(std::chrono::steady_clock::now() - start < 10s);
        QVERIFY(!ServiceStarter::Describe(result).isEmpty());
    }

    void windowSaysWhenTheServiceCannotStart()
    {
        const RefusingPort closed;
        TForm1 window(SettingsFor(closed.host()));
        ServiceStarter::Plan plan;
        plan.port = closed.port();
        plan.program = QStringLiteral("/nonexistent/kurzo-share");
        QSignalSpy checked(&window, &TForm1::LocalServiceChecked);
        window.StartLocalService(plan);
        QVERIFY(window.Edit_Url->isEnabled());  // the check runs off the window's thread
        QTRY_VERIFY_WITH_TIMEOUT(checked.count() == 1, 10000);
        QVERIFY2(window.StatusPanelText(0).contains(QStringLiteral("无法启动")),
                 qPrintable(window.StatusPanelText(0)));

        // A second window whose plan points at a listening port gets AlreadyAnswering and leaves
        // its status bar empty.
        const ListeningPort systemd;
        TForm1 quiet(SettingsFor(closed.host()));
        plan.port = systemd.port();
        QSignalSpy quietChecked(&quiet, &TForm1::LocalServiceChecked);
        quiet.StartLocalService(plan);
        QTRY_VERIFY_WITH_TIMEOUT(quietChecked.count() == 1, 10000);
        QCOMPARE(quietChecked[0][0].value<ServiceStarter::Outcome>(), ServiceStarter::Outcome::AlreadyAnswering);
        QCOMPARE(quiet.StatusPanelText(0), QString());
    }

    // A 60-second wait on a port that never answers is still running when the window is destroyed;
    // destruction must finish within five seconds, so it cannot sit out the wait.
    void closingDuringTheWaitDoesNotHang()
    {
        const RefusingPort closed;
        auto window = std::make_unique<TForm1>(SettingsFor(closed.host()));
        ServiceStarter::Plan plan;
        plan.port = closed.port();
        plan.program = QStringLiteral("/bin/true");
        plan.wait = 60s;
        window->StartLocalService(plan);
        QTest::qWait(200);
        const auto start = std::chrono::steady_clock::now();
        window.reset();
        QVERIFY(std::chrono::steady_clock::now() - start < 5s);
    }
};

int RunServiceStarterTest(QApplication &, int argc, char *argv[])
{
    ServiceStarterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ServiceStarterTest.moc"

// The built-in service as the window looks after it: started again on the
// next press after it stopped, the reason and what to do when it cannot be,
// owner-only files, and never another user's service on the same port.

#include "ListenerOwner.h"
#include "MessageBoxes.h"
#include "ServiceStarter.h"
#include "Unit1.h"

#include "Ports.h"
#include "SharePage.h"
#include "WindowTests.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The user id the child process switches to; anotherUsersServiceIsNeverUsed expects ServiceStarter
// to report this same id as the owner of the port.
constexpr uid_t Nobody = 65534;

// A socket listening on a loopback port that belongs to another user: a
// child process that gives up root for Nobody first. Only root can make one.
class OtherUsersListener {
public:
    // Leaves port at 0 when the test is not run as root, or when the pipe, the fork or the child's
    // socket setup fails, so callers must check port before using it. The child reports its port,
    // or 0, through the pipe and then sleeps until the destructor kills it.
    OtherUsersListener()
    {
        int channel[2];
        if (::geteuid() != 0 || ::pipe(channel) != 0)
            return;
        // The forked child holds the listening socket for as long as this object lives; the parent
        // only learns its port number.
        child = ::fork();
        if (child == 0) {
            // Only system calls from here: the parent has threads.
            ::close(channel[0]);
            int bound = 0;
            // A socket belongs to the user who made it: made after setuid.
            const int fd = ::setuid(Nobody) == 0 ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
            // The zeroed address has port 0, so the kernel picks a free loopback port; getsockname
            // then reads back which one it chose.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (fd >= 0 &&
                ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                ::listen(fd, 16) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
                bound = ntohs(address.sin_port);
            // The parent blocks in read until this write arrives, so the child writes even when
            // setup failed, and 0 tells the parent nothing listens. A short write ends the child
            // at once.
            if (::write(channel[1], &bound, sizeof bound) != sizeof bound)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(channel[1]);
        // A failed fork or a short read leaves port 0. On a failed fork child is -1, so the
        // destructor sends no signal.
        if (child < 0 || ::read(channel[0], &port, sizeof port) != sizeof port)
            port = 0;
        ::close(channel[0]);
    }
    // SIGKILL ends the child's pause, and waitpid reaps it, so no zombie is left behind and the
    // socket closes with the process.
    ~OtherUsersListener()
    {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    // Copying is refused because two copies would both kill and reap the same child.
    OtherUsersListener(const OtherUsersListener &) = delete;
    OtherUsersListener &operator=(const OtherUsersListener &) = delete;

    // The loopback port the child listens on, or 0 when no listener could be made.
    int port = 0;

private:
    pid_t child = -1;
};

// Reads a pid file as a decimal number after trimming whitespace. A missing or unreadable file, or
// text that is not a number, gives 0, which the tests treat as no pid.
qint64 PidIn(const QString &File)
{
    QFile pid(File);
    return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
}

// Signal 0 sends nothing and only reports whether the pid can still be signalled; a nonzero return
// is taken to mean the process has ended.
bool Gone(qint64 Pid)
{
    return ::kill(pid_t(Pid), 0) != 0;
}

// Masks the file's permissions down to the group and other bits, so an empty result means only the
// owner has any access.
QFileDevice::Permissions OthersMay(const QString &Path)
{
    return QFile::permissions(Path) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                       QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

} // namespace

// The message sink set for the whole case collects every message box text in boxes instead of
// showing it, and the recovery case expects none to be raised.
class ServiceRecoveryTest : public QObject {
    Q_OBJECT

private:
    QStringList boxes;
    // The sink that was in place before initTestCase, put back by cleanupTestCase.
    MessageSink previousSink;

#ifdef KURZO_SHARE_PROGRAM
    // The built-in plan's shape, in Folder, on a port the system picked.
    static ServiceStarter::Plan planIn(const QString &Folder)
    {
        // Every file path lies under Folder, so the permission checks and the broken-store case
        // see only what this plan makes. wait gives the service 20 seconds to start answering.
        ServiceStarter::Plan plan;
        // The listen argument and the window's host in each case are both built from this one
        // port.
        plan.port = KurzoTest::FreePort();
        plan.program = QStringLiteral(KURZO_SHARE_PROGRAM);
        plan.arguments = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(plan.port),
                          QStringLiteral("--db"), Folder + QStringLiteral("/links.sqlite3"),
                          QStringLiteral("--app-key"), QStringLiteral("0123456789abcdef0123456789abcdef"),
                          QStringLiteral("--anti-forgery"), QStringLiteral("4321"),
                          QStringLiteral("--log"), Folder + QStringLiteral("/requests.log")};
        plan.logFile = Folder + QStringLiteral("/kurzo-share.log");
        plan.pidFile = Folder + QStringLiteral("/kurzo-share.pid");
        plan.privateFolder = Folder;
        // The store and the service log are the files the recovery case later expects to be
        // owner-only.
        plan.privateFiles = {Folder + QStringLiteral("/links.sqlite3"), plan.logFile};
        plan.wait = 20s;
        return plan;
    }
#endif

    // Types the link and presses the shorten button, then waits up to a minute for
    // ShortLinkCommandEnded. The spy is made before the click so that a quick signal is not
    // missed.
    static void shorten(TForm1 &Window, const QString &LongLink)
    {
        Window.Edit_Url->setText(LongLink);
        QSignalSpy ended(&Window, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(Window.Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);
    }

private slots:
    void initTestCase()
    {
        // Recording the text instead of showing a box keeps anything modal from blocking the
        // offscreen run.
        previousSink = SetMessageSink([this](QWidget *, MessageKind, const QString &Text) { boxes << Text; });
    }

    void cleanupTestCase() { SetMessageSink(previousSink); }

    // Each row gives ListenersIn a socket table and a port and expects the uids of the listeners
    // on that port. The rows show that a line on another port, a connected line and a cut-short
    // line are not reported, and that an all-zero IPv6 address counts.
    void listenersAreReadFromTheSocketTable_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("port");
        QTest::addColumn<QList<uint>>("uids");
        const QByteArray head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                "timeout inode\n";
        const QByteArray listening = "   0: 0100007F:221B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  "
                                     "1000        0 4711 1 0000000000000000 100 0 0 10 0\n";
        const QByteArray connected = "   1: 0100007F:221B 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  "
                                     "1001        0 4712 1 0000000000000000 20 4 30 10 -1\n";
        const QByteArray v6 = "   0: 00000000000000000000000000000000:221B 00000000000000000000000000000000:0000 "
                              "0A 00000000:00000000 00:00000000 00000000     0        0 4713 1 0 100 0 0 10 0\n";
        QTest::newRow("listening") << head + listening << 8731 << QList<uint>{1000};
        QTest::newRow("another port") << head + listening << 8732 << QList<uint>{};
        QTest::newRow("connected only") << head + connected << 8731 << QList<uint>{};
        QTest::newRow("both") << head + connected + listening << 8731 << QList<uint>{1000};
        QTest::newRow("v6 any") << head + v6 << 8731 << QList<uint>{0};
        QTest::newRow("head only") << head << 8731 << QList<uint>{};
        QTest::newRow("cut line") << head + QByteArray("   0: 0100007F:221B 00000000:0000 0A\n") << 8731
                                  << QList<uint>{};
    }

    void listenersAreReadFromTheSocketTable()
    {
        QFETCH(QByteArray, table);
        QFETCH(int, port);
        QFETCH(QList<uint>, uids);
        QList<uint> found;
        // Each uid is converted to uint so the result compares against the QList<uint> column.
        for (const uid_t uid : ListenerOwner::ListenersIn(table, port))
            found << uint(uid);
        QCOMPARE(found, uids);
    }

    // HeldPort keeps a listening socket made by this process, so the live lookup must report
    // exactly one listener, owned by the test's effective uid.
    void ownListenerIsFoundAsOwn()
    {
        const KurzoTest::HeldPort held(KurzoTest::HeldPort::Mode::Listening);
        const std::vector<uid_t> uids = ListenerOwner::Listeners(held.port());
        QCOMPARE(uids.size(), size_t(1));
        QCOMPARE(uids[0], ::geteuid());
    }

    // A listener owned by another user makes EnsureRunning stop with OtherUsersService instead of
    // starting a program, and the window then refuses to send links to it.
    void anotherUsersServiceIsNeverUsed()
    {
        if (::geteuid() != 0)
            QSKIP("only root can listen as another user");
        const OtherUsersListener other;
        QVERIFY(other.port > 0);
        ServiceStarter::Plan plan;
        plan.port = other.port;
        // This program cannot exist, so any attempt to start it would show up as a different
        // outcome.
        plan.program = QStringLiteral("/nonexistent/kurzo-share");
        const ServiceStarter::Result result = ServiceStarter::EnsureRunning(plan);
        QCOMPARE(result.outcome, ServiceStarter::Outcome::OtherUsersService);
        QCOMPARE(result.otherUser, Nobody);

        // The window says so at start, and a press sends nothing there.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(other.port);
        // The window's host points at the other user's port, so any request it made would reach
        // that listener.
        TForm1 window(SettingsFor(host), QDir::temp().filePath(QStringLiteral("unused.sqlite3")));
        QSignalSpy checked(&window, &TForm1::LocalServiceChecked);
        window.StartLocalService(plan);
        QTRY_VERIFY_WITH_TIMEOUT(checked.count() == 1, 10000);
        const QString said = window.StatusPanelText(0);
        QVERIFY2(said.contains(QStringLiteral("另一个用户")) && said.contains(QString::number(Nobody)),
                 qPrintable(said));
        // The message also names the setting the user has to change.
        QVERIFY2(said.contains(QStringLiteral("ShareServiceHost")), qPrintable(said));
        shorten(window, QStringLiteral("http://example.test/mine"));
        // After the press the status still holds the start-up message unchanged and no short link
        // appears, which shows nothing was sent.
        QCOMPARE(window.StatusPanelText(0), said);
        QCOMPARE(window.Edit_URL_JM->text(), QString());
    }

    void stoppedServiceIsStartedAgainOnTheNextPress()
    {
#ifndef KURZO_SHARE_PROGRAM
        QSKIP("kurzo-share is not built");
#else
        // Starts the service through the window and stops it with SIGTERM. The next press must
        // start it again under a new pid, say so once, and narrow the permissions of the files an
        // older version left open.
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("kurzo"));
        // What an older version left: readable to everyone.
        QVERIFY(QDir().mkpath(data));
        // These Qt permission flags give group and other access, so the owner-only loop below only
        // passes if the start narrowed them.
        QVERIFY(QFile::setPermissions(data, QFileDevice::Permissions(0x7755)));
        {
            QFile log(data + QStringLiteral("/kurzo-share.log"));
            QVERIFY(log.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::setPermissions(data + QStringLiteral("/kurzo-share.log"), QFileDevice::Permissions(0x6644)));
        const ServiceStarter::Plan plan = planIn(data);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(plan.port);
        TForm1 window(SettingsFor(host), dir.filePath(QStringLiteral("history.sqlite3")));
        QSignalSpy checked(&window, &TForm1::LocalServiceChecked);
        window.StartLocalService(plan);
        QTRY_VERIFY_WITH_TIMEOUT(checked.count() == 1, 30000);
        // The signal's first argument carries the outcome of the start-up check.
        QCOMPARE(checked[0][0].value<ServiceStarter::Outcome>(), ServiceStarter::Outcome::Started);
        shorten(window, QStringLiteral("http://example.test/first"));
        QVERIFY2(window.Edit_URL_JM->text().startsWith(QStringLiteral("http://%1/").arg(host)),
                 qPrintable(window.StatusPanelText(0)));

        // Owner-only: the folder, the store, its WAL and the log.
        for (const QString &name : {QString(), QStringLiteral("/links.sqlite3"), QStringLiteral("/links.sqlite3-wal"),
                                    QStringLiteral("/kurzo-share.log"), QStringLiteral("/requests.log")})
            if (QFileInfo::exists(data + name))
                QVERIFY2(OthersMay(data + name) == QFileDevice::Permissions(), qPrintable(data + name));
        // The loop skips files that do not exist; requiring the store here makes sure at least
        // that file was checked.
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/links.sqlite3")));

        // The pid file written at start names the process to stop, and SIGTERM stands in for the
        // service stopping on its own.
        const qint64 first = PidIn(plan.pidFile);
        QVERIFY(first > 0);
        QCOMPARE(::kill(pid_t(first), SIGTERM), 0);
        // Waiting until the process is gone means the next press meets a closed port rather than a
        // service that is still running.
        QTRY_VERIFY_WITH_TIMEOUT(Gone(first), 10000);

        shorten(window, QStringLiteral("http://example.test/second"));
        QVERIFY2(window.Edit_URL_JM->text().startsWith(QStringLiteral("http://%1/").arg(host)),
                 qPrintable(window.StatusPanelText(0)));
        const QString said = window.StatusPanelText(0);
        QVERIFY2(said.contains(QStringLiteral("已重新启动")), qPrintable(said));
        const qint64 second = PidIn(plan.pidFile);
        // A different pid proves a new process was started rather than the old one answering.
        QVERIFY(second > 0 && second != first);

        // Said once: the next run has nothing new to say.
        shorten(window, QStringLiteral("http://example.test/third"));
        QVERIFY(!window.Edit_URL_JM->text().isEmpty());
        // An empty status shows that the restart message is given only on the press that did the
        // restart.
        QCOMPARE(window.StatusPanelText(0), QString());
        // Either no pid file or one naming the second process passes; a further start would fail
        // this check.
        QVERIFY(!PidIn(plan.pidFile) || PidIn(plan.pidFile) == second);
        ::kill(pid_t(second), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(Gone(second), 10000);
        // No message box was raised during the whole run; the sink would have recorded it.
        QVERIFY(boxes.isEmpty());
#endif
    }

    // A folder in place of the store makes the start fail in a way Describe reports as a store
    // problem, naming the log file and telling the user to press the button again.
    void unusableStoreIsSaidWithWhatToDo()
    {
#ifndef KURZO_SHARE_PROGRAM
        QSKIP("kurzo-share is not built");
#else
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("kurzo"));
        QVERIFY(QDir().mkpath(data));
        // The store is a folder: no service can open it.
        QVERIFY(QDir().mkpath(data + QStringLiteral("/links.sqlite3")));
        const ServiceStarter::Plan plan = planIn(data);
        const ServiceStarter::Result result = ServiceStarter::EnsureRunning(plan);
        QCOMPARE(result.outcome, ServiceStarter::Outcome::StoreUnusable);
        const QString said = ServiceStarter::Describe(result);
        QVERIFY2(said.contains(QStringLiteral("数据库")) && said.contains(plan.logFile), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("再按“短网址”")), qPrintable(said));

        // Through the window: the press says it instead of sending to nothing.
        TForm1 window(SettingsFor(QStringLiteral("127.0.0.1:%1").arg(plan.port)),
                      dir.filePath(QStringLiteral("history.sqlite3")));
        QSignalSpy checked(&window, &TForm1::LocalServiceChecked);
        window.StartLocalService(plan);
        QTRY_VERIFY_WITH_TIMEOUT(checked.count() == 1, 30000);
        shorten(window, QStringLiteral("http://example.test/nowhere"));
        // The press shows the same Describe text instead of sending, so the status equals the
        // check's message word for word.
        QCOMPARE(window.StatusPanelText(0), said);
#endif
    }
};

int RunServiceRecoveryTest(QApplication &, int argc, char *argv[])
{
    ServiceRecoveryTest test;
    // qExec's return value is 0 when every case passes, and the runner passes it on as this
    // suite's result.
    return QTest::qExec(&test, argc, argv);
}

#include "ServiceRecoveryTest.moc"

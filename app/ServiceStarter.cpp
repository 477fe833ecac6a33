/*
 * Makes sure the local short-link service answers on its host and port, and starts kurzo-share
 * when nothing does. EnsureRunning first restricts the private folder and files to the owner. It
 * then probes the port with Answers and checks through ListenerOwner that the listener belongs to
 * this user. If nothing answers, it finds the program, starts it detached under umask 077 with its
 * output appended to its log, and records the pid. It then polls until the service answers, exits,
 * runs out of time or Stop is requested. WhyItEnded reads only the log lines written since the
 * start, and Describe turns each Outcome into a message.
 */
#include "ServiceStarter.h"

#include "ListenerOwner.h"

#include "kurzo/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace ServiceStarter {

namespace {

// Owns one descriptor and closes it when it goes out of scope, so every return in Answers closes
// its socket. A negative descriptor is never closed.
class Socket {
public:
    explicit Socket(int Fd) : fd(Fd) {}
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return fd; }

private:
    int fd;
};

} // namespace

// The built-in service's request log is bounded by the service itself (--log).
Plan BuiltInPlan()
{
    Plan plan;
    plan.host = QString::fromLatin1(Kurzo::Defaults::ListenHost.data(),
                                    qsizetype(Kurzo::Defaults::ListenHost.size()));
    plan.port = Kurzo::Defaults::ListenPort;
    const QString data =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kurzo");
    plan.arguments = {QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(plan.host).arg(plan.port),
                      QStringLiteral("--db"), data + QStringLiteral("/links.sqlite3"),
                      QStringLiteral("--log"), data + QStringLiteral("/kurzo-share-requests.log")};
    plan.logFile = data + QStringLiteral("/kurzo-share.log");
    plan.pidFile = data + QStringLiteral("/kurzo-share.pid");
    plan.privateFolder = data;
    // These are the files the service and the starter may create, including SQLite's -wal and -shm
    // files and the .1 logs that rotation leaves. MakeOwnerOnly restricts each of them.
    for (const char *name : {"links.sqlite3", "links.sqlite3-wal", "links.sqlite3-shm", "kurzo-share.log",
                             "kurzo-share.log.1", "kurzo-share-requests.log", "kurzo-share-requests.log.1",
                             "kurzo-share.pid"})
        plan.privateFiles << data + u'/' + QString::fromLatin1(name);
    return plan;
}

bool Answers(const QString &Host, int Port, std::chrono::milliseconds Timeout)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    // Host must be a numeric IPv4 or IPv6 literal, and Latin-1 covers every character such a
    // literal can hold.
    const QByteArray host = Host.toLatin1();
    if (auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(Port));
        length = sizeof(sockaddr_in);
    } else if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
               inet_pton(AF_INET6, host.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(Port));
        length = sizeof(sockaddr_in6);
    } else {
        return false;  // only numeric addresses: no name look-up on the way to a local service
    }
    // The socket is non-blocking, so connect returns at once and poll limits the wait to Timeout.
    const Socket s(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
        return false;
    if (::connect(s.get(), reinterpret_cast<sockaddr *>(&address), length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd p{s.get(), POLLOUT, 0};
    // A poll result of 0 means timeout and -1 means error; both count as no answer.
    if (::poll(&p, 1, static_cast<int>(Timeout.count())) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    // A writable socket only means the attempt finished. SO_ERROR tells success from a refusal.
    return ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

QString FindShareProgram()
{
    const QString dir = QCoreApplication::applicationDirPath();
    // Installed beside kurzo; in the build tree the service is in share/.
    for (const QString &candidate : {dir + QStringLiteral("/kurzo-share"),
                                     dir + QStringLiteral("/../../share/kurzo-share"),
                                     dir + QStringLiteral("/../share/kurzo-share")}) {
        const QFileInfo info(candidate);
        // The candidates are tried in order, and the first existing executable wins as a canonical
        // path.
        if (!dir.isEmpty() && info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    // As a last resort the program is looked up on PATH. The result is empty when it is not found
    // there either.
    return QStandardPaths::findExecutable(QStringLiteral("kurzo-share"));
}

namespace {

using namespace std::chrono_literals;

// The service's own lines (start, stop, why it could not start) are few, but
// a folder kept for years gathers them: past this the old ones move aside.
constexpr qint64 MaxServiceLog = 1 << 20;

void MakeOwnerOnly(const Plan &P)
{
    // The folder gets mode 0700 and each file 0600. Files that do not exist yet are skipped, not
    // created.
    if (!P.privateFolder.isEmpty() && QFileInfo(P.privateFolder).isDir())
        QFile::setPermissions(P.privateFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
    for (const QString &file : P.privateFiles)
        if (QFileInfo::exists(file))
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Whether another user's socket listens on the port; its uid when one does.
bool OtherUserListens(int Port, uid_t &Other)
{
    // Any listener with a uid other than the effective one counts, even when this user also
    // listens on the port.
    for (const uid_t uid : ListenerOwner::Listeners(Port))
        if (uid != ::geteuid()) {
            Other = uid;
            return true;
        }
    return false;
}

bool Exited(qint64 Pid)
{
    // Signal 0 only checks whether the process exists. ESRCH means it is gone, while EPERM means
    // it exists under another user and is not counted as exited.
    return ::kill(pid_t(Pid), 0) != 0 && errno == ESRCH;
}

// Why a service that ended at once did so, from what it wrote past Offset.
Outcome WhyItEnded(const QString &LogFile, qint64 Offset)
{
    QFile log(LogFile);
    // Seeking to Offset skips the lines of earlier runs. At most 64 KiB after that point is read.
    if (LogFile.isEmpty() || !log.open(QIODevice::ReadOnly) || !log.seek(Offset))
        return Outcome::NoAnswer;
    const QByteArray said = log.read(64 * 1024);
    if (said.contains("cannot listen"))
        return Outcome::PortTaken;
    if (said.contains("kurzo-share: database ") || said.contains("kurzo-share: store "))
        return Outcome::StoreUnusable;
    return Outcome::NoAnswer;
}

// Under umask 077, so that the store, its WAL and the log are the user's alone.
bool StartDetached(const Plan &P, Result &R, qint64 &LogOffset)
{
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    // sh takes the program as $0 and its arguments as "$@", sets the umask, then execs the
    // service. The pid reported by startDetached therefore becomes the service's own pid.
    process.setArguments(QStringList{QStringLiteral("-c"), QStringLiteral("umask 077 && exec \"$0\" \"$@\""),
                                     R.program} + P.arguments);
    process.setWorkingDirectory(QDir::rootPath());
    process.setStandardInputFile(QProcess::nullDevice());
    if (!P.logFile.isEmpty() && QDir().mkpath(QFileInfo(P.logFile).absolutePath())) {
        // Past 1 MiB, the log moves to .1, replacing the older .1, so at most two log files exist.
        if (QFileInfo(P.logFile).size() > MaxServiceLog) {
            QFile::remove(P.logFile + QStringLiteral(".1"));
            QFile::rename(P.logFile, P.logFile + QStringLiteral(".1"));
        }
        // Made here, owner-only, rather than by QProcess under the window's umask.
        QFile log(P.logFile);
        if (log.open(QIODevice::Append))
            log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // This is the log size before the new process writes anything, the point WhyItEnded reads
        // from.
        LogOffset = log.size();
        process.setStandardOutputFile(P.logFile, QIODevice::Append);
        process.setStandardErrorFile(P.logFile, QIODevice::Append);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    return process.startDetached(&R.pid);
}

} // namespace

Result EnsureRunning(const Plan &P, std::stop_token Stop)
{
    Result result;
    result.port = P.port;
    result.logFile = P.logFile;
    MakeOwnerOnly(P);
    // A service that already answers is used only when this user owns it. The probe waits at most
    // 500 ms.
    if (Answers(P.host, P.port, 500ms)) {
        result.outcome = OtherUserListens(P.port, result.otherUser) ? Outcome::OtherUsersService
                                                                      : Outcome::AlreadyAnswering;
        return result;
    }
    // A program named in the plan wins over the search.
    result.program = P.program.isEmpty() ? FindShareProgram() : P.program;
    if (result.program.isEmpty()) {
        result.program = QStringLiteral("kurzo-share");
        result.outcome = Outcome::NotFound;
        return result;
    }
    qint64 logOffset = 0;
    // StartDetached is only reached when the file is executable.
    if (!QFileInfo(result.program).isExecutable() || !StartDetached(P, result, logOffset)) {
        result.outcome = Outcome::StartFailed;
        return result;
    }
    if (!P.pidFile.isEmpty()) {
        QFile pid(P.pidFile);
        // The pid file is rewritten on each start. A failure to write it is ignored.
        if (pid.open(QIODevice::WriteOnly | QIODevice::Truncate))
            pid.write(QByteArray::number(result.pid) + '\n');
    }

    // P.wait limits the whole loop. Each round sleeps 50 ms and may probe for up to 100 ms more.
    const auto deadline = std::chrono::steady_clock::now() + P.wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Stop.stop_requested()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
        // Whether it ended first: then whatever answers is not the one started.
        if (Exited(result.pid)) {
            // An exit whose log names no cause is read again each round until the deadline, and
            // the result then ends as NoAnswer.
            result.outcome = WhyItEnded(P.logFile, logOffset);
            if (result.outcome != Outcome::NoAnswer)
                return result;
        } else if (Answers(P.host, P.port, 100ms)) {
            // Another user's process may have bound the port in the meantime, so ownership is
            // checked again.
            result.outcome = OtherUserListens(P.port, result.otherUser) ? Outcome::OtherUsersService
                                                                          : Outcome::Started;
            return result;
        }
        std::this_thread::sleep_for(50ms);
    }
    result.outcome = Outcome::NoAnswer;
    return result;
}

bool IsUsable(Outcome O)
{
    // Cancelled and every failure outcome count as unusable.
    return O == Outcome::AlreadyAnswering || O == Outcome::Started;
}

QString Describe(const Result &R)
{
    // This closing sentence is appended only to the PortTaken and StoreUnusable messages.
    const QString fix = QStringLiteral("改好后再按“短网址”即可。");
    switch (R.outcome) {
    case Outcome::AlreadyAnswering:
    case Outcome::Started:
    case Outcome::Cancelled:
        // Empty text means there is nothing to report.
        return {};
    case Outcome::NotFound:
        return QStringLiteral("找不到本地短网址服务 kurzo-share，无法启动它。请安装 kurzo 软件包。");
    case Outcome::StartFailed:
        return QStringLiteral("无法启动本地短网址服务 %1。").arg(R.program);
    case Outcome::NoAnswer:
        return QStringLiteral("本地短网址服务已启动，但没有应答。");
    case Outcome::OtherUsersService:
        return QStringLiteral("端口 %1 上的短网址服务是另一个用户（uid %2）启动的，本窗口不会使用它，"
                              "以免您的链接存进别人的文件。请对方停止它，或在 kurzo.ini 的 [Service] "
                              "中把 ShareServiceHost 和 ShortLinkHost 改为您自己服务的地址。")
            .arg(R.port)
            .arg(R.otherUser);
    case Outcome::PortTaken:
        return QStringLiteral("无法启动本地短网址服务：端口 %1 已被其他程序占用。请关闭占用它的程序，"
                              "详情见 %2。").arg(R.port).arg(R.logFile) + fix;
    case Outcome::StoreUnusable:
        return QStringLiteral("无法启动本地短网址服务：它的链接数据库无法打开。请检查数据库文件及其文件夹"
                              "是否存在、是否属于您、有无损坏，详情见 %1。").arg(R.logFile) + fix;
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

} // namespace ServiceStarter

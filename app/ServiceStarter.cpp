#include "ServiceStarter.h"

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
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace ServiceStarter {

namespace {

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

Plan BuiltInPlan()
{
    Plan plan;
    plan.host = QString::fromLatin1(Kurzo::Defaults::ListenHost.data(),
                                    qsizetype(Kurzo::Defaults::ListenHost.size()));
    plan.port = Kurzo::Defaults::ListenPort;
    const QString data =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kurzo");
    plan.arguments = {QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(plan.host).arg(plan.port),
                      QStringLiteral("--db"), data + QStringLiteral("/links.sqlite3")};
    plan.logFile = data + QStringLiteral("/kurzo-share.log");
    plan.pidFile = data + QStringLiteral("/kurzo-share.pid");
    return plan;
}

bool Answers(const QString &Host, int Port, std::chrono::milliseconds Timeout)
{
    sockaddr_storage address{};
    socklen_t length = 0;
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
    const Socket s(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
        return false;
    if (::connect(s.get(), reinterpret_cast<sockaddr *>(&address), length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd p{s.get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(Timeout.count())) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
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
        if (!dir.isEmpty() && info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("kurzo-share"));
}

Result EnsureRunning(const Plan &P, std::stop_token Stop)
{
    using namespace std::chrono_literals;
    Result result;
    if (Answers(P.host, P.port, 500ms)) {
        result.outcome = Outcome::AlreadyAnswering;
        return result;
    }
    result.program = P.program.isEmpty() ? FindShareProgram() : P.program;
    if (result.program.isEmpty()) {
        result.program = QStringLiteral("kurzo-share");
        result.outcome = Outcome::NotFound;
        return result;
    }

    QProcess process;
    process.setProgram(result.program);
    process.setArguments(P.arguments);
    process.setWorkingDirectory(QDir::rootPath());
    process.setStandardInputFile(QProcess::nullDevice());
    if (!P.logFile.isEmpty() && QDir().mkpath(QFileInfo(P.logFile).absolutePath())) {
        process.setStandardOutputFile(P.logFile, QIODevice::Append);
        process.setStandardErrorFile(P.logFile, QIODevice::Append);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    if (!process.startDetached(&result.pid)) {
        result.outcome = Outcome::StartFailed;
        return result;
    }
    if (!P.pidFile.isEmpty()) {
        QFile pid(P.pidFile);
        if (pid.open(QIODevice::WriteOnly | QIODevice::Truncate))
            pid.write(QByteArray::number(result.pid) + '\n');
    }

    const auto deadline = std::chrono::steady_clock::now() + P.wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Stop.stop_requested()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
        if (Answers(P.host, P.port, 100ms)) {
            result.outcome = Outcome::Started;
            return result;
        }
        std::this_thread::sleep_for(50ms);
    }
    result.outcome = Outcome::NoAnswer;
    return result;
}

QString Describe(const Result &R)
{
    switch (R.outcome) {
    case Outcome::AlreadyAnswering:
    case Outcome::Started:
    case Outcome::Cancelled:
        return {};
    case Outcome::NotFound:
        return QStringLiteral("找不到本地短网址服务 kurzo-share，无法启动它。");
    case Outcome::StartFailed:
        return QStringLiteral("无法启动本地短网址服务 %1。").arg(R.program);
    case Outcome::NoAnswer:
        return QStringLiteral("本地短网址服务已启动，但没有应答。");
    }
    return {};
}

} // namespace ServiceStarter

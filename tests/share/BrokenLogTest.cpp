// kurzo-share as a child process whose log cannot be written: standard
// error to a pipe nobody reads any more, or a log file on a full device.
// The service keeps answering; the failure is said once where it can be.
// Only 127.0.0.1 is talked to.

#include "Fd.h"
#include "RawClient.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;
using namespace KurzoShareTest;

constexpr auto Bound = 10s;  // a functional bound for one exchange, not a speed target

bool Healthy(int Port)
{
    const auto deadline = Clock::now() + Bound;
    Fd sock = Connect(Port);
    if (!sock || !SendAll(sock.get(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                          deadline))
        return false;
    const std::string answer = ReadAll(sock.get(), deadline);
    return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.ends_with("\r\n\r\nok");
}

// Reads Fd until a line holds Needle; the rest of that line.
std::optional<std::string> LineAfter(int Fd, const std::string &Needle, Clock::time_point Deadline)
{
    std::string seen;
    while (Clock::now() < Deadline) {
        const std::size_t at = seen.find(Needle);
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos)
            return seen.substr(at + Needle.size(), seen.find('\n', at) - at - Needle.size());
        pollfd pfd{Fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(Fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// The exit status, or -1 when it had to be killed after Wait.
int StopChild(pid_t Pid, std::chrono::seconds Wait)
{
    ::kill(Pid, SIGTERM);
    const auto deadline = Clock::now() + Wait;
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(Pid, &status, WNOHANG) == Pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, &status, 0);
    return -1;
}

// As in "kurzo-share 2>&1 | head -n 2": the reader leaves after the first lines.
TEST(BrokenLog, StandardErrorToAPipeWhoseReaderLeft)
{
    KurzoShareTest::TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Fd reader(pipeFds[0]), writer(pipeFds[1]);
    const std::string db = (dir.path() / "links.sqlite3").string();
    std::vector<std::string> args{KURZO_SHARE, "--listen", "127.0.0.1:0", "--db", db};
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    writer = Fd();
    const auto port = LineAfter(reader.get(), "listening on 127.0.0.1:", Clock::now() + 20s);
    reader = Fd();  // the reader goes away
    ASSERT_TRUE(port) << "kurzo-share did not report its port";
    const int portNumber = std::stoi(*port);
    // Each request is a log line, written within about 50 ms: each write fails.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Healthy(portNumber)) << "request " << i << " after the log's reader left";
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "kurzo-share ended";
    EXPECT_EQ(StopChild(pid, 20s), 0);
}

TEST(BrokenLog, LogFileOnAFullDevice)
{
    KurzoShareTest::TempDir dir;
    KurzoTest::ShareChild child(KURZO_SHARE, {"--db", (dir.path() / "links.sqlite3").string(), "--log", "/dev/full"},
                                20s);
    ASSERT_TRUE(child.listening());
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Healthy(child.port())) << "request " << i << " with the log on a full device";
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_TRUE(child.waitForLine("cannot write the log", 5s)) << "the failure was not reported";
    EXPECT_FALSE(child.waitForLine("cannot write the log", 500ms)) << "the failure was reported more than once";
    EXPECT_EQ(child.stop(SIGTERM, 20s), 0);
}

// "--log off": no request lines anywhere, where the default writes one a request.
TEST(RequestLogOff, WritesNoLinesAndNoFile)
{
    KurzoShareTest::TempDir dir;
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "--log off" : "default log");
        std::vector<std::string> flags{"--db", (dir.path() / "links.sqlite3").string()};
        if (off)
            flags.insert(flags.end(), {"--log", "off"});
        KurzoTest::ShareChild child(KURZO_SHARE, flags, 20s);
        ASSERT_TRUE(child.listening());
        EXPECT_TRUE(Healthy(child.port()));
        EXPECT_EQ(child.waitForLine("GET /healthz 200", 2s).has_value(), !off);
        EXPECT_EQ(child.stop(SIGTERM, 20s), 0);
    }
    EXPECT_FALSE(std::filesystem::exists("off")) << "--log off wrote a file named off";
}

} // namespace

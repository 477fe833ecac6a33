// kurzo-share as a program: its flags, a port picked by the OS, a clean stop.

#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

extern char **environ;

namespace {

struct BadFlags {
    std::vector<std::string> args;
    const char *mentioned;
};

class ShareProgramFlags : public ::testing::TestWithParam<BadFlags> {};

TEST_P(ShareProgramFlags, BadFlagExitsWithUsageError)
{
    std::vector<std::string> argv{KURZO_SHARE};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto result = KurzoTest::RunProgram(argv);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(GetParam().mentioned), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShareProgramFlags,
    ::testing::Values(BadFlags{{"--bogus"}, "--bogus"}, BadFlags{{"--listen"}, "--listen"},
                      BadFlags{{"--listen", "nowhere"}, "--listen"},
                      BadFlags{{"--listen", "127.0.0.1:99999"}, "--listen"},
                      BadFlags{{"--public", "127.0.0.1:0"}, "--public"},
                      BadFlags{{"--app-key", "5E8F3C2A9B714D06A1C7E4F28B3D6A90"}, "--app-key"},
                      BadFlags{{"--anti-forgery", "53a1"}, "--anti-forgery"},
                      BadFlags{{"--db="}, "--db"}));

TEST(ShareProgram, HelpNamesEveryFlag)
{
    const auto result = KurzoTest::RunProgram({KURZO_SHARE, "--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char *flag : {"--listen", "--db", "--public", "--app-key", "--anti-forgery",
                             "--latest-version", "--help"})
        EXPECT_NE(result.out.find(flag), std::string::npos) << flag;
}

// Starts the program with stderr on a pipe; reads it until the listening line.
class Child {
public:
    explicit Child(const std::vector<std::string> &Args)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char *> argv;
        for (const auto &arg : Args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0)
            ::close(err_);
    }

    // Everything written to stderr until Pattern matches or the stream ends.
    std::string ReadUntil(const std::regex &Pattern, std::smatch &Match)
    {
        while (!std::regex_search(text_, Match, Pattern)) {
            pollfd pfd{err_, POLLIN, 0};
            // A bound so that a hung child fails the test instead of hanging it.
            if (::poll(&pfd, 1, 30'000) <= 0)
                break;
            char buffer[4096];
            const ssize_t got = ::read(err_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            text_.append(buffer, static_cast<std::size_t>(got));
        }
        return text_;
    }

    // Exit status after the signal, or -1.
    int StopWith(int Signal)
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, Signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string text_;
};

class ShareProgramStops : public ::testing::TestWithParam<int> {};

TEST_P(ShareProgramStops, OnAPortThePickedAndCleanlyOnTheSignal)
{
    KurzoShareTest::TempDir dir;
    Child child({KURZO_SHARE, "--listen", "127.0.0.1:0", "--db", (dir.path() / "links.sqlite3").string()});
    ASSERT_GT(child.pid(), 0);
    std::smatch match;
    const std::string err = child.ReadUntil(std::regex(R"(kurzo-share: listening on 127\.0\.0\.1:(\d+)\n)"), match);
    ASSERT_FALSE(match.empty()) << err;
    const int port = std::stoi(match[1].str());

    httplib::Client client("127.0.0.1", port);
    auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");

    EXPECT_EQ(child.StopWith(GetParam()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "links.sqlite3"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShareProgramStops, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &Info) {
                             return std::string(Info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(ShareProgram, BusyPortIsAnError)
{
    KurzoShareTest::TempDir dir;
    httplib::Server holder;
    const int port = holder.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    const auto result = KurzoTest::RunProgram({KURZO_SHARE, "--listen", "127.0.0.1:" + std::to_string(port),
                                               "--db", (dir.path() / "links.sqlite3").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot listen"), std::string::npos) << result.err;
}

} // namespace

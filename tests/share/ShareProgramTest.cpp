// kurzo-share as a program: its flags, a port picked by the OS, a clean stop.

#include "ChildProcess.h"
#include "LoopbackHttp.h"
#include "Ports.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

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
                      BadFlags{{"--app-key", "5e8f3c2a9b714d06a1c7e4f28b3d6a90\n"}, "--app-key"},
                      BadFlags{{"--anti-forgery", "5381\n"}, "--anti-forgery"},
                      BadFlags{{"--threads", "0"}, "--threads"}, BadFlags{{"--cache-mib", "x"}, "--cache-mib"},
                      BadFlags{{"--db="}, "--db"}));

INSTANTIATE_TEST_SUITE_P(
    GuardLimits, ShareProgramFlags,
    ::testing::Values(BadFlags{{"--share-links-per-minute", "x"}, "--share-links-per-minute"},
                      BadFlags{{"--share-links-per-minute", "-1"}, "--share-links-per-minute"},
                      BadFlags{{"--share-links-burst", "0"}, "--share-links-burst"},
                      BadFlags{{"--qr-codes-per-minute", "1000001"}, "--qr-codes-per-minute"},
                      BadFlags{{"--qr-codes-burst=2x"}, "--qr-codes-burst"}));

TEST(ShareProgram, HelpNamesTheGuardFlags)
{
    const auto result = KurzoTest::RunProgram({KURZO_SHARE, "--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char *flag : {"--share-links-per-minute", "--share-links-burst", "--qr-codes-per-minute",
                             "--qr-codes-burst", "--limit-loopback"})
        EXPECT_NE(result.out.find(flag), std::string::npos) << flag;
}

TEST(ShareProgram, HelpNamesEveryFlag)
{
    const auto result = KurzoTest::RunProgram({KURZO_SHARE, "--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char *flag : {"--listen", "--db", "--public", "--app-key", "--anti-forgery",
                             "--latest-version", "--threads", "--cache-mib", "--log", "--version", "--help"})
        EXPECT_NE(result.out.find(flag), std::string::npos) << flag;
}

// kurzo-share as a child on a port the system picks, with a fresh database.
class RunningShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        child_ = std::make_unique<KurzoTest::ShareChild>(
            KURZO_SHARE, std::vector<std::string>{"--db", (dir_.path() / "links.sqlite3").string()}, 30s);
        ASSERT_TRUE(child_->started());
        ASSERT_TRUE(child_->listening());
        port_ = child_->port();
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
    int port_ = 0;
};

class ShareProgramStops : public RunningShare, public ::testing::WithParamInterface<int> {};

TEST_P(ShareProgramStops, OnAPortThePickedAndCleanlyOnTheSignal)
{
    const auto health = KurzoTest::HttpGet(port_, "/healthz");
    EXPECT_EQ(health.body, "ok");

    EXPECT_EQ(child_->stop(GetParam()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "links.sqlite3"));
}

using ShareProgramLog = RunningShare;

TEST_F(ShareProgramLog, OneLinePerRequestKeptAtTheStop)
{
    ASSERT_EQ(KurzoTest::HttpGet(port_, "/healthz").status, 200);
    ASSERT_EQ(KurzoTest::HttpGet(port_, "/NoSuchC").status, 404);
    // A path from a stranger is logged as one line of printable text.
    ASSERT_EQ(KurzoTest::HttpGet(port_, "/bad%0Aline").status, 404);
    // The lines are written in batches; the stop writes what is left.
    EXPECT_EQ(child_->stop(SIGTERM), 0);

    EXPECT_TRUE(child_->waitForLine("127.0.0.0/24 GET /healthz 200", 1s).has_value());
    EXPECT_TRUE(child_->waitForLine("127.0.0.0/24 GET /NoSuchC 404", 1s).has_value());
    EXPECT_TRUE(child_->waitForLine("127.0.0.0/24 GET /bad\\x0aline 404", 1s).has_value());
}

INSTANTIATE_TEST_SUITE_P(Signals, ShareProgramStops, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &Info) {
                             return std::string(Info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

struct StartFailure {
    const char *name;
    std::vector<std::string> args;  // "{busy}" is a port another socket holds, "{db}" the database,
                                    // "{token}" a token file of mode 0644
    const char *said;
};

class ShareProgramStartFails : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ShareProgramStartFails, SaysWhyAndExits1)
{
    KurzoShareTest::TempDir dir;
    const KurzoTest::HeldPort holder(KurzoTest::HeldPort::Mode::Listening);
    ASSERT_TRUE(holder);
    const int busy = holder.port();
    std::ofstream(dir.path() / "garbage.sqlite3") << std::string(4096, 'g');
    std::vector<std::string> argv{KURZO_SHARE, "--db", (dir.path() / "links.sqlite3").string()};
    for (std::string arg : GetParam().args) {
        if (const auto at = arg.find("{busy}"); at != std::string::npos)
            arg.replace(at, 6, std::to_string(busy));
        if (arg == "{db}")
            arg = (dir.path() / "garbage.sqlite3").string();
        if (arg == "{token}") {  // a good token in a file every user may read
            arg = (dir.path() / "token").string();
            std::ofstream(arg) << "0123456789abcdef0123\n";
            std::filesystem::permissions(arg, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        }
        argv.push_back(arg);
    }
    const auto result = KurzoTest::RunProgram(argv);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShareProgramStartFails,
    ::testing::Values(
        StartFailure{"BusyPort", {"--listen", "127.0.0.1:{busy}"}, "cannot listen on 127.0.0.1:"},
        StartFailure{"BusyPortNamed", {"--listen", "127.0.0.1:{busy}"}, "address already in use"},
        StartFailure{"NotAnAddress", {"--listen", "nowhere.example:8731"}, "not an address"},
        StartFailure{"GarbageDatabase", {"--listen", "127.0.0.1:0", "--db", "{db}"}, "database"},
        StartFailure{"TokenFileOthersMayRead", {"--listen", "127.0.0.1:0", "--api-token-file", "{token}"}, "chmod 600"}),
    [](const ::testing::TestParamInfo<StartFailure> &Info) { return std::string(Info.param.name); });

TEST(ShareProgram, Version)
{
    const auto result = KurzoTest::RunProgram({KURZO_SHARE, "--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("kurzo-share ", 0), 0u) << result.out;
}

// "SigBlk:" or "SigIgn:" of one thread's status, as a bit mask.
unsigned long long SignalMask(const std::string &Status, const std::string &Field)
{
    std::ifstream in(Status);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(Field, 0) == 0)
            return std::stoull(line.substr(Field.size()), nullptr, 16);
    return ~0ULL;
}

TEST_F(RunningShare, NoSignalIsBlockedOrIgnoredAndAStrayOneDoesNotStopTheStop)
{
    const std::string tasks = "/proc/" + std::to_string(child_->pid()) + "/task";
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(tasks.c_str()), ::closedir);
    ASSERT_TRUE(dir);
    int threads = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        ++threads;
        const std::string status = tasks + "/" + entry->d_name + "/status";
        // glibc blocks every signal in a thread for the moment it creates
        // another, and the service may still be starting its threads: only a
        // mask that stays set for a second is one the service left there.
        // The mask seen clear is the one judged: a second read could land in the next creation's moment.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        auto blocked = SignalMask(status, "SigBlk:");
        while (blocked != 0u && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            blocked = SignalMask(status, "SigBlk:");
        }
        EXPECT_EQ(blocked, 0u) << status;
        // Signals 32 and 33 are glibc's own, which no program can reset.
        constexpr unsigned long long GlibcOwn = 3ULL << 31;
        EXPECT_EQ(SignalMask(status, "SigIgn:") & ~GlibcOwn, 0u) << status;
    }
    EXPECT_GT(threads, 0);
    // A signal the service does not take keeps its default: SIGWINCH is ignored by default.
    ASSERT_EQ(::kill(child_->pid(), SIGWINCH), 0);
    EXPECT_EQ(KurzoTest::HttpGet(port_, "/healthz").body, "ok");
    EXPECT_EQ(child_->stop(SIGTERM), 0);
}

TEST(ShareProgram, ServesASocketHandedOverBySocketActivation)
{
    KurzoShareTest::TempDir dir;
    // systemd-socket-activate needs a fixed port: one the system just gave
    // out and took back, tried again should another process take it first.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = KurzoTest::FreePort();
        ASSERT_NE(port, 0);
        KurzoTest::ChildProcess child({"systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port),
                                       KURZO_SHARE, "--listen", "127.0.0.1:1", "--db",
                                       (dir.path() / "links.sqlite3").string()});
        ASSERT_TRUE(child.started());
        if (!child.waitForLine("Listening on 127.0.0.1:" + std::to_string(port), 10s)) {
            child.stop(SIGTERM);
            continue;  // the port was taken meanwhile
        }
        // The service starts at the first connection, on the socket it is handed.
        const auto health = KurzoTest::HttpGet(port, "/healthz");
        EXPECT_EQ(health.body, "ok");
        EXPECT_TRUE(child.waitForLine("kurzo-share: listening on 127.0.0.1:" + std::to_string(port) +
                                          " (socket activation)",
                                      10s));
        EXPECT_EQ(child.stop(SIGTERM), 0);
        return;
    }
    FAIL() << "no free port for systemd-socket-activate in 5 tries";
}

} // namespace

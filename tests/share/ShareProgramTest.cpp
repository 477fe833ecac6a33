// kurzo-share as a program: its flags, a port picked by the OS, a clean stop.

#include "ChildProcess.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <memory>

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
                      BadFlags{{"--db="}, "--db"}));

TEST(ShareProgram, HelpNamesEveryFlag)
{
    const auto result = KurzoTest::RunProgram({KURZO_SHARE, "--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char *flag : {"--listen", "--db", "--public", "--app-key", "--anti-forgery",
                             "--latest-version", "--help"})
        EXPECT_NE(result.out.find(flag), std::string::npos) << flag;
}

// kurzo-share as a child on a port the system picks, with a fresh database.
class RunningShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        child_ = std::make_unique<KurzoTest::ChildProcess>(std::vector<std::string>{
            KURZO_SHARE, "--listen", "127.0.0.1:0", "--db", (dir_.path() / "links.sqlite3").string()});
        ASSERT_TRUE(child_->started());
        const auto port = child_->waitForLine("kurzo-share: listening on 127.0.0.1:", 30s);
        ASSERT_TRUE(port.has_value());
        port_ = std::stoi(*port);
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ChildProcess> child_;
    int port_ = 0;
};

class ShareProgramStops : public RunningShare, public ::testing::WithParamInterface<int> {};

TEST_P(ShareProgramStops, OnAPortThePickedAndCleanlyOnTheSignal)
{
    httplib::Client client("127.0.0.1", port_);
    auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");

    EXPECT_EQ(child_->stop(GetParam()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "links.sqlite3"));
}

using ShareProgramLog = RunningShare;

TEST_F(ShareProgramLog, OneLinePerRequestKeptAtTheStop)
{
    httplib::Client client("127.0.0.1", port_);
    ASSERT_TRUE(client.Get("/healthz"));
    ASSERT_TRUE(client.Get("/NoSuchC"));
    // A path from a stranger is logged as one line of printable text.
    ASSERT_TRUE(client.Get("/bad%0Aline"));
    // The lines are written in batches; the stop writes what is left.
    EXPECT_EQ(child_->stop(SIGTERM), 0);

    EXPECT_TRUE(child_->waitForLine("127.0.0.1 GET /healthz 200", 1s).has_value());
    EXPECT_TRUE(child_->waitForLine("127.0.0.1 GET /NoSuchC 404", 1s).has_value());
    EXPECT_TRUE(child_->waitForLine("127.0.0.1 GET /bad\\x0aline 404", 1s).has_value());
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

#include "RawServer.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>


namespace {

using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::ProgramResult;
using KurzoTest::RawServer;

class CliTest : public ::testing::Test {
protected:
    // Points kurzo-cli at a loopback share page.
    ProgramResult run(const RawServer &Server, std::vector<std::string> Args)
    {
        const std::string Ini =
            dir.write("kurzo.ini", "[Service]\nShareServiceHost=127.0.0.1:" + std::to_string(Server.port()) +
                                       "\nShortLinkHost=s.kurzo.test\n");
        Args.insert(Args.begin(), KURZO_CLI);
        return KurzoTest::RunProgram(Args, {{"KURZO_SETTINGS", Ini},
                                            {"LC_ALL", "C.UTF-8"},
                                            {"http_proxy", ""},
                                            {"no_proxy", "*"}});
    }
    KurzoTest::TempDir dir;
};

TEST_F(CliTest, PrintsTheShortLink)
{
    RawServer Server([](Connection &C) {
        C.send(HttpAnswer("<input type=\"hidden\" name=\"shorturl\" value=\"http://s.kurzo.test/Zx9\"/>"));
    });
    const ProgramResult R = run(Server, {"http://www.example.com/a long/链接"});
    EXPECT_EQ(R.exitCode, 0) << R.err;
    EXPECT_EQ(R.out, "http://s.kurzo.test/Zx9\n");
    ASSERT_EQ(Server.requests().size(), 1u);
    EXPECT_NE(Server.requests()[0].find("&url=http%3A%2F%2Fwww.example.com%2Fa+long%2F%E9%93%BE%E6%8E%A5&"),
              std::string::npos);
}

TEST_F(CliTest, EmptyLinkIsRefusedWithoutARequest)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("x")); });
    const ProgramResult R = run(Server, {""});
    EXPECT_EQ(R.exitCode, 2);
    EXPECT_EQ(R.err, "网址链接不可为空.\n");
    EXPECT_EQ(R.out, "");
    EXPECT_EQ(Server.connections(), 0);
}

TEST_F(CliTest, NoShortLinkAfterEveryAttemptFails)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("<p>busy</p>", 503)); });
    const ProgramResult R = run(Server, {"http://www.example.com/"});
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_EQ(R.out, "");
    EXPECT_NE(R.err.find("no short link after 101 requests"), std::string::npos) << R.err;
    EXPECT_EQ(Server.connections(), 101);
}

TEST_F(CliTest, HelpVersionAndUsage)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("x")); });
    const ProgramResult Version = run(Server, {"--version"});
    EXPECT_EQ(Version.exitCode, 0);
    EXPECT_EQ(Version.out, "kurzo-cli 1.01.20140822\n");
    const ProgramResult Help = run(Server, {"--help"});
    EXPECT_EQ(Help.exitCode, 0);
    EXPECT_NE(Help.out.find("Usage: kurzo-cli LONG_LINK"), std::string::npos);
    EXPECT_EQ(run(Server, {}).exitCode, 2);
    EXPECT_EQ(run(Server, {"--bogus"}).exitCode, 2);
    // After "--" a leading dash is part of the link.
    run(Server, {"--", "-x"});
    EXPECT_EQ(Server.connections(), 101);
}

} // namespace

// kurzo-cli against a real kurzo-share (its reasons, its JSON API), hostile
// pages that try to reorder the terminal's text, Ctrl+C and the progress line.
#include "ChildProcess.h"
#include "RawServer.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

namespace {

using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::ProgramResult;
using KurzoTest::RawServer;
using namespace std::chrono_literals;

// The token the real service accepts for API writes; tests write it to a token file and also
// search the CLI's output for it, to show the token itself is never printed.
constexpr const char *Token = "cli-test-token-0123456789";

// Fixture for running kurzo-cli against a real kurzo-share child or a RawServer, with one
// temporary directory per test for the settings file, token file, database and request log. share
// is declared after dir, so it is destroyed first, while the directory holding its database and
// log still exists.
class CliServiceTest : public ::testing::Test {
protected:
    // A settings file pointing at the share page on Host, with Extra lines of [Service].
    std::string settings(const std::string &Host, const std::string &Extra = {})
    {
        // Both hosts are set to Host, so short links the share page returns are expected under the
        // same address. Extra is appended as is and must end each of its lines with a newline. The
        // returned path is what run() passes as KURZO_SETTINGS.
        return dir.write("kurzo.ini", "[Service]\nShareServiceHost=" + Host + "\nShortLinkHost=" + Host + "\n" + Extra);
    }

    ProgramResult run(const std::string &Ini, std::vector<std::string> Args)
    {
        // Trace: Args {"--lookup", "x"} becomes env LC_ALL=C.UTF-8 <cli> --lookup x, so the
        // Chinese messages compared below come out as UTF-8 whatever locale the test runner has.
        Args.insert(Args.begin(), {"/usr/bin/env", "LC_ALL=C.UTF-8", KURZO_CLI});
        // An empty http_proxy and no_proxy=* keep libcurl from sending the loopback requests
        // through a proxy set in the caller's environment.
        return KurzoTest::RunProgram(Args, {{"KURZO_SETTINGS", Ini}, {"http_proxy", ""}, {"no_proxy", "*"}});
    }

    // A real kurzo-share that takes API writes with Token.
    void startShare()
    {
        // The token file holds Token and a newline and is set to mode 0600 before the service is
        // started with it; tests later hand the same path to the CLI through tokenFile.
        tokenFile = dir.write("token", std::string(Token) + "\n");
        ::chmod(tokenFile.c_str(), 0600);
        // Unlike startLoggedShare, this passes 0 for --new-links-per-minute and writes no request
        // log.
        share = std::make_unique<KurzoTest::ShareChild>(
            KURZO_SHARE, std::vector<std::string>{"--db", dir.filePath("links.sqlite3"), "--api-token-file",
                                                  tokenFile, "--new-links-per-minute", "0"});
        // A failing ASSERT inside this void helper returns from the helper only; gtest still marks
        // the calling test as failed.
        ASSERT_TRUE(share->listening());
    }

    // A real kurzo-share at its default limits (or Flags' own), that logs each request.
    void startLoggedShare(std::vector<std::string> Flags = {})
    {
        tokenFile = dir.write("token", std::string(Token) + "\n");
        ::chmod(tokenFile.c_str(), 0600);
        // The caller's Flags come after the fixed database, token and log flags; the log file
        // named here is what loggedRequests reads.
        Flags.insert(Flags.begin(), {"--db", dir.filePath("links.sqlite3"), "--api-token-file", tokenFile, "--log",
                                     dir.filePath("requests.log")});
        share = std::make_unique<KurzoTest::ShareChild>(KURZO_SHARE, Flags);
        ASSERT_TRUE(share->listening());
    }

    // The requests the service logged whose line has What ("POST /api/v1/links "), once it has stopped.
    long loggedRequests(const std::string &What)
    {
        // The service is stopped with SIGTERM and must exit 0 before its log is read, so every
        // request it handled is in the file; share serves nothing more in that test afterwards.
        EXPECT_EQ(share->stop(SIGTERM), 0);
        std::ifstream Log(dir.filePath("requests.log"));
        long Count = 0;
        // A line counts once if it contains What anywhere; the spaces around " POST /api/v1/links
        // " keep it from matching a request for /api/v1/links/abc.
        for (std::string Line; std::getline(Log, Line);)
            Count += Line.find(What) != std::string::npos ? 1 : 0;
        return Count;
    }

    KurzoTest::TempDir dir;
    std::string tokenFile;
    std::unique_ptr<KurzoTest::ShareChild> share;
};

// One refusal the real service gives: extraSettings are appended to [Service], link is the only
// argument, and name becomes the test's suffix.
struct ReasonCase {
    const char *name;
    const char *extraSettings;
    const char *link;
    const char *said; // the whole sentence after "kurzo-cli: "
};

// gtest prints a parameter with this instead of dumping the struct's bytes, so failure messages
// show the case name.
void PrintTo(const ReasonCase &Case, std::ostream *Out) { *Out << Case.name; }

class CliReasonTest : public CliServiceTest, public ::testing::WithParamInterface<ReasonCase> {};

// The service's reason must reach standard error as exactly one line, with exit code 1 and nothing
// on standard output.
TEST_P(CliReasonTest, PrintsTheServicesReasonWhole)
{
    startShare();
    const ProgramResult R = run(settings(share->address(), GetParam().extraSettings), {GetParam().link});
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_EQ(R.out, "");
    EXPECT_EQ(R.err, std::string("kurzo-cli: ") + GetParam().said + "\n");
}

// The first two cases override one credential setting with a value the service refuses and expect
// HTTP 403 and the setting's name; the third sends "hello", which is no web address, and expects
// 400. The lambda turns each name into the test name, e.g.
// Refusals/CliReasonTest.PrintsTheServicesReasonWhole/WrongAppKey.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CliReasonTest,
    ::testing::Values(
        ReasonCase{"WrongAppKey", "ShareAppKey=00000000000000000000000000000000\n", "http://a.cn/",
                   "短网址服务拒绝了请求（HTTP 403，页面标题“拒绝访问 - Kurzo”）：应用密钥（appkey）缺失或不正确。"
                   "请检查设置 ShareAppKey。"},
        ReasonCase{"WrongAntiForgeryValue", "ShareAntiForgeryValue=0000\n", "http://a.cn/",
                   "短网址服务拒绝了请求（HTTP 403，页面标题“拒绝访问 - Kurzo”）：防伪值（g_tk）缺失或不正确。"
                   "请检查设置 ShareAntiForgeryValue。"},
        ReasonCase{"NotAWebAddress", "", "hello",
                   "短网址服务拒绝了请求（HTTP 400，页面标题“请求有误 - Kurzo”）：只能缩短以 http:// 或 https:// "
                   "开头的网址。"}),
    [](const ::testing::TestParamInfo<ReasonCase> &Info) { return std::string(Info.param.name); });

// Creates a link with an alias through the JSON API, then looks it up as text and as JSON, with
// and without the token, and creates one more from API settings given in the INI file.
TEST_F(CliServiceTest, MakesALinkThroughTheApiAndReadsItBack)
{
    startShare();
    const std::string Ini = settings("127.0.0.1:9");
    const std::string Api = "http://" + share->address() + "/api/v1/";
    // Across these runs the flags are given both as "--flag value" and as "--flag=value", so both
    // spellings are exercised.
    const ProgramResult Made =
        run(Ini, {"--api-url", Api, "--api-token-file=" + tokenFile, "--alias", "team-docs", "https://example.com/d"});
    EXPECT_EQ(Made.exitCode, 0) << Made.err;
    // The short link is the service's own address with the alias as its path.
    EXPECT_EQ(Made.out, "http://" + share->address() + "/team-docs\n");

    const ProgramResult Back = run(Ini, {"--api-url=" + Api, "--lookup", "team-docs"});
    EXPECT_EQ(Back.exitCode, 0) << Back.err;
    EXPECT_EQ(Back.out, "https://example.com/d\n");

    // With the token the whole link, visits and all; without, its public face.
    const ProgramResult Json =
        run(Ini, {"--json", "--api-url", Api, "--api-token-file=" + tokenFile, "--lookup", "team-docs"});
    // json::parse throws on anything but one JSON document, which gtest reports as a failure of
    // this test.
    const nlohmann::json Record = nlohmann::json::parse(Json.out);
    EXPECT_EQ(Record["code"], "team-docs");
    EXPECT_EQ(Record["longUrl"], "https://example.com/d");
    EXPECT_EQ(Record["visits"], 0);
    // Without the token the lookup still gives longUrl but leaves visits out.
    const nlohmann::json Public = nlohmann::json::parse(run(Ini, {"--json", "--api-url", Api, "--lookup", "team-docs"}).out);
    EXPECT_EQ(Public["longUrl"], "https://example.com/d");
    EXPECT_FALSE(Public.contains("visits"));

    // The same settings from the INI file; the token is only ever in its own file.
    const ProgramResult FromIni =
        run(settings("127.0.0.1:9", "ApiUrl=" + Api + "\nApiTokenFile=" + tokenFile + "\n"),
            {"--alias", "from-ini", "https://example.com/e"});
    // ApiUrl and ApiTokenFile in [Service] do what --api-url and --api-token-file do; no API flag
    // is given in this run.
    EXPECT_EQ(FromIni.out, "http://" + share->address() + "/from-ini\n") << FromIni.err;
    // The public lookup's output is not in this list, as that run's result was not kept.
    for (const ProgramResult *R : {&Made, &Back, &Json, &FromIni})
        EXPECT_EQ((R->out + R->err).find(Token), std::string::npos);
}

// A token file with the wrong token gives HTTP 401 and a message naming ApiTokenFile; the exact
// match on R.err also shows that neither token appears in it.
TEST_F(CliServiceTest, ApiRefusalNamesTheSettingAndNeverTheToken)
{
    startShare();
    const std::string Wrong = dir.write("wrong", "not-the-right-token-0123\n");
    ::chmod(Wrong.c_str(), 0600);
    const ProgramResult R = run(settings("127.0.0.1:9"), {"--api-url", "http://" + share->address() + "/api/v1/",
                                                           "--api-token-file", Wrong, "https://example.com/"});
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_EQ(R.err, "kurzo-cli: 短网址服务拒绝了请求（HTTP 401）：需要正确的令牌：Authorization: Bearer TOKEN。"
                     "请检查设置 ApiTokenFile。\n");
}

// args are the CLI arguments, where any that is exactly "API" is replaced with the RawServer's API
// address; said must appear somewhere in standard error.
struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *said;
};

void PrintTo(const UsageCase &Case, std::ostream *Out) { *Out << Case.name; }

class CliUsageTest : public CliServiceTest, public ::testing::WithParamInterface<UsageCase> {};

// Each argument error must exit 2 before contacting the API address or the share page, both of
// which point at this server, so its connection count must stay 0.
TEST_P(CliUsageTest, BadServiceOptionsAreRefusedBeforeAnyRequest)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("x")); });
    // This local Token shadows the namespace constant and holds the written file's path.
    const std::string Token = dir.write("token", "cli-test-token-0123456789\n");
    ::chmod(Token.c_str(), 0600);
    std::vector<std::string> Args = GetParam().args;
    for (std::string &A : Args)
        if (A == "API")
            A = Server.url("/api/v1/");
    const ProgramResult R = run(settings("127.0.0.1:" + std::to_string(Server.port())), Args);
    EXPECT_EQ(R.exitCode, 2);
    EXPECT_NE(R.err.find(GetParam().said), std::string::npos) << R.err;
    // One line that points at the help, never the whole help.
    EXPECT_TRUE(R.err.starts_with("kurzo-cli: ")) << R.err;
    EXPECT_TRUE(R.err.ends_with("。用法见 kurzo-cli --help。\n")) << R.err;
    // Exactly one newline means a single error line, not the help text.
    EXPECT_EQ(std::count(R.err.begin(), R.err.end(), '\n'), 1) << R.err;
    EXPECT_EQ(Server.connections(), 0);
}

// Two cases check --api-url's form, one an empty --api-token-file, three options that need the API
// or exactly one link, and the last three the general parser: a trailing option missing its value,
// an unknown option and no link at all.
INSTANTIATE_TEST_SUITE_P(
    Options, CliUsageTest,
    ::testing::Values(
        UsageCase{"ApiUrlNotHttp", {"--api-url=ftp://127.0.0.1/api/", "http://a.cn/"},
                  "--api-url “ftp://127.0.0.1/api/” 须是以 http:// 或 https:// 开头的完整地址"},
        UsageCase{"ApiUrlWithAQuery", {"--api-url", "http://127.0.0.1:9/api?x=1", "http://a.cn/"}, "不带 ? 或 #"},
        UsageCase{"EmptyTokenFile", {"--api-url", "API", "--api-token-file", "", "http://a.cn/"},
                  "--api-token-file 须是一个文件名"},
        UsageCase{"AliasForTwoLinks", {"--api-url", "API", "--alias", "ab-c", "http://a.cn/1", "http://a.cn/2"},
                  "须正好给出一个长网址"},
        UsageCase{"AliasWithoutTheApi", {"--alias", "ab-c", "http://a.cn/"}, "要经过 JSON API"},
        UsageCase{"LookupWithoutTheApi", {"--lookup", "ab-c"}, "要经过 JSON API"},
        UsageCase{"OptionWithoutItsValue", {"http://a.cn/", "--alias"}, "--alias 后面须跟一个值"},
        UsageCase{"UnknownOption", {"--bogus", "http://a.cn/"}, "kurzo-cli: 没有这个选项：--bogus。"},
        UsageCase{"NoLink", {}, "kurzo-cli: 没有给出长网址。"}),
    [](const ::testing::TestParamInfo<UsageCase> &Info) { return std::string(Info.param.name); });

// The server answers HTTP 400 with a title and a paragraph holding raw invisible UTF-8 sequences;
// none of the five may reach standard error raw, and the title (inside its quotes) and the
// paragraph text (after the colon) must show each as <U+XXXX> in place.
TEST_F(CliServiceTest, BidiAndZeroWidthCharactersFromATitleAreShownEscaped)
{
    RawServer Server([](Connection &C) {
        C.send(HttpAnswer("<title>\xE2\x80\xAEgpj.exe\xE2\x80\x8B\xEF\xBB\xBF</title><h1>x</h1>"
                          "<p>\xE2\x81\xA6\xE5\x9D\x8F\xE2\x80\x8F</p>",
                          400));
    });
    const ProgramResult R = run(settings("127.0.0.1:" + std::to_string(Server.port())), {"http://a.cn/"});
    EXPECT_EQ(R.exitCode, 1);
    for (const char *Raw : {"\xE2\x80\xAE", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE2\x81\xA6", "\xE2\x80\x8F"})
        EXPECT_EQ(R.err.find(Raw), std::string::npos) << R.err;
    EXPECT_NE(R.err.find("“<U+202E>gpj.exe<U+200B><U+FEFF>”"), std::string::npos) << R.err;
    EXPECT_NE(R.err.find("：<U+2066>坏<U+200F>。"), std::string::npos) << R.err;
}

TEST_F(CliServiceTest, LookupEscapesWhatAHostileServiceSends)
{
    const std::string Sneaky = "http://a.cn/\xE2\x80\xAEgpj.exe\xE2\x80\x8B";
    RawServer Server([&Sneaky](Connection &C) {
        C.send(HttpAnswer("{\"code\":\"abc\",\"shortUrl\":\"http://s/abc\",\"longUrl\":\"" + Sneaky + "\"}"));
    });
    const std::string Ini = settings("127.0.0.1:9");
    const ProgramResult Plain = run(Ini, {"--api-url", Server.url("/api/v1/"), "--lookup", "abc"});
    EXPECT_EQ(Plain.exitCode, 0) << Plain.err;
    EXPECT_EQ(Plain.out, "http://a.cn/<U+202E>gpj.exe<U+200B>\n");

    const ProgramResult Json = run(Ini, {"--json", "--api-url", Server.url("/api/v1/"), "--lookup", "abc"});
    // Each raw sequence inside Sneaky starts with these two bytes, so finding none shows that none
    // was written raw.
    EXPECT_EQ(Json.out.find("\xE2\x80"), std::string::npos) << Json.out;
    EXPECT_NE(Json.out.find("\\u202e"), std::string::npos) << Json.out;
    EXPECT_EQ(nlohmann::json::parse(Json.out)["longUrl"], Sneaky); // the same string for a reader
    ASSERT_FALSE(Server.requests().empty());
    // The first request must be a GET on links/<code> under the API path given.
    EXPECT_TRUE(Server.requests()[0].starts_with("GET /api/v1/links/abc HTTP/1.1\r\n")) << Server.requests()[0];
}

// The server accepts and then stays silent for 60 s; RunTimeoutSeconds=60 keeps the run's own
// bound from ending the CLI first, so only the signal can end it.
TEST_F(CliServiceTest, CtrlCCancelsARequestInFlightAndSaysSo)
{
    RawServer Silent([](Connection &C) { C.pause(60s); });
    const std::string Ini = settings("127.0.0.1:" + std::to_string(Silent.port()), "RunTimeoutSeconds=60\n");
    KurzoTest::ChildProcess Cli({"/usr/bin/env", "LC_ALL=C.UTF-8", "KURZO_SETTINGS=" + Ini, KURZO_CLI, "http://a.cn/"});
    ASSERT_TRUE(Cli.started());
    // Polls up to 2000 × 10 ms = 20 s for the CLI to connect, so that SIGINT arrives while the
    // request is in flight.
    for (int I = 0; I < 2000 && Silent.connections() == 0; ++I)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Silent.connections(), 1);
    // 130 is 128 plus SIGINT's number 2, the usual status for a process ended by that signal.
    EXPECT_EQ(Cli.stop(SIGINT), 130);
    // Only a handled signal writes this; a plain death by SIGINT would give 130 too.
    EXPECT_TRUE(Cli.waitForLine("kurzo-cli: 已取消（向 http://127.0.0.1:", 5s).has_value());
    // Still one connection: the cancelled request is not retried.
    EXPECT_EQ(Silent.connections(), 1);
}

// The answers alternate: with ++Asked at 1 the first request gets 503, at 2 the link page, at 3 a
// 503 again, so each link needs two requests; the test looks for attempt 1 shown on link 1 and
// attempt 2 on link 2.
TEST_F(CliServiceTest, BatchOnATerminalShowsProgress)
{
    // The counter is shared by reference with the server's handler, hence atomic.
    std::atomic<int> Asked{0};
    RawServer Server([&Asked](Connection &C) {
        C.send(++Asked % 2 ? HttpAnswer("busy", 503)
                           : HttpAnswer("<input type=\"hidden\" name=\"shorturl\" value=\"http://s.kurzo.test/P\"/>"));
    });
    // Written directly rather than through settings(), so that ShortLinkHost is s.kurzo.test, the
    // host of the link in the page above, while the share page is the RawServer.
    const std::string Ini = dir.write("kurzo.ini", "[Service]\nShareServiceHost=127.0.0.1:" +
                                                       std::to_string(Server.port()) + "\nShortLinkHost=s.kurzo.test\n");
    // script(1) gives the program a terminal and copies what it wrote.
    const std::string Command = std::string("env LC_ALL=C.UTF-8 KURZO_SETTINGS=") + Ini + " " + KURZO_CLI +
                                " http://a.cn/1 http://a.cn/2";
    // script -q drops its own banners, -e passes on the command's exit code, -c runs Command and
    // /dev/null discards the typescript; whatever the CLI writes to the pseudo-terminal, standard
    // error included, arrives in Terminal.out.
    const ProgramResult Terminal = KurzoTest::RunProgram({"/usr/bin/script", "-qec", Command, "/dev/null"});
    EXPECT_EQ(Terminal.exitCode, 0) << Terminal.out << Terminal.err;
    // The batch's count first, then the link and its request.
    EXPECT_NE(Terminal.out.find("1/2（第 1 个参数）：第 1/101 次请求，剩余 "), std::string::npos) << Terminal.out;
    EXPECT_NE(Terminal.out.find("2/2（第 2 个参数）：第 2/101 次请求，剩余 "), std::string::npos) << Terminal.out;
    EXPECT_NE(Terminal.out.find("/120 秒"), std::string::npos) << Terminal.out;
    EXPECT_NE(Terminal.out.find("kurzo-cli: 共 2 个链接：取得短网址 2 个，失败 0 个。"), std::string::npos)
        << Terminal.out;

    // Not on a terminal: no progress, only the summary.
    const ProgramResult Piped = run(Ini, {"http://a.cn/1", "http://a.cn/2"});
    // Both outputs are matched exactly, so not one progress byte may appear when standard error is
    // not a terminal.
    EXPECT_EQ(Piped.err, "kurzo-cli: 共 2 个链接：取得短网址 2 个，失败 0 个。\n");
    EXPECT_EQ(Piped.out, "http://s.kurzo.test/P\nhttp://s.kurzo.test/P\n");
}

// Example: NumberedLinks("p/", 2) gives "p/1\np/2\n".
std::string NumberedLinks(const std::string &Prefix, int Count)
{
    std::string Lines;
    for (int I = 1; I <= Count; ++I)
        Lines += Prefix + std::to_string(I) + "\n";
    return Lines;
}

// Splits at each '\n' and keeps empty lines; text after the last newline is dropped, so "a\n\nb"
// gives {"a", ""}.
std::vector<std::string> OutLines(const std::string &Text)
{
    std::vector<std::string> Out;
    std::size_t From = 0;
    for (std::size_t End; (End = Text.find('\n', From)) != std::string::npos; From = End + 1)
        Out.push_back(Text.substr(From, End - From));
    return Out;
}

// Fifty links read from standard input ("-") through the API, against a service running at its
// default limits.
TEST_F(CliServiceTest, ApiBatchAtTheDefaultLimitsMakesEveryLinkWaitingAsAsked)
{
    startLoggedShare();
    const std::string Ini = settings("127.0.0.1:9");
    const std::string Links = dir.write("links.txt", NumberedLinks("https://example.com/polite/", 50));
    // sh -c runs with $0 set to Links, so exec "$@" < "$0" replaces the shell with env and the
    // CLI, with standard input read from the links file.
    const ProgramResult R = KurzoTest::RunProgram(
        {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", Links, "/usr/bin/env", "LC_ALL=C.UTF-8", KURZO_CLI, "--api-url",
         "http://" + share->address() + "/api/v1/", "--api-token-file", tokenFile, "-"},
        {{"KURZO_SETTINGS", Ini}, {"http_proxy", ""}, {"no_proxy", "*"}});
    EXPECT_EQ(R.exitCode, 0) << R.err;
    const std::vector<std::string> Made = OutLines(R.out);
    ASSERT_EQ(Made.size(), 50u) << R.out;
    for (const std::string &Link : Made)
        EXPECT_TRUE(Link.starts_with("http://" + share->address() + "/")) << Link;
    // All fifty short links are distinct: each long link got its own code.
    EXPECT_EQ(std::set<std::string>(Made.begin(), Made.end()).size(), 50u);
    EXPECT_EQ(R.err, "kurzo-cli: 共 50 个链接：新建 50 个，失败 0 个。\n");
    // At most one 429 a link, each waited out, never a burst of retries.
    const long Posts = loggedRequests(" POST /api/v1/links ");
    EXPECT_GE(Posts, 50);
    EXPECT_LE(Posts, 100);
}

// The share page's limit is set to 60 a minute with a burst of 2 and applied to loopback clients
// too, so six links cross it; 6 to 12 share-page requests means each link waited after at most one
// refusal, and no "\n\n" means no link was left empty.
TEST_F(CliServiceTest, SharePageBatchPastItsLimitWaitsAsAsked)
{
    startLoggedShare({"--limit-loopback", "--share-links-per-minute", "60", "--share-links-burst", "2"});
    const ProgramResult R =
        run(settings(share->address()), {"http://a.cn/s1", "http://a.cn/s2", "http://a.cn/s3", "http://a.cn/s4",
                                         "http://a.cn/s5", "http://a.cn/s6"});
    EXPECT_EQ(R.exitCode, 0) << R.err;
    EXPECT_EQ(OutLines(R.out).size(), 6u) << R.out;
    EXPECT_EQ(R.out.find("\n\n"), std::string::npos) << R.out;
    const long Shares = loggedRequests(" GET /index.php ");
    EXPECT_GE(Shares, 6);
    EXPECT_LE(Shares, 12);
}

// Checks that an --api-url without its trailing slash and a token file named relative to the
// working directory both work, and that spaces around the long link are trimmed. sh gets the
// temporary directory as $0, cds into it and execs the CLI, so "./token" resolves to the file
// startShare wrote.
TEST_F(CliServiceTest, ApiAddressWithoutItsSlashAndARelativeTokenFileAreTaken)
{
    startShare();
    const std::string Ini = settings("127.0.0.1:9");
    // Run from the folder that holds the token, named by its bare file name.
    const ProgramResult R = KurzoTest::RunProgram(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.filePath(""), "/usr/bin/env", "LC_ALL=C.UTF-8", KURZO_CLI,
         "--api-url", "http://" + share->address() + "/api/v1", "--api-token-file", "./token", "--alias", "no-slash",
         "  https://example.com/trimmed  "},
        {{"KURZO_SETTINGS", Ini}, {"http_proxy", ""}, {"no_proxy", "*"}});
    EXPECT_EQ(R.exitCode, 0) << R.err;
    EXPECT_EQ(R.out, "http://" + share->address() + "/no-slash\n");
    const ProgramResult Back = run(Ini, {"--api-url", "http://" + share->address() + "/api/v1", "--lookup", "no-slash"});
    // The lookup returns the long link without the spaces it was given with.
    EXPECT_EQ(Back.out, "https://example.com/trimmed\n") << Back.err;
}

} // namespace

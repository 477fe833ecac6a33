/*
 * Runs kurzo-cli as a child process against loopback servers that play the share page or the JSON
 * API, and checks its exit code, standard output and standard error exactly. CliTest::run writes a
 * kurzo.ini pointing ShareServiceHost at a port and wraps the program in env, and in sh when
 * standard input is given. Parameterized suites cover batches from arguments and standard input,
 * locales, Retry-After waits, unreachable services and libcurl's failure text. HoldingService and
 * PlainWhereTlsIs are servers with state of their own: one answers 429 until a chosen time, the
 * other answers plain HTTP where TLS is expected.
 */
#include "ChildProcess.h"
#include "Ports.h"
#include "RawServer.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>


namespace {

using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::ProgramResult;
using KurzoTest::ClosedPort;
using KurzoTest::RawServer;

// Fixture that owns the test's temporary directory; the run overloads build the settings file and
// command line for each start of the CLI.
class CliTest : public ::testing::Test {
protected:
    // Points kurzo-cli at a loopback share page.
    ProgramResult run(const RawServer &Server, std::vector<std::string> Args)
    {
        // Forwards to the full overload with default Options.
        return run(Server.port(), std::move(Args), {});
    }

    // Per-run variations for run(); a default-constructed Options is what the two-argument run
    // uses.
    struct Options {
        std::string locale = "C.UTF-8";
        std::string moreSettings;  // extra lines of [Service]
        const char *input = nullptr; // standard input, when given
    };

    ProgramResult run(int Port, std::vector<std::string> Args, const Options &With)
    {
        // ShortLinkHost is s.kurzo.test, the host of every link page the servers in this file
        // send.
        const std::string Ini =
            dir.write("kurzo.ini", "[Service]\nShareServiceHost=127.0.0.1:" + std::to_string(Port) +
                                       "\nShortLinkHost=s.kurzo.test\n" + With.moreSettings);
        // Trace for Args {"x"}: first {cli, "x"}, then {"/usr/bin/env", "LC_ALL=C.UTF-8", cli,
        // "x"}; inserting env second is what puts it in front of the program.
        Args.insert(Args.begin(), KURZO_CLI);
        // env(1) replaces the caller's LC_ALL rather than adding a second one.
        Args.insert(Args.begin(), {"/usr/bin/env", "LC_ALL=" + With.locale});
        if (With.input) {
            const std::string Input = dir.write("input.txt", With.input);
            // sh gets $0 = "sh" and $1 = the input file; the script saves $1, shifts it off so
            // "$@" is the env command line, and execs that with standard input from the file.
            Args.insert(Args.begin(), {"/bin/sh", "-c", "input=$1; shift; exec \"$@\" < \"$input\"", "sh", Input});
        }
        return KurzoTest::RunProgram(Args, {{"KURZO_SETTINGS", Ini},
                                            {"http_proxy", ""},
                                            {"no_proxy", "*"}});
    }
    KurzoTest::TempDir dir;
};

// The long link has a space and non-ASCII text; the request must carry it form-encoded, the space
// as '+', ':', '/' and the UTF-8 bytes as %XX, with '&' on both sides so it is a field of its own.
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

// An empty argument exits 2 with a one-line message and opens no connection.
TEST_F(CliTest, EmptyLinkIsRefusedWithoutARequest)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("x")); });
    const ProgramResult R = run(Server, {""});
    EXPECT_EQ(R.exitCode, 2);
    EXPECT_EQ(R.err, "网址链接不可为空.\n");
    EXPECT_EQ(R.out, "");
    EXPECT_EQ(Server.connections(), 0);
}

// A service that only ever answers 503 gets exactly 101 requests for the one link, after which the
// CLI gives up with exit 1.
TEST_F(CliTest, NoShortLinkAfterEveryAttemptFails)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("<p>busy</p>", 503)); });
    const ProgramResult R = run(Server, {"http://www.example.com/"});
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_EQ(R.out, "");
    EXPECT_NE(R.err.find("发出了 101 次请求，仍没有短网址"), std::string::npos) << R.err;
    EXPECT_EQ(Server.connections(), 101);
}

// None of --version, --help, no arguments or an unknown option connects, so all 101 connections
// counted at the end come from the "-x" run, which shows "-x" after "--" was sent as a link.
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

// A share page answer carrying Link in the hidden shorturl field the CLI takes the short link
// from.
std::string LinkPage(const std::string &Link)
{
    return HttpAnswer("<input type=\"hidden\" name=\"shorturl\" value=\"" + Link + "\"/>");
}

// Gives http://s.kurzo.test/<name> for a long link http://a.cn/ok/<name>, and
// refuses any other long link with a 400 page.
void ShortenOkLinks(Connection &C)
{
    const std::string Key = "&url=http%3A%2F%2Fa.cn%2Fok%2F";
    const std::size_t At = C.request.find(Key);
    if (At == std::string::npos) {
        C.send(HttpAnswer("<title>bad link</title>", 400));
        return;
    }
    const std::size_t From = At + Key.size();
    C.send(LinkPage("http://s.kurzo.test/" + C.request.substr(From, C.request.find('&', From) - From)));
}

// One batch run: args, optional standard input, the exact standard output and exit code, and
// errLines that must appear in standard error.
struct BatchCase {
    const char *name;
    std::vector<std::string> args;
    const char *input;
    std::string out;
    int exitCode;
    std::vector<std::string> errLines; // each must appear on standard error, in order
};

// Named by its case in test names, not dumped as bytes.
void PrintTo(const BatchCase &Case, std::ostream *Out) { *Out << Case.name; }

class CliBatchTest : public CliTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(CliBatchTest, OneLineOutPerLinkInTheOrderGiven)
{
    const BatchCase &Case = GetParam();
    RawServer Server(&ShortenOkLinks);
    Options With;
    With.input = Case.input;
    const ProgramResult R = run(Server.port(), Case.args, With);
    EXPECT_EQ(R.out, Case.out) << R.err;
    EXPECT_EQ(R.exitCode, Case.exitCode) << R.err;
    // Each expected line is searched for after the end of the one before, so order matters; a
    // missing line leaves From where it was, so later lines are still checked.
    std::size_t From = 0;
    for (const std::string &Line : Case.errLines) {
        const std::size_t At = R.err.find(Line, From);
        EXPECT_NE(At, std::string::npos) << "missing: " << Line << "\nin: " << R.err;
        From = At == std::string::npos ? From : At + Line.size();
    }
}

// Cases: CRLF and a last line without newline; a refused link leaving an empty output line and
// exit 1; blank and whitespace-only lines (one holding U+3000) skipped and counted but still given
// an empty output line; whitespace bytes trimmed from arguments and input lines; a blank argument;
// an invalid line giving exit 2 with no request; "-" expanding in place among arguments, with
// errors then numbered by argument; and empty input exiting 0.
INSTANTIATE_TEST_SUITE_P(
    Batches, CliBatchTest,
    ::testing::Values(
        BatchCase{"AllWorked", {"-"}, "http://a.cn/ok/A1\nhttp://a.cn/ok/B2\r\nhttp://a.cn/ok/C3",
                  "http://s.kurzo.test/A1\nhttp://s.kurzo.test/B2\nhttp://s.kurzo.test/C3\n", 0, {}},
        BatchCase{"FailedLinkLeavesAnEmptyLine",
                  {"-"}, "http://a.cn/ok/A1\nhttp://a.cn/refused\nhttp://a.cn/ok/C3\n",
                  "http://s.kurzo.test/A1\n\nhttp://s.kurzo.test/C3\n", 1,
                  {"kurzo-cli: 第 2 行：短网址服务拒绝了请求（HTTP 400，页面标题\u201Cbad link\u201D）。",
                   "kurzo-cli: 共 3 个链接：取得短网址 2 个，失败 1 个。"}},
        BatchCase{"BlankLinesAreSkippedAndCounted", {"-"}, "http://a.cn/ok/A1\n\n \t\u3000\nhttp://a.cn/ok/C3\n",
                  "http://s.kurzo.test/A1\n\n\nhttp://s.kurzo.test/C3\n", 0,
                  {"kurzo-cli: 共 2 个链接：取得短网址 2 个，失败 0 个；跳过了 2 个空行。"}},
        BatchCase{"SpacesAroundALinkAreTrimmed", {" http://a.cn/ok/Arg ", "-"},
                  "\xEF\xBB\xBFhttp://a.cn/ok/Bom\n\t http://a.cn/ok/Tab\xC2\xA0\r\n",
                  "http://s.kurzo.test/Arg\nhttp://s.kurzo.test/Bom\nhttp://s.kurzo.test/Tab\n", 0, {}},
        BatchCase{"BlankArgumentInABatch", {"http://a.cn/ok/A1", "  ", "http://a.cn/ok/A3"}, nullptr,
                  "http://s.kurzo.test/A1\n\nhttp://s.kurzo.test/A3\n", 0, {"跳过了 1 个空行。"}},
        BatchCase{"LineNotValidInTheLocale", {"-"}, "http://a.cn/ok/A1\nhttp://a.cn/\xFF\n",
                  "http://s.kurzo.test/A1\n\n", 2,
                  {"kurzo-cli: 第 2 行：这个链接不是本地字符集（UTF-8）中的有效文字，没有发出请求。"}},
        BatchCase{"ArgumentsAndStandardInputMixed",
                  {"http://a.cn/ok/First", "-", "http://a.cn/refused"}, "http://a.cn/ok/Middle\n",
                  "http://s.kurzo.test/First\nhttp://s.kurzo.test/Middle\n\n", 1,
                  {"kurzo-cli: 第 3 个参数：短网址服务拒绝了请求"}},
        BatchCase{"EmptyInput", {"-"}, "", "", 0, {"kurzo-cli: 没有要缩短的链接。"}}),
    [](const ::testing::TestParamInfo<BatchCase> &Info) { return std::string(Info.param.name); });

// The second input line is not under /ok/, so it is refused, and it holds double quotes; each
// output line must parse on its own as one JSON object, and exit 1 follows from the one failed
// link.
TEST_F(CliTest, JsonGivesOneObjectALine)
{
    RawServer Server(&ShortenOkLinks);
    Options With;
    With.input = "http://a.cn/ok/Js1\nhttp://a.cn/\"引号\"\n";
    const ProgramResult R = run(Server.port(), {"--json", "-"}, With);
    EXPECT_EQ(R.exitCode, 1) << R.err;
    std::istringstream Lines(R.out);
    std::string Line;
    std::vector<nlohmann::json> Objects;
    while (std::getline(Lines, Line))
        Objects.push_back(nlohmann::json::parse(Line));
    ASSERT_EQ(Objects.size(), 2u) << R.out;
    // Keys come in a fixed order with longUrl first, checked on the raw text because parsing does
    // not keep order.
    EXPECT_TRUE(R.out.starts_with("{\"longUrl\":\"http://a.cn/ok/Js1\",\"shortUrl\":")) << R.out;
    EXPECT_EQ(Objects[0]["shortUrl"], "http://s.kurzo.test/Js1");
    EXPECT_EQ(Objects[0]["attempts"], 1);
    EXPECT_TRUE(Objects[0]["error"].is_null());
    EXPECT_EQ(Objects[1]["longUrl"], "http://a.cn/\"引号\"");
    EXPECT_EQ(Objects[1]["shortUrl"], "");
    // Both links took one attempt: the 400 refusal was not retried.
    EXPECT_EQ(Objects[1]["attempts"], 1);
    EXPECT_NE(Objects[1]["error"].get<std::string>().find("短网址服务拒绝了请求"), std::string::npos);
}

// sent is the percent-encoded url field the server must receive; null means the argument is
// refused before any request.
struct LocaleCase {
    const char *name;
    const char *locale;
    std::string argument;
    const char *sent; // the url value sent; null: refused without a request
};

// Named by its case in test names, not dumped as bytes.
void PrintTo(const LocaleCase &Case, std::ostream *Out) { *Out << Case.name; }

class CliLocaleTest : public CliTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(CliLocaleTest, ArgumentIsReadInTheLocaleOrRefused)
{
    const LocaleCase &Case = GetParam();
    RawServer Server([](Connection &C) { C.send(LinkPage("http://s.kurzo.test/L")); });
    Options With;
    With.locale = Case.locale;
    const ProgramResult R = run(Server.port(), {Case.argument}, With);
    // Refused cases must exit 2 with no connection and say so in the locale's own encoding.
    if (!Case.sent) {
        EXPECT_EQ(R.exitCode, 2);
        EXPECT_EQ(Server.connections(), 0);
        // Said in the locale's own character set: "没有发出请求" in GB18030 there.
        const bool Gb = std::string_view(Case.locale).ends_with("GB18030");
        EXPECT_NE(R.err.find(Gb ? "\xC3\xBB\xD3\xD0\xB7\xA2\xB3\xF6\xC7\xEB\xC7\xF3" : "没有发出请求"), std::string::npos)
            << R.err;
        return;
    }
    EXPECT_EQ(R.exitCode, 0) << R.err;
    ASSERT_EQ(Server.requests().size(), 1u);
    EXPECT_NE(Server.requests()[0].find(std::string("&url=") + Case.sent + "&"), std::string::npos)
        << Server.requests()[0];
    EXPECT_EQ(Server.requests()[0].find("%EF%BF%BD"), std::string::npos); // never U+FFFD
}

// Under C and POSIX the argument is still read as UTF-8; under zh_CN.GB18030 its two bytes are
// converted and sent as the same %E4%B8%AD as the POSIX case; the last three arguments are not
// valid text in their locales and must be refused.
INSTANTIATE_TEST_SUITE_P(
    Locales, CliLocaleTest,
    ::testing::Values(
        LocaleCase{"PlainAsciiLocaleReadsUtf8", "C", "http://zh.wikipedia.org/wiki/短网址",
                   "http%3A%2F%2Fzh.wikipedia.org%2Fwiki%2F%E7%9F%AD%E7%BD%91%E5%9D%80"},
        LocaleCase{"PosixLocaleReadsUtf8", "POSIX", "中", "%E4%B8%AD"},
        LocaleCase{"Gb18030Locale", "zh_CN.GB18030", "\xD6\xD0", "%E4%B8%AD"},
        LocaleCase{"InvalidUtf8", "C.UTF-8", "http://a.cn/\xFF", nullptr},
        LocaleCase{"InvalidUtf8UnderC", "C", "\xE4\xB8", nullptr},
        LocaleCase{"InvalidGb18030", "zh_CN.GB18030", "\xD6", nullptr}),
    [](const ::testing::TestParamInfo<LocaleCase> &Info) { return std::string(Info.param.name); });

// Even under the C locale the message comes out as the same UTF-8 bytes as under C.UTF-8.
TEST_F(CliTest, MessagesPrintCorrectlyUnderTheCLocale)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("x")); });
    Options With;
    With.locale = "C";
    const ProgramResult R = run(Server.port(), {""}, With);
    EXPECT_EQ(R.exitCode, 2);
    EXPECT_EQ(R.err, "网址链接不可为空.\n");
}

// A 400 refusal ends after one connection and quotes the page title; a port with no service gives
// 101 attempts and a hint that the service may not be running; a service answering 503 is named by
// its status, without that hint.
TEST_F(CliTest, BlamesTheServiceOnlyWhenItNeverAnswered)
{
    RawServer Refusing([](Connection &C) { C.send(HttpAnswer("<title>链接无效</title>", 400)); });
    const ProgramResult Refused = run(Refusing, {"http://a.cn/"});
    EXPECT_EQ(Refused.exitCode, 1);
    EXPECT_EQ(Refusing.connections(), 1);
    EXPECT_EQ(Refused.err, "kurzo-cli: 短网址服务拒绝了请求（HTTP 400，页面标题\u201C链接无效\u201D）。\n");

    const ProgramResult Nobody = run(ClosedPort(), {"http://a.cn/"}, {});
    EXPECT_EQ(Nobody.exitCode, 1);
    EXPECT_NE(Nobody.err.find("kurzo-cli: 向 http://127.0.0.1:"), std::string::npos) << Nobody.err;
    EXPECT_NE(Nobody.err.find("/ 发出了 101 次请求，仍没有短网址"), std::string::npos) << Nobody.err;
    EXPECT_NE(Nobody.err.find("无法连接到短网址服务"), std::string::npos) << Nobody.err;
    EXPECT_NE(Nobody.err.find("短网址服务在运行吗"), std::string::npos) << Nobody.err;

    RawServer Busy([](Connection &C) { C.send(HttpAnswer("<p>busy</p>", 503)); });
    const ProgramResult Answered = run(Busy, {"http://a.cn/"});
    EXPECT_NE(Answered.err.find("HTTP 503"), std::string::npos) << Answered.err;
    EXPECT_EQ(Answered.err.find("短网址服务在运行吗"), std::string::npos) << Answered.err;
}

// RunTimeoutSeconds=1 against a server that holds the connection for 60 s: the CLI must stop after
// its one request and name the bound in its message.
TEST_F(CliTest, RunTimeOutEndsASilentServiceAndSaysSo)
{
    RawServer Silent([](Connection &C) { C.pause(std::chrono::seconds(60)); });
    Options With;
    With.moreSettings = "RunTimeoutSeconds=1\n";
    const ProgramResult R = run(Silent.port(), {"http://a.cn/"}, With);
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_EQ(R.out, "");
    EXPECT_NE(R.err.find("在 RunTimeoutSeconds=1 秒内没有取得短网址（向 http://127.0.0.1:"), std::string::npos)
        << R.err;
    EXPECT_NE(R.err.find("/ 发出了 1 次请求），已停止。"), std::string::npos) << R.err;
    EXPECT_EQ(Silent.connections(), 1);
}

// The link in the page starts with ESC-led control sequences before an otherwise valid link; the
// CLI must refuse it as unacceptable, write nothing to standard output and no ESC byte to standard
// error.
TEST_F(CliTest, HostileCandidateNeverReachesTheTerminal)
{
    RawServer Server([](Connection &C) {
        C.send(LinkPage("\x1b]0;owned\x07\x1b[2Jhttp://s.kurzo.test/x"));
    });
    const ProgramResult R = run(Server, {"http://a.cn/"});
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_EQ(R.out, "");
    EXPECT_EQ(R.err.find('\x1b'), std::string::npos) << R.err;
    EXPECT_NE(R.err.find("应答中的短网址不可接受"), std::string::npos) << R.err;
}

// The help text must mention the batch form, --json and its four keys, RunTimeoutSeconds and the
// empty line a failed link leaves.
TEST_F(CliTest, HelpShowsBatchJsonAndTheRunBound)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("x")); });
    const ProgramResult Help = run(Server, {"--help"});
    for (const char *Text : {"kurzo-cli [--json] -", "--json", "\"longUrl\"", "\"shortUrl\"",
                             "\"attempts\"", "\"error\"", "RunTimeoutSeconds", "empty line"})
        EXPECT_NE(Help.out.find(Text), std::string::npos) << Text;
}

// The terminal tool and the service load no Qt: the window is the only part that needs it.
TEST(CliLinkTest, NoQtInTheTerminalToolOrTheService)
{
    // ldd lists the shared libraries each program loads; exit 0 and a libc.so line show the
    // listing is real before the absence of libQt means anything.
    for (const char *Program : {KURZO_CLI, KURZO_SHARE}) {
        const ProgramResult R = KurzoTest::RunProgram({"/usr/bin/ldd", Program});
        ASSERT_EQ(R.exitCode, 0) << Program << R.err;
        EXPECT_NE(R.out.find("libc.so"), std::string::npos) << R.out; // ldd did list the libraries
        EXPECT_EQ(R.out.find("libQt"), std::string::npos) << Program << "\n" << R.out;
        // The number of ldd lines is recorded as a test property under the program's path, in
        // gtest's XML output.
        RecordProperty(Program, std::to_string(std::count(R.out.begin(), R.out.end(), '\n')));
    }
}

// A service that asks to be left alone: its first answer is a 429 whose
// Retry-After (seconds or an HTTP date) names a time, and every request that
// comes before that time gets another 429. A client that does not wait sends
// all its attempts into it; one that waits sends one request more in all.
class HoldingService {
public:
    // DateForm picks an HTTP date over seconds for the first Retry-After; Api picks a 201 JSON
    // answer over a link page once the wait has passed.
    HoldingService(bool DateForm, bool Api) : dateForm(DateForm), api(Api) {}

    void serve(Connection &C)
    {
        // The lock guards held and notBefore and is released before each send.
        std::unique_lock Guard(lock);
        const auto Now = std::chrono::system_clock::now();
        if (!held) {
            held = true;
            // A whole second, as a date says it; one to two seconds on.
            notBefore = std::chrono::ceil<std::chrono::seconds>(Now) + std::chrono::seconds(1);
            const std::string Header = dateForm ? "Retry-After: " + HttpDate(notBefore) + "\r\n"
                                                : std::string("Retry-After: 2\r\n");
            // The seconds form counts from Now, not from the rounded time: "Retry-After: 2" sent
            // at :10.3 holds until :12.3.
            if (!dateForm)
                notBefore = Now + std::chrono::seconds(2);
            Guard.unlock();
            C.send(HttpAnswer("{\"error\":\"太快了。\",\"status\":429}", 429, Header));
            return;
        }
        // Any request before notBefore gets another 429 with Retry-After: 1, so a client that
        // ignored the first wait shows up as extra connections.
        if (Now < notBefore) {
            Guard.unlock();
            C.send(HttpAnswer("{\"error\":\"太快了。\",\"status\":429}", 429, "Retry-After: 1\r\n"));
            return;
        }
        Guard.unlock();
        C.send(api ? HttpAnswer("{\"code\":\"k\",\"shortUrl\":\"http://s.kurzo.test/k\",\"created\":true}", 201)
                   : LinkPage("http://s.kurzo.test/k"));
    }

private:
    // Formats At in UTC as Day, DD Mon YYYY HH:MM:SS GMT; the 64-byte buffer holds that with room
    // to spare.
    static std::string HttpDate(std::chrono::system_clock::time_point At)
    {
        const std::time_t T = std::chrono::system_clock::to_time_t(At);
        std::tm Parts{};
        ::gmtime_r(&T, &Parts);
        char Text[64];
        std::strftime(Text, sizeof Text, "%a, %d %b %Y %H:%M:%S GMT", &Parts);
        return Text;
    }

    std::mutex lock;
    // Becomes true at the first request and never goes back, so only the first request sets the
    // wait.
    bool held = false;
    std::chrono::system_clock::time_point notBefore{};
    const bool dateForm, api;
};

struct WaitCase {
    const char *name;
    bool dateForm;
    bool api;
};

void PrintTo(const WaitCase &Case, std::ostream *Out) { *Out << Case.name; }

// apiArgs writes the token file and returns the flags that send requests to Server's /api/v1/
// instead of the share page.
class CliWaitTest : public CliTest, public ::testing::WithParamInterface<WaitCase> {
protected:
    // The API's settings for a loopback stand-in, with a token file.
    std::vector<std::string> apiArgs(const RawServer &Server)
    {
        const std::string Token = dir.write("token", "cli-test-token-0123456789\n");
        ::chmod(Token.c_str(), 0600);
        return {"--api-url", Server.url("/api/v1/"), "--api-token-file", Token};
    }
};

// Trace: link 1's first request gets the 429 and the CLI waits; its retry after notBefore
// succeeds, then links 2 to 4 succeed at once, five connections in all. Any request sent during
// the wait would raise the count.
TEST_P(CliWaitTest, BatchWaitsOnceAsTheServiceAsks)
{
    HoldingService Service(GetParam().dateForm, GetParam().api);
    RawServer Server([&Service](Connection &C) { Service.serve(C); });
    std::vector<std::string> Args = GetParam().api ? apiArgs(Server) : std::vector<std::string>{};
    for (const char *Link : {"http://a.cn/1", "http://a.cn/2", "http://a.cn/3", "http://a.cn/4"})
        Args.push_back(Link);
    const ProgramResult R = run(Server.port(), Args, {});
    EXPECT_EQ(R.exitCode, 0) << R.err;
    EXPECT_EQ(R.out, "http://s.kurzo.test/k\nhttp://s.kurzo.test/k\n"
                                                              "http://s.kurzo.test/k\nhttp://s.kurzo.test/k\n");
    // The 429, then the four links: the wait held the first link's retry and the links after it.
    EXPECT_EQ(Server.connections(), 5) << R.err;
}

INSTANTIATE_TEST_SUITE_P(RetryAfter, CliWaitTest,
                         ::testing::Values(WaitCase{"SecondsThroughTheSharePage", false, false},
                                           WaitCase{"DateThroughTheSharePage", true, false},
                                           WaitCase{"SecondsThroughTheApi", false, true},
                                           WaitCase{"DateThroughTheApi", true, true}),
                         [](const ::testing::TestParamInfo<WaitCase> &Info) { return std::string(Info.param.name); });

// Unlike OutLines, a last line without a newline is kept: "a\nb" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string &Text)
{
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        Out.push_back(Line);
    return Out;
}

// Every answer is a 429 asking for 3600 s, more than the 30 s run; link 1 sends its one request
// and gets no retry, links 2 and 3 fail on the same wait without a request of their own, and after
// those three the last three are not tried. Each link, tried or not, still gets its empty output
// line.
TEST_F(CliTest, WaitLongerThanTheRunIsNotTakenAndEndsTheBatchSoon)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("<p>later</p>", 429, "Retry-After: 3600\r\n")); });
    Options With;
    With.moreSettings = "RunTimeoutSeconds=30\n";
    With.input = "http://a.cn/1\nhttp://a.cn/2\nhttp://a.cn/3\nhttp://a.cn/4\nhttp://a.cn/5\nhttp://a.cn/6\n";
    const ProgramResult R = run(Server.port(), {"-"}, With);
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_EQ(R.out, "\n\n\n\n\n\n");
    EXPECT_EQ(Server.connections(), 1); // the one that said "not for an hour"
    const std::vector<std::string> Err = Lines(R.err);
    ASSERT_EQ(Err.size(), 5u) << R.err;
    EXPECT_TRUE(Err[0].starts_with("kurzo-cli: 第 1 行：短网址服务要求 3600 秒后再试，超出了 RunTimeoutSeconds=30 "
                                   "秒所剩的时间（向 http://127.0.0.1:"))
        << Err[0];
    EXPECT_NE(Err[0].find("发出了 1 次请求），没有再发。上一次请求：短网址服务拒绝了请求（HTTP 429）"), std::string::npos)
        << Err[0];
    EXPECT_NE(Err[2].find("第 3 行：短网址服务要求 "), std::string::npos) << Err[2];
    EXPECT_EQ(Err[3], "kurzo-cli: 短网址服务要求等待的时间超出了连续 3 个链接各自的运行时间，余下的 3 个链接没有尝试。");
    EXPECT_EQ(Err[4], "kurzo-cli: 共 6 个链接：失败 3 个，未尝试 3 个。");
}

// The server answers 429 asking for 60 s, within RunTimeoutSeconds=120, so the CLI waits; SIGINT
// during the wait must end it with 130, no second request and a message naming argument 1.
TEST_F(CliTest, CtrlCEndsAWaitTheServiceAskedFor)
{
    std::atomic<bool> Answered{false};
    RawServer Server([&Answered](Connection &C) {
        C.send(HttpAnswer("<p>later</p>", 429, "Retry-After: 60\r\n"));
        // Set only after the 429 is sent, so the loop below ends only once the answer is on its
        // way.
        Answered = true;
    });
    const std::string Ini = dir.write("kurzo.ini", "[Service]\nShareServiceHost=127.0.0.1:" +
                                                       std::to_string(Server.port()) +
                                                       "\nShortLinkHost=s.kurzo.test\nRunTimeoutSeconds=120\n");
    KurzoTest::ChildProcess Cli({"/usr/bin/env", "LC_ALL=C.UTF-8", "KURZO_SETTINGS=" + Ini, "no_proxy=*", KURZO_CLI,
                                 "http://a.cn/1", "http://a.cn/2"});
    ASSERT_TRUE(Cli.started());
    // Waits up to 2000 × 10 ms = 20 s for that answer.
    for (int I = 0; I < 2000 && !Answered; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Answered);
    EXPECT_EQ(Cli.stop(SIGINT, std::chrono::seconds(20)), 130);
    EXPECT_EQ(Server.connections(), 1);
    EXPECT_NE(Cli.errorText().find("kurzo-cli: 第 1 个参数：已取消（向 http://127.0.0.1:"), std::string::npos)
        << Cli.errorText();
}

struct UnreachableCase {
    const char *name;
    bool api;
};

void PrintTo(const UnreachableCase &Case, std::ostream *Out) { *Out << Case.name; }

class CliUnreachableTest : public CliTest, public ::testing::WithParamInterface<UnreachableCase> {};

// 200 links against a port with nothing listening, through the share page or the API: the CLI must
// give up after three links that could not connect, leaving 197 untried, yet print one empty
// output line for each of the 200.
TEST_P(CliUnreachableTest, StoppedServiceEndsABatchInAFewLines)
{
    const int Port = ClosedPort();
    std::string Input;
    for (int I = 1; I <= 200; ++I)
        Input += "http://a.cn/" + std::to_string(I) + "\n";
    // timeout(1) bounds the run at 120 s and would exit 124, so exit 1 shows the CLI ended the
    // batch itself.
    std::vector<std::string> Args = {"/usr/bin/timeout", "120", KURZO_CLI};
    if (GetParam().api) {
        const std::string Token = dir.write("token", "cli-test-token-0123456789\n");
        ::chmod(Token.c_str(), 0600);
        Args.insert(Args.end(), {"--api-url", "http://127.0.0.1:" + std::to_string(Port) + "/api/v1/",
                                 "--api-token-file", Token});
    }
    Args.push_back("-");
    // Written by hand because run() is not used here: the CLI runs under timeout, and standard
    // input goes to RunProgram directly.
    const std::string Ini = dir.write("kurzo.ini", "[Service]\nShareServiceHost=127.0.0.1:" + std::to_string(Port) +
                                                       "\nShortLinkHost=s.kurzo.test\n");
    Args.insert(Args.begin(), {"/usr/bin/env", "LC_ALL=C.UTF-8"});
    const ProgramResult R =
        KurzoTest::RunProgram(Args, {{"KURZO_SETTINGS", Ini}, {"http_proxy", ""}, {"no_proxy", "*"}}, Input);
    EXPECT_EQ(R.exitCode, 1) << "124 would be timeout(1) ending it\n" << R.err;
    EXPECT_EQ(R.out, std::string(200, '\n'));
    const std::vector<std::string> Err = Lines(R.err);
    ASSERT_EQ(Err.size(), 5u) << R.err;
    for (int I = 0; I < 3; ++I) {
        EXPECT_TRUE(Err[I].starts_with("kurzo-cli: 第 " + std::to_string(I + 1) + " 行：向 http://127.0.0.1:"))
            << Err[I];
        EXPECT_NE(Err[I].find("无法连接到短网址服务：连接被拒绝或无法建立，那里可能没有服务在运行（"), std::string::npos)
            << Err[I];
    }
    EXPECT_EQ(Err[3], "kurzo-cli: 连续 3 个链接都无法连接到短网址服务，余下的 197 个链接没有尝试。");
    EXPECT_EQ(Err[4], "kurzo-cli: 共 200 个链接：失败 3 个，未尝试 197 个。");
}

INSTANTIATE_TEST_SUITE_P(Services, CliUnreachableTest,
                         ::testing::Values(UnreachableCase{"SharePage", false}, UnreachableCase{"Api", true}),
                         [](const ::testing::TestParamInfo<UnreachableCase> &Info) {
                             return std::string(Info.param.name);
                         });

TEST_F(CliTest, ServiceThatAnswersIsTriedForEveryLink)
{
    // Refusals that do not end a run, from a service that is there: the batch goes on.
    RawServer Server([](Connection &C) {
        C.send(C.request.find("url=http%3A%2F%2Fa.cn%2Fok") != std::string::npos ? LinkPage("http://s.kurzo.test/ok")
                                                                                  : HttpAnswer("<p>busy</p>", 503));
    });
    Options With;
    With.input = "http://a.cn/1\nhttp://a.cn/2\nhttp://a.cn/3\nhttp://a.cn/4\nhttp://a.cn/ok\n";
    const ProgramResult R = run(Server.port(), {"-"}, With);
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_EQ(R.out, "\n\n\n\nhttp://s.kurzo.test/ok\n");
    // Each of the four refused links takes 101 requests, 503 every time, and the fifth succeeds
    // with one: 4 × 101 + 1 = 405.
    EXPECT_EQ(Server.connections(), 4 * 101 + 1);
    EXPECT_NE(R.err.find("kurzo-cli: 共 5 个链接：取得短网址 1 个，失败 4 个。"), std::string::npos) << R.err;
    EXPECT_EQ(R.err.find("没有尝试"), std::string::npos) << R.err;
}

// closes chooses between a server that accepts and then closes and a port with nothing on it; said
// must appear in standard error.
struct CurlCase {
    const char *name;
    bool closes; // the stand-in closes without a word; else it is not there at all
    const char *said;
};

void PrintTo(const CurlCase &Case, std::ostream *Out) { *Out << Case.name; }

class CliCurlFailureTest : public CliTest, public ::testing::WithParamInterface<CurlCase> {};

TEST_P(CliCurlFailureTest, LibcurlsFailureIsSaidInChineseWithItsOwnWords)
{
    RawServer Server([](Connection &) {}); // closes at once
    const ProgramResult R = run(GetParam().closes ? Server.port() : ClosedPort(), {"http://a.cn/"}, {});
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_NE(R.err.find(GetParam().said), std::string::npos) << R.err;
}

// Each message must give the Chinese explanation followed by libcurl's own English text in
// brackets.
INSTANTIATE_TEST_SUITE_P(
    Faults, CliCurlFailureTest,
    ::testing::Values(CurlCase{"Refused", false, "：连接被拒绝或无法建立，那里可能没有服务在运行（Failed to connect to 127.0.0.1 port "},
                      CurlCase{"EmptyReply", true, "：服务器没有返回任何数据就断开了连接（Empty reply from server）。"}),
    [](const ::testing::TestParamInfo<CurlCase> &Info) { return std::string(Info.param.name); });

// Plain HTTP where TLS is expected: each connection gets an HTTP answer at
// once, before any handshake, and is closed.
class PlainWhereTlsIs {
public:
    // The thread polls the held listening socket with a 100 ms timeout, so it sees stopping within
    // about 100 ms; each accepted connection gets one HTTP answer at once and is closed.
    PlainWhereTlsIs()
        : accepter([this] {
              while (!stopping) {
                  pollfd P{held.fd(), POLLIN, 0};
                  if (::poll(&P, 1, 100) <= 0)
                      continue;
                  const int Fd = ::accept4(held.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                  if (Fd < 0)
                      continue;
                  const std::string Answer = HttpAnswer("plain");
                  // MSG_NOSIGNAL keeps a send to a peer that has gone from raising SIGPIPE in the
                  // test process; the byte count is not checked.
                  [[maybe_unused]] const ssize_t N = ::send(Fd, Answer.data(), Answer.size(), MSG_NOSIGNAL);
                  ::close(Fd);
              }
          })
    {
    }
    // Setting stopping and joining here, before any member is destroyed, keeps the thread from
    // touching held after it is gone.
    ~PlainWhereTlsIs()
    {
        stopping = true;
        accepter.join();
    }
    int port() const { return held.port(); }

private:
    KurzoTest::HeldPort held{KurzoTest::HeldPort::Mode::Listening};
    std::atomic<bool> stopping{false};
    // Declared last, so held and stopping are constructed before the thread that reads them
    // starts.
    std::thread accepter;
};

// ShareServiceScheme=https makes the CLI start a TLS handshake with a peer that answers in plain
// HTTP; the failure must be named as a handshake failure.
TEST_F(CliTest, TlsHandshakeFailureIsSaidInChinese)
{
    PlainWhereTlsIs Peer;
    ASSERT_GT(Peer.port(), 0);
    Options With;
    With.moreSettings = "ShareServiceScheme=https\nRunTimeoutSeconds=5\n"; // a few tries say enough
    const ProgramResult R = run(Peer.port(), {"http://a.cn/"}, With);
    EXPECT_EQ(R.exitCode, 1);
    EXPECT_NE(R.err.find("无法连接到短网址服务：TLS 握手失败（"), std::string::npos) << R.err;
}

} // namespace

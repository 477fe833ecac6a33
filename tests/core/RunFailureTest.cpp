// What a run says about its failures, its time bound, and the one connection
// and cookie store that its attempts (and the links of a batch) share.

#include "LocaleText.h"
#include "Ports.h"
#include "RawServer.h"
#include "ShortLinkCommand.h"

#include <gtest/gtest.h>

#include <ostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>

namespace {

using GetLinks::FailureCause;
using GetLinks::ShortLinkOutcome;
using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::ClosedPort;
using KurzoTest::RawServer;
using namespace std::chrono_literals;

// Builds the one fragment a run looks for in an answer: a hidden input named shorturl whose value
// is the candidate link. An answer without it fails with NoShortLink in the cases below.
std::string SharePage(const std::string &ShortLink)
{
    return "<input type=\"hidden\" name=\"shorturl\" value=\"" + ShortLink + "\"/>";
}

GetLinks::ServiceSettings SettingsFor(int Port)
{
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ShareServiceHost = "127.0.0.1:" + std::to_string(Port);
    S.ShortLinkHost = "s.kurzo.test";
    return S;
}

// Runs one whole short-link command for a single long link, handed over through readLongLink. The
// lambda holds its own copy of LongLink, and every other callback keeps its default.
GetLinks::ShortLinkResult Shorten(const GetLinks::ServiceSettings &Settings,
                                  std::u16string LongLink = u"http://a.cn/")
{
    GetLinks::ShortLinkCallbacks Callbacks;
    Callbacks.readLongLink = [LongLink] { return LongLink; };
    return GetLinks::RunShortLinkCommand(Settings, Callbacks);
}

// One canned answer and what a run must report for it: the outcome, the number of attempts (and so
// of connections), and the cause, HTTP status and page title that every failure carries.
struct CauseCase {
    const char *name;
    std::string answer;
    ShortLinkOutcome outcome;
    // 1 where a refusal ends the run at once; 101 where every attempt is used up, which is
    // MaxShortLinkAttempts according to the closed-port test.
    int attempts;
    FailureCause cause;
    // 0 where no HTTP status line could be read, as for the non-HTTP head.
    long status;
    std::u16string title;
};

// Named by its case in test names, not dumped as bytes.
void PrintTo(const CauseCase &Case, std::ostream *Out) { *Out << Case.name; }

class FailureCauseTest : public ::testing::TestWithParam<CauseCase> {};

TEST_P(FailureCauseTest, EveryFailedAttemptSaysWhy)
{
    const CauseCase &Case = GetParam();
    // The handler answers once and returns, so each retry has to connect again and meets the same
    // answer. That is why the connection count equals the attempt count here, unlike in the
    // keep-alive test below.
    RawServer Server([&Case](Connection &C) { C.send(Case.answer); });
    const GetLinks::ShortLinkResult R = Shorten(SettingsFor(Server.port()));

    EXPECT_EQ(R.outcome, Case.outcome);
    EXPECT_EQ(R.attempts, Case.attempts);
    EXPECT_EQ(Server.connections(), Case.attempts);
    // This is an ASSERT, not an EXPECT, because the loop below is only meaningful when there is
    // exactly one failure per attempt.
    ASSERT_EQ(R.failures.size(), static_cast<std::size_t>(Case.attempts));
    for (const GetLinks::AttemptFailure &F : R.failures) {
        EXPECT_EQ(F.cause, Case.cause);
        EXPECT_EQ(F.httpStatus, Case.status);
        EXPECT_EQ(F.pageTitle, Case.title);
    }
}

// 400 and 403 end the run after one attempt with Refused; 429, 503, a missing marker, a foreign
// host and a non-HTTP head use all 101 attempts. The 403 title shows that the tag name is matched
// without regard to case and that inner whitespace is collapsed and trimmed. "<TITLE >\n
// Forbidden\t key </title>" becomes "Forbidden key". The last lambda names each test after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailureCauseTest,
    ::testing::Values(
        // The service refused this very link: asking 100 more times can't help.
        CauseCase{"RefusalEndsTheRunAtOnce",
                  HttpAnswer("<html><head><title>链接无效 - Kurzo</title></head></html>", 400),
                  ShortLinkOutcome::Refused, 1, FailureCause::HttpStatus, 400, u"链接无效 - Kurzo"},
        CauseCase{"WrongKeyEndsTheRunAtOnce", HttpAnswer("<TITLE >\n  Forbidden\t key </title>", 403),
                  ShortLinkOutcome::Refused, 1, FailureCause::HttpStatus, 403, u"Forbidden key"},
        CauseCase{"TooManyRequestsIsTriedAgain", HttpAnswer("<title>slow down</title>", 429),
                  ShortLinkOutcome::AllAttemptsFailed, 101, FailureCause::HttpStatus, 429, u"slow down"},
        CauseCase{"ServerErrorIsTriedAgain", HttpAnswer("", 503), ShortLinkOutcome::AllAttemptsFailed,
                  101, FailureCause::HttpStatus, 503, u""},
        CauseCase{"AnswerWithoutTheMarker", HttpAnswer("<title>busy</title><p>try later</p>"),
                  ShortLinkOutcome::AllAttemptsFailed, 101, FailureCause::NoShortLink, 200, u"busy"},
        CauseCase{"CandidateOnAnotherHost", HttpAnswer(SharePage("http://evil.example/s.kurzo.test")),
                  ShortLinkOutcome::AllAttemptsFailed, 101, FailureCause::RefusedShortLink, 200, u""},
        CauseCase{"HeadThatIsNotHttp", "SSH-2.0-OpenSSH_9.2\r\n\r\n", ShortLinkOutcome::AllAttemptsFailed,
                  101, FailureCause::TransferFailed, 0, u""}),
    [](const ::testing::TestParamInfo<CauseCase> &Info) { return std::string(Info.param.name); });

// One failing answer and the setting its last failure must point at.
struct BlameCase {
    const char *name;
    std::string answer;
    std::string settingsKey; // the setting the failure points at; empty: none
};

void PrintTo(const BlameCase &Case, std::ostream *Out) { *Out << Case.name; }

class SettingToCheckTest : public ::testing::TestWithParam<BlameCase> {};

// A setting is named only where changing it can help.
TEST_P(SettingToCheckTest, NamesTheSettingOnlyWhenItIsToBlame)
{
    // The handler captures nothing: GetParam is static in googletest's parameter interface, so it
    // can still fetch the current case.
    RawServer Server([](Connection &C) { C.send(GetParam().answer); });
    const GetLinks::ShortLinkResult R = Shorten(SettingsFor(Server.port()));
    // Each case here is a failure. CandidateWithEscapes has the right host, but escape bytes in
    // its value; no setting names it, because no setting change would make it pass.
    EXPECT_NE(R.outcome, ShortLinkOutcome::Found);
    EXPECT_EQ(R.lastFailure().settingsKey, GetParam().settingsKey);
}

// Both 403 pages share the status and differ only in body text: WrongKeyPage must point at
// ShareAppKey and WrongTokenPage at ShareAntiForgeryValue. A 404 points at ShareServiceHost, while
// a 400 refusal and a 503 name no setting.
INSTANTIATE_TEST_SUITE_P(
    Answers, SettingToCheckTest,
    ::testing::Values(
        BlameCase{"CandidateOnAnotherHost", HttpAnswer(SharePage("http://evil.example/x")), "ShortLinkHost"},
        BlameCase{"CandidateWithEscapes", HttpAnswer(SharePage("http://s.kurzo.test/\x1b[2J")), ""},
        BlameCase{"WrongKeyPage", HttpAnswer("<h1>403</h1><p>应用密钥（appkey）缺失或不正确。</p>", 403), "ShareAppKey"},
        BlameCase{"WrongTokenPage", HttpAnswer("<h1>403</h1><p>防伪值（g_tk）缺失或不正确。</p>", 403),
                  "ShareAntiForgeryValue"},
        BlameCase{"NoSuchPage", HttpAnswer("<h1>404</h1><p>没有这个页面。</p>", 404), "ShareServiceHost"},
        BlameCase{"RefusedLink", HttpAnswer("<h1>400</h1><p>网址中含有控制字符。</p>", 400), ""},
        BlameCase{"ServerError", HttpAnswer("", 503), ""}),
    [](const ::testing::TestParamInfo<BlameCase> &Info) { return std::string(Info.param.name); });

TEST(RunFailureTest, NothingListeningIsCouldNotConnectAndSaysSo)
{
    // ClosedPort gives a port with nothing listening, so every one of the 101 attempts fails
    // before any HTTP status exists (status 0). The description opens with a fixed connection
    // sentence and blames ShareServiceHost.
    const GetLinks::ShortLinkResult R = Shorten(SettingsFor(ClosedPort()));
    EXPECT_EQ(R.outcome, ShortLinkOutcome::AllAttemptsFailed);
    EXPECT_EQ(R.attempts, GetLinks::MaxShortLinkAttempts);
    ASSERT_EQ(R.failures.size(), 101u);
    EXPECT_EQ(R.lastFailure().cause, FailureCause::CouldNotConnect);
    EXPECT_EQ(R.lastFailure().httpStatus, 0);
    EXPECT_TRUE(GetLinks::DescribeFailure(R.lastFailure()).starts_with(u"无法连接到短网址服务"));
    EXPECT_EQ(R.lastFailure().settingsKey, "ShareServiceHost");
}

TEST(RunFailureTest, RunTimeOutEndsASilentServiceAsIfStopped)
{
    // The server accepts the connection and stays silent for 60 s. Only the run's 1 s bound can
    // end the attempt, so outcome TimedOut with cause Stopped shows which limit fired.
    RawServer Server([](Connection &C) { C.pause(60s); }); // accepts, never answers
    GetLinks::ServiceSettings S = SettingsFor(Server.port());
    S.RunTimeoutSeconds = 1;
    const auto Started = std::chrono::steady_clock::now();
    const GetLinks::ShortLinkResult R = Shorten(S);
    EXPECT_EQ(R.outcome, ShortLinkOutcome::TimedOut);
    EXPECT_EQ(R.attempts, 1); // the one request that never got its answer
    ASSERT_FALSE(R.failures.empty());
    EXPECT_EQ(R.lastFailure().cause, FailureCause::Stopped);
    EXPECT_EQ(R.lastFailure().detail, "the run's time is up");
    // Ended by the run's bound, not by the 20 s stall time-out of one request.
    EXPECT_LT(std::chrono::steady_clock::now() - Started, 15s);
}

// A keep-alive service: answers every request on a connection with Answer(n),
// n counting the requests of the whole server from 1.
RawServer KeepAliveServer(std::atomic<int> &Count,
                          std::function<std::string(int, const std::string &)> Answer)
{
    // Count is captured by reference, so the atomic must outlive the server. In the batch test it
    // is declared first and so destroyed last. Answer is copied into the handler.
    return RawServer([&Count, Answer](Connection &C) {
        // Answers the request already read with the connection, then waits on the same connection
        // for the next one. The handler ends when a send fails or readNextRequest reports no
        // further request.
        do {
            // The pre-increment numbers requests from 1 across every connection, so request 4 of
            // the batch test is the second link's first request.
            const std::string Body = Answer(++Count, C.request);
            std::string Extra;
            // For example "cookie:sid=first-run": substr(7) skips "cookie:", giving "Set-Cookie:
            // sid=first-run; Path=/". The body is still sent as it is, and since it has no marker
            // that attempt finds no link.
            if (Body.starts_with("cookie:")) // "cookie:NAME=VALUE" sets a cookie, no link
                Extra = "Set-Cookie: " + Body.substr(7) + "; Path=/\r\n";
            // An exact Content-Length lets the client find the end of the body without the
            // connection closing, so the connection can carry the next request.
            if (!C.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) +
                        "\r\n" + Extra + "\r\n" + Body))
                return;
        } while (C.readNextRequest());
    });
}

TEST(RunFailureTest, AttemptsAndTheLinksOfABatchShareOneConnectionAndTheRunsCookies)
{
    std::atomic<int> Count{0};
    // N counts requests over both runs: 1 sets the cookie, 2 has no link, 3 gives the first link
    // on its third attempt, and 4 gives the second link.
    RawServer Server = KeepAliveServer(Count, [](int N, const std::string &) -> std::string {
        switch (N) {
        case 1: return "cookie:sid=first-run";  // link 1, attempt 1
        case 2: return "<p>no link yet</p>";    // link 1, attempt 2
        case 3: return SharePage("http://s.kurzo.test/One");
        default: return SharePage("http://s.kurzo.test/Two");
        }
    });
    const GetLinks::ServiceSettings S = SettingsFor(Server.port());
    // One PageFetcher is passed to both runs. Connection reuse across the batch therefore depends
    // on sharing it, and both the server and the fetcher count exactly one connection.
    GetLinks::PageFetcher Fetcher;
    // Aggregate order: readLongLink comes first, and the second callback is left empty.
    GetLinks::ShortLinkCallbacks First{[] { return std::u16string(u"http://a.cn/1"); }, {}};
    GetLinks::ShortLinkCallbacks Second{[] { return std::u16string(u"http://a.cn/2"); }, {}};

    const GetLinks::ShortLinkResult One = GetLinks::RunShortLinkCommand(Fetcher, S, First);
    const GetLinks::ShortLinkResult Two = GetLinks::RunShortLinkCommand(Fetcher, S, Second);

    EXPECT_EQ(One.shortLink, u"http://s.kurzo.test/One");
    EXPECT_EQ(One.attempts, 3);
    EXPECT_EQ(Two.shortLink, u"http://s.kurzo.test/Two");
    EXPECT_EQ(Server.connections(), 1);
    EXPECT_EQ(Fetcher.connectionsOpened(), 1);
    const std::vector<std::string> Requests = Server.requests();
    ASSERT_EQ(Requests.size(), 4u);
    // The first request goes out before any Set-Cookie has been seen, so it carries no cookie.
    EXPECT_EQ(Requests[0].find("Cookie:"), std::string::npos);
    // The run's later attempts carry its cookie...
    EXPECT_NE(Requests[1].find("\r\nCookie: sid=first-run\r\n"), std::string::npos) << Requests[1];
    EXPECT_NE(Requests[2].find("\r\nCookie: sid=first-run\r\n"), std::string::npos) << Requests[2];
    // ...and the next link of the batch starts without it.
    EXPECT_EQ(Requests[3].find("Cookie:"), std::string::npos) << Requests[3];
}

TEST(RunFailureTest, HttpsSchemeIsUsedForTheShareAddress)
{
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ShareServiceScheme = "https";
    S.ShareServiceHost = "share.example";
    // The scheme setting replaces the start of the share address: the URL begins with scheme,
    // "://", host and "/index.php?".
    EXPECT_TRUE(GetLinks::BuildShareRequestUrl(S, u"x").starts_with("https://share.example/index.php?"));
}

} // namespace

/*
 * Drives RunShortLinkCommand against a RawServer on loopback whose handler chooses each answer,
 * and checks the outcome, the attempt count and what the server received. SettingsFor aims the
 * built-in settings at that server. Shorten feeds a fixed long link through readLongLink, records
 * every attempt number and can stop at one. Watch collects progress reports instead. The cases
 * cover a found link, pages that never count as one, retries, empty input, a stop between attempts
 * or during a hanging request, and the progress reported on the way.
 */
#include "RawServer.h"
#include "ShortLinkCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using GetLinks::ShortLinkOutcome;
using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::RawServer;
using namespace std::chrono_literals;

// Carries the link twice, as paragraph text and as the value of a hidden input named shorturl; the
// rejected cases reuse this page with another host or letter case, so they fail on the host alone.
std::string SharePage(const std::string &ShortLink)
{
    return "<html><body><p>" + ShortLink + "</p><input type=\"hidden\" name=\"shorturl\" value=\"" +
           ShortLink + "\"/></body></html>";
}

// Only the share host moves, to the server's loopback port; the app key and anti-forgery value
// stay built in, and the first test reads them back into the expected request.
GetLinks::ServiceSettings SettingsFor(const RawServer &Server)
{
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ShareServiceHost = "127.0.0.1:" + std::to_string(Server.port());
    S.ShortLinkHost = "s.kurzo.test";
    return S;
}

struct CommandRun {
    GetLinks::ShortLinkResult result;
    int reads = 0;
    std::vector<int> attemptsSeen;
};

// Copies of a std::stop_source share one stop state, so a stop requested by the attemptStarted
// callback or through the caller's source reaches the token given to the command. The default
// StopAtAttempt of -1 never matches, as attempt numbers start at 0.
CommandRun Shorten(const GetLinks::ServiceSettings &Settings, const std::u16string &LongLink,
            std::stop_source Stop = {}, int StopAtAttempt = -1)
{
    CommandRun R;
    GetLinks::ShortLinkCallbacks Callbacks;
    Callbacks.readLongLink = [&] {
        ++R.reads;
        return LongLink;
    };
    Callbacks.attemptStarted = [&](int Attempt) {
        R.attemptsSeen.push_back(Attempt);
        // Stopping inside the callback for attempt N lets a test see whether that attempt's
        // request still goes out.
        if (Attempt == StopAtAttempt)
            Stop.request_stop();
    };
    R.result = GetLinks::RunShortLinkCommand(Settings, Callbacks, Stop.get_token());
    return R;
}

TEST(ShortLinkCommandTest, FirstAnswerWithTheLinkEndsTheCommandAfterOneRequest)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer(SharePage("http://s.kurzo.test/Ab3dE9x"))); });
    const GetLinks::ServiceSettings Settings = SettingsFor(Server);
    // The link has a space, a query and a non-ASCII character: in the expected head the space
    // becomes +, the characters : / ? = become %3A %2F %3F %3D, and 中 becomes its UTF-8 bytes
    // %E4%B8%AD.
    const CommandRun R = Shorten(Settings, u"http://a.cn/x y?z=中");

    EXPECT_EQ(R.result.outcome, ShortLinkOutcome::Found);
    EXPECT_EQ(R.result.shortLink, u"http://s.kurzo.test/Ab3dE9x");
    EXPECT_EQ(R.result.attempts, 1);
    ASSERT_EQ(Server.requests().size(), 1u);
    const std::string Head = Server.requests()[0];
    const std::string Expected = "GET /index.php?c=share&a=index&title="
                                 "&url=http%3A%2F%2Fa.cn%2Fx+y%3Fz%3D%E4%B8%AD"
                                 "&appkey=" + Settings.ShareAppKey +
                                 "&site=&pic=&g_tk=" + Settings.ShareAntiForgeryValue +
                                 " HTTP/1.1\r\nHost: " + Settings.ShareServiceHost +
                                 "\r\n";
    EXPECT_TRUE(Head.starts_with(Expected)) << Head;
}

TEST(ShortLinkCommandTest, BuildsTheShareAddressFromTheSettings)
{
    GetLinks::ServiceSettings S;
    S.ShareServiceHost = "share.example:8080";
    S.ShareAppKey = "0123456789abcdef0123456789abcdef";
    S.ShareAntiForgeryValue = "0042";
    // The long link goes in already encoded: a+b comes out unchanged, so the URL builder adds no
    // second encoding.
    EXPECT_EQ(GetLinks::BuildShareRequestUrl(S, u"a+b"),
              std::string("http://share.example:8080/index.php?c=share&a=index&title=&url=a+b"
                             "&appkey=0123456789abcdef0123456789abcdef&site=&pic=&g_tk=0042"));
}

struct FailingPage {
    const char *name;
    std::string page;
};

class RejectedAnswerTest : public ::testing::TestWithParam<FailingPage> {};

TEST_P(RejectedAnswerTest, EveryOneOfTheAttemptsIsSpent)
{
    const std::string Page = GetParam().page;
    RawServer Server([&Page](Connection &C) { C.send(HttpAnswer(Page)); });
    const CommandRun R = Shorten(SettingsFor(Server), u"http://a.cn/");

    EXPECT_EQ(R.result.outcome, ShortLinkOutcome::AllAttemptsFailed);
    EXPECT_EQ(R.result.shortLink, std::u16string());
    EXPECT_EQ(R.result.attempts, GetLinks::MaxShortLinkAttempts);
    EXPECT_EQ(Server.connections(), GetLinks::MaxShortLinkAttempts);
    EXPECT_EQ(R.reads, GetLinks::MaxShortLinkAttempts + 1); // the empty check, then each attempt
    // attemptStarted gets 0-based numbers, so spending all attempts shows as 101 callbacks running
    // from 0 to 100.
    ASSERT_EQ(R.attemptsSeen.size(), 101u);
    EXPECT_EQ(R.attemptsSeen.front(), 0);
    EXPECT_EQ(R.attemptsSeen.back(), 100);
}

// Each case is named by FailingPage::name; HostInOtherLetterCase shows that the host is matched
// case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Pages, RejectedAnswerTest,
    ::testing::Values(FailingPage{"HostInOtherLetterCase", SharePage("http://S.Kurzo.Test/Ab3")},
                      FailingPage{"OtherHost", SharePage("http://elsewhere.test/Ab3")},
                      FailingPage{"NoMarker", "<html>busy, try again</html>"},
                      FailingPage{"EmptyPage", ""}),
    [](const ::testing::TestParamInfo<FailingPage> &Info) { return std::string(Info.param.name); });

TEST(ShortLinkCommandTest, KeepsTryingUntilAnAnswerCarriesTheLink)
{
    std::atomic<int> Served{0};
    // Two 503 answers without a link come before the one that carries it: attempts ends at 3, and
    // reads at 4, one for the empty check and one per attempt.
    RawServer Server([&Served](Connection &C) {
        if (++Served < 3)
            C.send(HttpAnswer("<p>no link yet</p>", 503));
        else
            C.send(HttpAnswer(SharePage("http://s.kurzo.test/third")));
    });
    const CommandRun R = Shorten(SettingsFor(Server), u"x");
    EXPECT_EQ(R.result.outcome, ShortLinkOutcome::Found);
    EXPECT_EQ(R.result.shortLink, u"http://s.kurzo.test/third");
    EXPECT_EQ(R.result.attempts, 3);
    EXPECT_EQ(R.reads, 4);
}

TEST(ShortLinkCommandTest, EmptyInputSendsNothingButSpacesAreNotEmpty)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer(SharePage("http://s.kurzo.test/sp"))); });
    // An empty long link ends the command before any connection, while two spaces are sent,
    // encoded as ++.
    const CommandRun Empty = Shorten(SettingsFor(Server), std::u16string());
    EXPECT_EQ(Empty.result.outcome, ShortLinkOutcome::EmptyInput);
    EXPECT_EQ(Empty.result.attempts, 0);
    EXPECT_EQ(Server.connections(), 0);

    const CommandRun Spaces = Shorten(SettingsFor(Server), u"  ");
    EXPECT_EQ(Spaces.result.outcome, ShortLinkOutcome::Found);
    ASSERT_EQ(Server.requests().size(), 1u);
    EXPECT_NE(Server.requests()[0].find("&url=++&"), std::string::npos);
}

TEST(ShortLinkCommandTest, StopBetweenAttemptsSendsNoMoreRequests)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("no marker")); });
    std::stop_source Stop;
    const CommandRun R = Shorten(SettingsFor(Server), u"x", Stop, 5);
    EXPECT_EQ(R.result.outcome, ShortLinkOutcome::Cancelled);
    EXPECT_EQ(Server.connections(), 5); // attempts 0 to 4; attempt 5 was stopped before it went out
}

TEST(ShortLinkCommandTest, StopEndsARequestThatIsNeverAnswered)
{
    // The server never answers within the test; Worker.join returns only if the stop ends the
    // pending request, and one connection shows nothing was retried after it.
    RawServer Server([](Connection &C) { C.pause(60s); });
    std::stop_source Stop;
    GetLinks::ShortLinkResult Result;
    std::thread Worker([&] { Result = Shorten(SettingsFor(Server), u"x", Stop).result; });
    // Waiting for the connection makes the stop land while the request is out, not before the
    // first attempt.
    while (Server.connections() == 0)
        std::this_thread::sleep_for(10ms);
    Stop.request_stop();
    Worker.join();
    EXPECT_EQ(Result.outcome, ShortLinkOutcome::Cancelled);
    EXPECT_EQ(Server.connections(), 1);
}

struct ProgressSeen {
    std::vector<GetLinks::RunProgress> reports;
    std::vector<int> started; // attempt numbers told to attemptStarted, 1-based
};

// Passes no stop token, and turns the 0-based attempt number into a 1-based one so it compares
// directly with RunProgress::attempt.
ProgressSeen Watch(const GetLinks::ServiceSettings &Settings)
{
    ProgressSeen Seen;
    GetLinks::ShortLinkCallbacks Callbacks;
    Callbacks.readLongLink = [] { return std::u16string(u"http://a.cn/"); };
    Callbacks.attemptStarted = [&](int Attempt) { Seen.started.push_back(Attempt + 1); };
    Callbacks.progress = [&](const GetLinks::RunProgress &P) { Seen.reports.push_back(P); };
    GetLinks::RunShortLinkCommand(Settings, Callbacks);
    return Seen;
}

TEST(ShortLinkCommandTest, ProgressCountsAttemptsOf101AndTheTimeLeft)
{
    std::atomic<int> Asked{0};
    RawServer Server([&](Connection &C) {
        C.send(++Asked < 3 ? HttpAnswer("busy", 503) : HttpAnswer(SharePage("http://s.kurzo.test/P")));
    });
    GetLinks::ServiceSettings S = SettingsFor(Server);
    S.RunTimeoutSeconds = 40;
    const ProgressSeen Seen = Watch(S);
    // One report as each request starts, and more if one waits a second.
    std::vector<int> Attempts;
    for (std::size_t I = 0; I < Seen.reports.size(); ++I) {
        const GetLinks::RunProgress &P = Seen.reports[I];
        // A waiting attempt may report more than once, so runs of one attempt number collapse to a
        // single entry before comparing with {1, 2, 3}.
        if (Attempts.empty() || Attempts.back() != P.attempt)
            Attempts.push_back(P.attempt);
        EXPECT_EQ(P.maxAttempts, 101);
        EXPECT_EQ(P.runTimeoutSeconds, 40);
        EXPECT_LE(P.timeLeft, std::chrono::milliseconds(40'000));
        EXPECT_GT(P.timeLeft, std::chrono::milliseconds(0));
        if (I > 0) {
            EXPECT_LE(P.timeLeft, Seen.reports[I - 1].timeLeft);
        }
    }
    EXPECT_EQ(Attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Seen.started, Attempts);
}

TEST(ShortLinkCommandTest, ProgressKeepsComingWhileARequestWaits)
{
    // Each answer takes 2.5 seconds, so a single attempt spans more than one progress report, all
    // for attempt 1, with timeLeft shrinking from the first to the last.
    RawServer Server([](Connection &C) {
        if (C.pause(2500ms))
            C.send(HttpAnswer(SharePage("http://s.kurzo.test/Slow")));
    });
    const ProgressSeen Seen = Watch(SettingsFor(Server));
    ASSERT_GE(Seen.reports.size(), 2u);
    for (const GetLinks::RunProgress &P : Seen.reports)
        EXPECT_EQ(P.attempt, 1);
    EXPECT_LT(Seen.reports.back().timeLeft, Seen.reports.front().timeLeft);
}

} // namespace

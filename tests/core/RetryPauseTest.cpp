// A service's Retry-After held for every fetcher that shares the pause, and
// how a run takes a wait it has no time for; libcurl's failures in Chinese.

#include "AttemptFailure.h"
#include "GetLinks.h"
#include "LocaleText.h"
#include "RawServer.h"
#include "RetryPause.h"
#include "ShortLinkCommand.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <stop_token>
#include <thread>

namespace {

using GetLinks::FailureCause;
using GetLinks::RetryPause;
using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::RawServer;
using namespace std::chrono_literals;

// 429 with "Retry-After: 1" to the first request; afterwards 200 to a request
// that came at least that late, 429 to one that did not.
struct FirstAsksToWait {
    std::atomic<int> asked{0};
    std::atomic<int> early{0};
    std::atomic<long long> freeAfter{0}; // steady clock, in ns
    std::string okBody = "ok";

    void serve(Connection &C)
    {
        const long long Now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (asked++ == 0) {
            freeAfter = Now + std::chrono::nanoseconds(1s).count();
            C.send(HttpAnswer("wait", 429, "Retry-After: 1\r\n"));
        } else if (Now < freeAfter) {
            ++early;
            C.send(HttpAnswer("still too soon", 429, "Retry-After: 1\r\n"));
        } else {
            C.send(HttpAnswer(okBody));
        }
    }
};

TEST(RetryPauseTest, OneFetchersAnswerHoldsEveryFetcherThatSharesThePause)
{
    FirstAsksToWait Service;
    RawServer Server([&Service](Connection &C) { Service.serve(C); });
    auto Pause = std::make_shared<RetryPause>();
    GetLinks::PageFetcher First, Second;
    First.shareRetryPause(Pause);
    Second.shareRetryPause(Pause);

    const GetLinks::FetchedPage Asked = First.fetch(Server.url("/a"));
    EXPECT_EQ(Asked.failure.cause, FailureCause::HttpStatus);
    EXPECT_EQ(Asked.failure.retryAfterSeconds, 1);

    // Two workers at once, from other threads: both wait out the one hold.
    GetLinks::FetchedPage A, B;
    std::thread One([&] { A = First.fetch(Server.url("/b")); });
    std::thread Two([&] { B = Second.fetch(Server.url("/c")); });
    One.join();
    Two.join();
    EXPECT_EQ(A.failure.cause, FailureCause::None);
    EXPECT_EQ(B.failure.cause, FailureCause::None);
    EXPECT_EQ(Service.early.load(), 0);
    EXPECT_EQ(Service.asked.load(), 3);
}

TEST(RetryPauseTest, FetcherWithAPauseOfItsOwnIsNotHeldByAnother)
{
    FirstAsksToWait Service;
    RawServer Server([&Service](Connection &C) { Service.serve(C); });
    GetLinks::PageFetcher First, Second;
    EXPECT_EQ(First.fetch(Server.url("/a")).failure.httpStatus, 429);
    // Second never heard the 429: it asks at once, and is told too soon.
    EXPECT_EQ(Second.fetch(Server.url("/b")).failure.httpStatus, 429);
    EXPECT_EQ(Service.early.load(), 1);
}

TEST(RetryPauseTest, WaitEndsAsTheCallerSaysOrNotAtAll)
{
    RetryPause Pause;
    const auto Now = RetryPause::Clock::now();
    EXPECT_EQ(Pause.wait({}, Now + 1h), RetryPause::Passed::Open);

    Pause.holdUntil(Now + 1h);
    // A hold past the caller's deadline is said at once, not waited for.
    EXPECT_EQ(Pause.wait({}, Now + 1min), RetryPause::Passed::TooLate);

    std::stop_source Stop;
    std::thread Asker([&Stop] {
        std::this_thread::sleep_for(50ms);
        Stop.request_stop();
    });
    EXPECT_EQ(Pause.wait(Stop.get_token(), Now + 2h), RetryPause::Passed::Stopped);
    Asker.join();

    // Only "not now" answers hold; a huge wait is cut to a day.
    RetryPause Other;
    Other.noteAnswer(500, 30);
    Other.noteAnswer(503, -1);
    Other.noteAnswer(429, 0);
    EXPECT_LE(Other.heldUntil(), RetryPause::Clock::now());
    Other.noteAnswer(429, 1LL << 40);
    EXPECT_LE(Other.heldUntil(), RetryPause::Clock::now() + RetryPause::MaxHold);
    EXPECT_GT(Other.heldUntil(), RetryPause::Clock::now() + RetryPause::MaxHold - 1min);
}

TEST(RetryPauseTest, OneRunAsTheWindowStartsItWaitsAsAsked)
{
    FirstAsksToWait Service;
    Service.okBody = "<input type=\"hidden\" name=\"shorturl\" value=\"http://s.kurzo.test/w\"/>";
    RawServer Server([&Service](Connection &C) { Service.serve(C); });
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ShareServiceHost = "127.0.0.1:" + std::to_string(Server.port());
    S.ShortLinkHost = "s.kurzo.test";
    GetLinks::ShortLinkCallbacks Callbacks;
    Callbacks.readLongLink = [] { return std::u16string(u"http://a.cn/"); };
    int Waiting = 0;
    Callbacks.progress = [&Waiting](const GetLinks::RunProgress &P) { Waiting += P.waiting.count() > 0 ? 1 : 0; };
    // A fetcher of the run's own, as the window's runs have.
    const GetLinks::ShortLinkResult R = GetLinks::RunShortLinkCommand(S, Callbacks);
    EXPECT_EQ(R.outcome, GetLinks::ShortLinkOutcome::Found);
    EXPECT_EQ(R.shortLink, u"http://s.kurzo.test/w");
    EXPECT_EQ(R.attempts, 2);
    EXPECT_EQ(Server.connections(), 2);
    EXPECT_EQ(Service.early.load(), 0);
    EXPECT_GE(Waiting, 1); // the progress told of the wait before the second request
}

TEST(RetryPauseTest, RunWithoutTimeForTheWaitEndsWithoutSendingAgain)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("<p>later</p>", 429, "Retry-After: 600\r\n")); });
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ShareServiceHost = "127.0.0.1:" + std::to_string(Server.port());
    S.ShortLinkHost = "s.kurzo.test";
    S.RunTimeoutSeconds = 60;
    GetLinks::ShortLinkCallbacks Callbacks;
    Callbacks.readLongLink = [] { return std::u16string(u"http://a.cn/"); };
    GetLinks::PageFetcher Fetcher;
    const GetLinks::ShortLinkResult R = GetLinks::RunShortLinkCommand(Fetcher, S, Callbacks);
    EXPECT_EQ(R.outcome, GetLinks::ShortLinkOutcome::TimedOut);
    EXPECT_EQ(R.attempts, 1);
    EXPECT_EQ(Server.connections(), 1);
    ASSERT_EQ(R.failures.size(), 2u);
    EXPECT_EQ(R.failures[0].httpStatus, 429);
    EXPECT_EQ(R.failures[0].retryAfterSeconds, 600);
    EXPECT_EQ(R.failures[1].cause, FailureCause::Stopped);
    EXPECT_GT(R.failures[1].retryAfterSeconds, 590);

    // The next link of the batch meets the same hold and sends nothing.
    const GetLinks::ShortLinkResult Next = GetLinks::RunShortLinkCommand(Fetcher, S, Callbacks);
    EXPECT_EQ(Next.outcome, GetLinks::ShortLinkOutcome::TimedOut);
    EXPECT_EQ(Next.attempts, 0);
    EXPECT_EQ(Server.connections(), 1);
}

struct CurlWords {
    const char *name;
    int code;
    FailureCause cause;
    const char *said; // the whole sentence
};

void PrintTo(const CurlWords &Case, std::ostream *Out) { *Out << Case.name; }

class CurlWordsTest : public ::testing::TestWithParam<CurlWords> {};

TEST_P(CurlWordsTest, ChineseFirstLibcurlsOwnTextInBrackets)
{
    GetLinks::AttemptFailure F;
    F.cause = GetParam().cause;
    F.curlCode = GetParam().code;
    F.detail = "libcurl's words";
    EXPECT_EQ(GetLinks::ToUtf8(GetLinks::DescribeFailure(F)), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CurlWordsTest,
    ::testing::Values(
        CurlWords{"Connect", CURLE_COULDNT_CONNECT, FailureCause::CouldNotConnect,
                  "无法连接到短网址服务：连接被拒绝或无法建立，那里可能没有服务在运行（libcurl's words）。"},
        CurlWords{"Resolve", CURLE_COULDNT_RESOLVE_HOST, FailureCause::CouldNotConnect,
                  "无法连接到短网址服务：找不到这个主机名（libcurl's words）。"},
        CurlWords{"TimedOut", CURLE_OPERATION_TIMEDOUT, FailureCause::TimedOut,
                  "短网址服务应答超时：等待超时（libcurl's words）。"},
        CurlWords{"Tls", CURLE_SSL_CONNECT_ERROR, FailureCause::CouldNotConnect,
                  "无法连接到短网址服务：TLS 握手失败（libcurl's words）。"},
        CurlWords{"Certificate", CURLE_PEER_FAILED_VERIFICATION, FailureCause::CouldNotConnect,
                  "无法连接到短网址服务：服务器的证书未通过验证（libcurl's words）。"},
        CurlWords{"Receive", CURLE_RECV_ERROR, FailureCause::TransferFailed,
                  "应答中途中断或无法读取：接收数据时出错，连接可能被对方断开了（libcurl's words）。"},
        CurlWords{"Send", CURLE_SEND_ERROR, FailureCause::TransferFailed,
                  "应答中途中断或无法读取：发送数据时出错，连接可能被对方断开了（libcurl's words）。"},
        // A code without words of its own keeps libcurl's alone.
        CurlWords{"Other", CURLE_LOGIN_DENIED, FailureCause::TransferFailed,
                  "应答中途中断或无法读取（libcurl's words）。"}),
    [](const ::testing::TestParamInfo<CurlWords> &Info) { return std::string(Info.param.name); });

} // namespace

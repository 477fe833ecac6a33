#include "GetLinks.h"
#include "LocaleText.h"
#include "Ports.h"
#include "RawServer.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <clocale>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::ClosedPort;
using KurzoTest::RawServer;
using namespace std::chrono_literals;

std::u16string Fetch(const std::string &Url, const GetLinks::FetchLimits &Limits = {})
{
    std::u16string Page = u"left over";
    GetLinks::FetchPageText(GetLinks::FromUtf8(Url), Page, {}, Limits);
    return Page;
}

std::string ChunkedHead()
{
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

std::string Chunk(std::string_view Data)
{
    std::ostringstream S;
    S << std::hex << Data.size() << "\r\n" << Data << "\r\n";
    return S.str();
}

// Sends Total bytes of 'x' chunked, in chunks of Step bytes.
void SendChunked(Connection &C, size_t Total, size_t Step)
{
    if (!C.send(ChunkedHead()))
        return;
    for (size_t Sent = 0; Sent < Total; Sent += Step) {
        if (!C.send(Chunk(std::string(std::min(Step, Total - Sent), 'x'))))
            return;
    }
    C.send("0\r\n\r\n");
}

TEST(FetchPageTextTest, ChunkedBodyLargerThanOneReadArrivesWhole)
{
    RawServer Server([](Connection &C) { SendChunked(C, 300 * 1024 + 7, 10000); });
    const std::u16string Page = Fetch(Server.url());
    EXPECT_EQ(Page, std::u16string(300 * 1024 + 7, u'x'));
}

TEST(FetchPageTextTest, ErrorStatusStillGivesItsBody)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("<h1>gone</h1>", 404)); });
    EXPECT_EQ(Fetch(Server.url()), u"<h1>gone</h1>");
}

TEST(FetchPageTextTest, ConnectionClosedMidwayGivesWhatCame)
{
    RawServer Server([](Connection &C) {
        C.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part");
    });
    EXPECT_EQ(Fetch(Server.url()), u"first part");
}

TEST(FetchPageTextTest, FailuresGiveEmptyText)
{
    EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"), std::u16string());
    EXPECT_EQ(Fetch("not an address"), std::u16string());
    EXPECT_EQ(Fetch("file:///etc/hostname"), std::u16string());
    EXPECT_EQ(Fetch(""), std::u16string());
}

TEST(FetchPageTextTest, FollowsRedirectsOnlyToTheWeb)
{
    RawServer Server([](Connection &C) {
        if (C.request.starts_with("GET /final "))
            C.send(HttpAnswer("final page"));
        else if (C.request.starts_with("GET /to-final "))
            C.send(HttpAnswer("moved", 302, "Location: /final\r\n"));
        else if (C.request.starts_with("GET /to-file "))
            C.send(HttpAnswer("moved", 302, "Location: file:///etc/hostname\r\n"));
        else if (C.request.starts_with("GET /to-ftp "))
            C.send(HttpAnswer("moved", 302, "Location: ftp://127.0.0.1/x\r\n"));
        else
            C.send(HttpAnswer("loop", 302, "Location: /loop\r\n"));
    });
    EXPECT_EQ(Fetch(Server.url("/to-final")), u"final page");
    EXPECT_EQ(Fetch(Server.url("/to-file")), std::u16string());
    EXPECT_EQ(Fetch(Server.url("/to-ftp")), std::u16string());
    const int Before = Server.connections();
    EXPECT_EQ(Fetch(Server.url("/loop")), std::u16string());
    EXPECT_EQ(Server.connections() - Before, 11); // the first request and 10 redirects
}

TEST(FetchPageTextTest, BodyStopsAtItsBound)
{
    GetLinks::FetchLimits Limits;
    Limits.maxBodyBytes = 100 * 1024;
    RawServer Chunked([](Connection &C) { SendChunked(C, 4 * 1024 * 1024, 16384); });
    EXPECT_EQ(Fetch(Chunked.url(), Limits).size(), 100 * 1024);

    RawServer Sized([](Connection &C) { C.send(HttpAnswer(std::string(200 * 1024, 'y'))); });
    EXPECT_EQ(Fetch(Sized.url(), Limits), std::u16string(100 * 1024, u'y'));

    // The default bound is 8 MiB.
    RawServer Large([](Connection &C) { SendChunked(C, 9 * 1024 * 1024, 65536); });
    EXPECT_EQ(Fetch(Large.url()).size(), 8 * 1024 * 1024);
}

TEST(FetchPageTextTest, SendsTheAgentNameAndNothingExtra)
{
    RawServer Server([](Connection &C) { C.send(HttpAnswer("ok")); });
    ASSERT_EQ(Fetch(Server.url("/p?q=1")), u"ok");
    const std::string Expected = "GET /p?q=1 HTTP/1.1\r\n"
                                 "Host: 127.0.0.1:" +
                                 std::to_string(Server.port()) +
                                 "\r\n"
                                 "User-Agent: " +
                                 std::string(GetLinks::AgentName) +
                                 "\r\n"
                                 "Accept: */*\r\n\r\n";
    ASSERT_EQ(Server.requests().size(), 1u);
    EXPECT_EQ(Server.requests()[0], Expected);
}

TEST(FetchPageTextTest, UsesTheProxyFromTheEnvironment)
{
    RawServer Proxy([](Connection &C) { C.send(HttpAnswer("via proxy")); });
    const std::string Target = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/page";
    KurzoTest::ScopedEnv Env("http_proxy", Proxy.url().c_str());
    EXPECT_EQ(Fetch(Target), u"via proxy");
    ASSERT_EQ(Proxy.requests().size(), 1u);
    EXPECT_TRUE(Proxy.requests()[0].starts_with("GET " + Target + " HTTP/1.1\r\n"))
        << Proxy.requests()[0];
}

TEST(FetchPageTextTest, DecodesWithTheLocalesCharacterSet)
{
    RawServer Server([](Connection &C) {
        if (C.request.starts_with("GET /gb "))
            C.send(HttpAnswer("\xB6\xCC\xCD\xF8\xD6\xB7")); // 短网址 in GB18030
        else
            C.send(HttpAnswer("\xE7\x9F\xAD\xE7\xBD\x91\xE5\x9D\x80")); // 短网址 in UTF-8
    });
    EXPECT_EQ(Fetch(Server.url("/utf8")), u"短网址");
    // Read as UTF-8 the same bytes are four invalid ones and U+05B7.
    EXPECT_EQ(Fetch(Server.url("/gb")),
              std::u16string(4, u'\uFFFD') + u'\u05B7');
    ASSERT_NE(std::setlocale(LC_ALL, "zh_CN.GB18030"), nullptr);
    const std::u16string UnderGb = Fetch(Server.url("/gb"));
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(UnderGb, u"短网址");
}

TEST(FetchPageTextTest, StalledTransferEndsAtTheStallTimeOutWithWhatCame)
{
    GetLinks::FetchLimits Limits;
    Limits.stallTimeout = 1s;
    RawServer Server([](Connection &C) {
        C.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab");
        C.pause(30s);
    });
    EXPECT_EQ(Fetch(Server.url(), Limits), u"ab");
}

TEST(FetchPageTextTest, StopEndsAFetchInFlight)
{
    RawServer Server([](Connection &C) { C.pause(60s); }); // accepts, never answers
    std::stop_source Stop;
    std::u16string Page = u"left over";
    const auto Started = std::chrono::steady_clock::now();
    std::thread Fetcher([&] { GetLinks::FetchPageText(GetLinks::FromUtf8(Server.url()), Page, Stop.get_token()); });
    while (Server.connections() == 0)
        std::this_thread::sleep_for(10ms);
    Stop.request_stop();
    Fetcher.join();
    EXPECT_EQ(Page, std::u16string());
    // Ended by the stop, not by the 20 s stall time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - Started, 10s);
}

} // namespace

// The link service client against peers that misbehave on purpose, each on
// 127.0.0.1 with an OS-chosen port. What matters is what the client hands
// back: a bounded, honest page, or nothing.

#include "GetLinks.h"
#include "LocaleText.h"
#include "Ports.h"
#include "RawServer.h"
#include "ShortLinkCommand.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::RawServer;
using namespace std::chrono_literals;

constexpr std::string_view Marker = "<input type=\"hidden\" name=\"shorturl\"";

std::u16string Fetch(const std::string &Url, const GetLinks::FetchLimits &Limits = {})
{
    std::u16string Page = u"left over";
    GetLinks::FetchPageText(GetLinks::FromUtf8(Url), Page, {}, Limits);
    return Page;
}

std::string Chunk(std::string_view Data)
{
    std::ostringstream S;
    S << std::hex << Data.size() << "\r\n" << Data << "\r\n";
    return S.str();
}

// Kibibytes of this process's resident memory: the peak (VmHWM) or now (VmRSS).
long StatusKib(const std::string &Field)
{
    std::ifstream In("/proc/self/status");
    std::string Line;
    while (std::getline(In, Line)) {
        if (Line.starts_with(Field + ":"))
            return std::stol(Line.substr(Field.size() + 1));
    }
    return -1;
}

// Starts a new peak from the present resident size, when the kernel allows it.
void ResetPeak()
{
    std::ofstream Out("/proc/self/clear_refs");
    Out << "5";
}

TEST(HostileServerTest, EndlessBodyEndsAtTheBoundAndMemoryStaysNearIt)
{
    RawServer Server([](Connection &C) {
        if (!C.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
            return;
        const std::string Piece = Chunk(std::string(64 * 1024, 'x'));
        while (!C.stopping() && C.send(Piece)) {
        } // until the client hangs up
    });
    const GetLinks::FetchLimits Limits; // the program's own 8 MiB bound
    ResetPeak();
    const long Before = StatusKib("VmRSS");
    std::u16string Page = Fetch(Server.url(), Limits);
    const long Peak = StatusKib("VmHWM");
    ASSERT_GT(Before, 0);
    ASSERT_GT(Peak, 0);

    EXPECT_EQ(static_cast<std::size_t>(Page.size()), Limits.maxBodyBytes);
    EXPECT_EQ(static_cast<std::size_t>(std::count(Page.begin(), Page.end(), u'x')), Page.size());
    // The bytes kept (with string growth) plus their text at two bytes per
    // character come to about four times the bound; an unbounded read of an
    // endless body would pass any multiple.
    const long BoundKib = static_cast<long>(Limits.maxBodyBytes / 1024);
    EXPECT_LT(Peak - Before, 8 * BoundKib) << "peak grew by " << Peak - Before << " KiB";
    RecordProperty("peak_growth_kib", std::to_string(Peak - Before));
    Page.clear();
    Page.shrink_to_fit();
}

TEST(HostileServerTest, DripOfOneByteASecondEndsAtTheStallTimeOut)
{
    const std::string Payload = "0123456789abcdefghijklmnopqrstuvwxyz";
    RawServer Server([&Payload](Connection &C) {
        if (!C.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Payload.size()) +
                    "\r\n\r\n"))
            return;
        for (char B : Payload) {
            if (!C.send(std::string_view(&B, 1)) || !C.pause(1s))
                return;
        }
    });
    GetLinks::FetchLimits Limits;
    Limits.stallTimeout = 1s;
    Limits.totalTimeout = 120s; // the stall, not the total, must end it
    const std::u16string Page = Fetch(Server.url(), Limits);
    ASSERT_FALSE(Page.empty());
    RecordProperty("bytes_received", std::to_string(Page.size()));
    EXPECT_LT(Page.size(), Payload.size());
    EXPECT_TRUE(GetLinks::FromUtf8(Payload).starts_with(Page)) << GetLinks::ToUtf8(Page);
}

TEST(HostileServerTest, RedirectLoopOfAbsoluteAddressesEndsEmpty)
{
    RawServer Server([](Connection &C) {
        // Each answer points at a new absolute address on the same peer.
        const std::string Path = C.request.substr(4, C.request.find(' ', 4) - 4);
        const std::string Host = C.request.substr(C.request.find("Host: ") + 6);
        const std::string Next =
            "http://" + Host.substr(0, Host.find("\r\n")) + Path + (Path.size() < 40 ? "a" : "");
        C.send(HttpAnswer("moved", 301, "Location: " + Next + "\r\n"));
    });
    EXPECT_EQ(Fetch(Server.url("/")), std::u16string());
    EXPECT_EQ(Server.connections(), 11); // the first request and 10 redirects
}

TEST(HostileServerTest, RedirectToALocalFileGivesNoneOfItsContent)
{
    char Name[] = "/tmp/kurzo-hostile-XXXXXX";
    const int Fd = ::mkstemp(Name);
    ASSERT_GE(Fd, 0);
    const std::string Secret = "kurzo-secret-file-content";
    ASSERT_EQ(::write(Fd, Secret.data(), Secret.size()), static_cast<ssize_t>(Secret.size()));
    ::close(Fd);
    const std::string Path = Name;

    RawServer Server([&Path](Connection &C) {
        std::string To;
        if (C.request.starts_with("GET /upper "))
            To = "FILE://" + Path;
        else if (C.request.starts_with("GET /bare "))
            To = "file:" + Path;
        else if (C.request.starts_with("GET /via-http "))
            To = "/upper";
        else
            To = "file://" + Path;
        C.send(HttpAnswer("moved", 302, "Location: " + To + "\r\n"));
    });
    for (const char *From : {"/plain", "/upper", "/bare", "/via-http"}) {
        const std::u16string Page = Fetch(Server.url(From));
        EXPECT_EQ(Page, std::u16string()) << From;
        EXPECT_FALSE(Page.find(GetLinks::FromUtf8(Secret)) != std::u16string::npos) << From;
    }
    std::remove(Name);
}

// A peer that answers part of a body and then resets the connection
// (SO_LINGER of 0), which RawServer's orderly close can't do.
class ResettingPeer {
public:
    explicit ResettingPeer(std::string Answer) : answer_(std::move(Answer))
    {
        if (!listener_)
            throw std::runtime_error("listen");
        thread_ = std::thread([this] { serveOne(); });
    }
    ~ResettingPeer() { thread_.join(); }
    ResettingPeer(const ResettingPeer &) = delete;
    ResettingPeer &operator=(const ResettingPeer &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/"; }

private:
    void serveOne()
    {
        pollfd P{listener_.fd(), POLLIN, 0};
        if (::poll(&P, 1, 30'000) <= 0)
            return;
        const int C = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (C < 0)
            return;
        std::string Head;
        char Buf[4096];
        while (Head.find("\r\n\r\n") == std::string::npos) {
            pollfd Q{C, POLLIN, 0};
            if (::poll(&Q, 1, 30'000) <= 0)
                break;
            const ssize_t N = ::recv(C, Buf, sizeof Buf, 0);
            if (N <= 0)
                break;
            Head.append(Buf, static_cast<size_t>(N));
        }
        [[maybe_unused]] const ssize_t Sent = ::send(C, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        const linger Abort{1, 0};
        ::setsockopt(C, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
        ::close(C); // sends RST
    }

    std::string answer_;
    KurzoTest::HeldPort listener_{KurzoTest::HeldPort::Mode::Listening};
    std::thread thread_;
};

TEST(HostileServerTest, ResetMidwayGivesWhatCame)
{
    const std::string Part = std::string(20000, 'p') + "end of part";
    ResettingPeer Peer("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Part);
    EXPECT_EQ(Fetch(Peer.url()), GetLinks::FromUtf8(Part));
}

TEST(HostileServerTest, ResetBeforeAnyAnswerGivesNothing)
{
    ResettingPeer Peer("");
    EXPECT_EQ(Fetch(Peer.url()), std::u16string());
}

TEST(HostileServerTest, SilentPeerEndsAtTheTimeOut)
{
    RawServer Server([](Connection &C) { C.pause(60s); }); // accepts, never answers
    GetLinks::FetchLimits Limits;
    Limits.stallTimeout = 1s;
    Limits.totalTimeout = 3s;
    EXPECT_EQ(Fetch(Server.url(), Limits), std::u16string());
    EXPECT_EQ(Server.connections(), 1); // and no retry
}

TEST(HostileServerTest, SilentPeerIsNeverAskedWhenTheStopCameFirst)
{
    RawServer Server([](Connection &C) { C.pause(60s); });
    std::stop_source Stop;
    Stop.request_stop();
    std::u16string Page = u"left over";
    GetLinks::FetchPageText(GetLinks::FromUtf8(Server.url()), Page, Stop.get_token());
    EXPECT_EQ(Page, std::u16string());
    EXPECT_EQ(Server.connections(), 0);
}

std::string PageWithMarkerAtTheEnd(std::size_t FillerBytes, std::string_view Link)
{
    const std::string Line = "<div class=\"filler\">the quick brown fox &amp; \"friends\"</div>\n";
    std::string Page;
    Page.reserve(FillerBytes + 200);
    while (Page.size() + Line.size() <= FillerBytes)
        Page += Line;
    Page.append(FillerBytes - Page.size(), ' ');
    Page += Marker;
    Page += " value=\"";
    Page += Link;
    Page += "\"/>";
    return Page;
}

TEST(HostileServerTest, MarkerAtTheVeryEndOfAPageOfMegabytesIsFound)
{
    const std::string Page = PageWithMarkerAtTheEnd(7 * 1024 * 1024, "http://127.0.0.1/Zx9");
    ASSERT_LT(Page.size(), GetLinks::FetchLimits{}.maxBodyBytes);
    RawServer Server([&Page](Connection &C) { C.send(HttpAnswer(Page)); });
    std::u16string Candidate = u"left over";
    GetLinks::ExtractShortUrl(GetLinks::FromUtf8(Server.url()), Candidate);
    EXPECT_EQ(Candidate, u"http://127.0.0.1/Zx9");
}

TEST(HostileServerTest, MarkerPastTheBodyBoundIsNotFound)
{
    const std::string Page = PageWithMarkerAtTheEnd(9 * 1024 * 1024, "http://127.0.0.1/Zx9");
    RawServer Server([&Page](Connection &C) { C.send(HttpAnswer(Page)); });
    std::u16string Candidate = u"left over";
    GetLinks::ExtractShortUrl(GetLinks::FromUtf8(Server.url()), Candidate);
    EXPECT_EQ(Candidate, std::u16string());
}

class LocaleScope {
public:
    explicit LocaleScope(const char *Name) : ok(std::setlocale(LC_ALL, Name) != nullptr) {}
    ~LocaleScope() { std::setlocale(LC_ALL, "C.UTF-8"); }
    const bool ok;
};

std::string ForeignPage(std::string_view Text)
{
    return "<p>" + std::string(Text) + "</p>" + std::string(Marker) +
           " value=\"http://127.0.0.1/k\"/>";
}

TEST(HostileServerTest, Big5PageUnderAUtf8LocaleGivesReplacementsAndTheLink)
{
    const std::string Big5 = "\xA4\xA4\xA4\xE5\xB5\x75\xBA\xF4\xA7\x7D"; // 中文短網址
    RawServer Server([&Big5](Connection &C) { C.send(HttpAnswer(ForeignPage(Big5))); });
    const std::u16string R(1, u'\uFFFD');
    // One replacement per byte that can't start or continue a UTF-8 sequence;
    // the ASCII bytes among them survive.
    const std::u16string Expected = R + R + R + R + R + u"u" + R + R + R + u"}";
    EXPECT_EQ(Fetch(Server.url()),
              u"<p>" + Expected + u"</p>" + GetLinks::FromUtf8(std::string(Marker)) +
                  u" value=\"http://127.0.0.1/k\"/>");
    std::u16string Candidate;
    GetLinks::ExtractShortUrl(GetLinks::FromUtf8(Server.url()), Candidate);
    EXPECT_EQ(Candidate, u"http://127.0.0.1/k");
}

TEST(HostileServerTest, ShiftJisPageUnderAGb18030LocaleIsMisreadButTheLinkIsCut)
{
    const std::string ShiftJis = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x79\x81\x5B\x83\x57"; // 日本語のページ
    RawServer Server([&ShiftJis](Connection &C) { C.send(HttpAnswer(ForeignPage(ShiftJis))); });
    std::u16string Page;
    std::u16string Candidate;
    {
        LocaleScope L("zh_CN.GB18030");
        ASSERT_TRUE(L.ok) << "zh_CN.GB18030 is not generated (scripts/install-deps.sh makes it)";
        Page = Fetch(Server.url());
        GetLinks::ExtractShortUrl(GetLinks::FromUtf8(Server.url()), Candidate);
    }
    // Every byte pair is a valid GB18030 character, just not the one meant.
    EXPECT_TRUE(Page.starts_with(u"<p>擔杮岅偺儁乕僕</p>")) << GetLinks::ToUtf8(Page);
    EXPECT_EQ(Candidate, u"http://127.0.0.1/k");
}

// A share page is plain HTTP: anyone on the path may write its candidate.
// Only a plain address on exactly ShortLinkHost may come out of a run.
struct CandidateCase {
    const char *name;
    std::string candidate;
    bool accepted;
};

// Named by its case in test names, not dumped as bytes.
void PrintTo(const CandidateCase &Case, std::ostream *Out) { *Out << Case.name; }

class HostileCandidateTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(HostileCandidateTest, OnlyAPlainAddressOnTheShortLinkHostIsAccepted)
{
    const std::string Page = "<p>x</p>" + std::string(Marker) + " value=\"" + GetParam().candidate + "\"/>";
    RawServer Server([&Page](Connection &C) { C.send(HttpAnswer(Page)); });
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ShareServiceHost = "127.0.0.1:" + std::to_string(Server.port());
    S.ShortLinkHost = "127.0.0.1:8731";
    GetLinks::ShortLinkCallbacks Callbacks{[] { return std::u16string(u"http://a.cn/"); }, {}};
    const GetLinks::ShortLinkResult R = GetLinks::RunShortLinkCommand(S, Callbacks);

    if (GetParam().accepted) {
        EXPECT_EQ(R.outcome, GetLinks::ShortLinkOutcome::Found);
        EXPECT_EQ(GetLinks::ToUtf8(R.shortLink), GetParam().candidate);
        EXPECT_EQ(R.attempts, 1);
    } else {
        EXPECT_EQ(R.outcome, GetLinks::ShortLinkOutcome::AllAttemptsFailed);
        EXPECT_EQ(R.shortLink, u"");
        EXPECT_EQ(R.attempts, GetLinks::MaxShortLinkAttempts);
        EXPECT_EQ(R.lastFailure().cause, GetLinks::FailureCause::RefusedShortLink);
        // The cause never repeats the candidate.
        EXPECT_LT(GetLinks::DescribeFailure(R.lastFailure()).size(), 200u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, HostileCandidateTest,
    ::testing::Values(
        CandidateCase{"Plain", "http://127.0.0.1:8731/Ab3dE9x", true},
        CandidateCase{"HttpsWithQueryAndFragment", "https://127.0.0.1:8731/Ab3?x=1#f", true},
        CandidateCase{"Exactly2KiB", "http://127.0.0.1:8731/" + std::string(2048 - 22, 'a'), true},
        CandidateCase{"TerminalEscapes", "\x1b]0;owned\x07\x1b[2Jhttp://127.0.0.1:8731/Ab3", false},
        CandidateCase{"EscapesAfterTheHost", "http://127.0.0.1:8731/Ab3\x1b[2J\x1b]0;owned\x07", false},
        CandidateCase{"CarriageReturnHidesTheRealTarget", "http://evil.example/phish\rhttp://127.0.0.1:8731/x", false},
        CandidateCase{"CarriageReturnAfterTheHost", "http://127.0.0.1:8731/\rhttp://evil.example/phish", false},
        CandidateCase{"ScriptScheme", "javascript://127.0.0.1:8731/%0aalert(1)", false},
        CandidateCase{"HostOnlyInTheQuery", "http://evil.example/?127.0.0.1:8731", false},
        CandidateCase{"HostAsUserName", "http://127.0.0.1:8731@evil.example/", false},
        CandidateCase{"HostAsASubdomain", "http://127.0.0.1:8731.evil.example/", false},
        CandidateCase{"LongerPort", "http://127.0.0.1:87310/x", false},
        CandidateCase{"SpaceInside", "http://127.0.0.1:8731/a b c", false},
        CandidateCase{"RightToLeftOverride", "http://127.0.0.1:8731/\xE2\x80\xAE" "exe.gpj", false},
        CandidateCase{"OneByteOver2KiB", "http://127.0.0.1:8731/" + std::string(2049 - 22, 'a'), false},
        CandidateCase{"HundredKilobytes", "http://127.0.0.1:8731/" + std::string(100 * 1024, 'a'), false}),
    [](const ::testing::TestParamInfo<CandidateCase> &Info) { return std::string(Info.param.name); });

} // namespace

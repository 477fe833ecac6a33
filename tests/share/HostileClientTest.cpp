// kurzo-share as a child process against clients that misbehave on purpose:
// an endless chunked body, an endless header line, thousands of idle
// connections, requests trickled a byte at a time. Each case checks that the
// service's memory stays bounded and that a fresh client is still answered.
// Every attack is bounded in bytes and time, and only talks to 127.0.0.1.

#include "Fd.h"
#include "ProcessMemory.h"
#include "RawClient.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using KurzoShare::Fd;
using namespace KurzoShareTest;

constexpr long MiB = 1024 * 1024;
// Far above what a healthy service needs, far below what the attacks send.
constexpr long MemoryGrowthBoundKiB = 64 * 1024;
// A functional bound for a fresh client during an attack, not a speed target.
constexpr auto AnswerBound = 10s;


// The attacks need many sockets at once in this process.
void RaiseFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class HostileClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        RaiseFileLimit();
        ASSERT_FALSE(dir_.path().empty());
        child_ = std::make_unique<KurzoTest::ShareChild>(
            KURZO_SHARE,
            // Every attacker here is 127.0.0.1: its share of the connections is
            // the whole cap, as for a crowd of clients behind one address.
            std::vector<std::string>{"--db", (dir_.path() / "links.sqlite3").string(),
                                     "--max-connections-per-address", "20000"},
            20s);
        ASSERT_TRUE(child_->started());
        ASSERT_TRUE(child_->listening()) << "kurzo-share did not report its port";
        port_ = child_->port();
        pid_ = child_->pid();
        ASSERT_TRUE(Healthy()) << "not answering before any attack";
        before_ = MemoryOf(pid_);
        ASSERT_GT(before_.hwmKiB, 0);
    }

    void TearDown() override
    {
        if (!child_ || !child_->started())
            return;
        // Bounded: a service that does not stop within the bound is killed and fails the test.
        const int status = child_->stop(SIGTERM, 20s);
        EXPECT_NE(status, KurzoTest::ChildProcess::TimedOut) << "kurzo-share did not stop on SIGTERM within 20 s";
        EXPECT_EQ(status, 0);
    }

    // A fresh connection gets "ok" from /healthz within the bound.
    bool Healthy() const
    {
        const auto deadline = Clock::now() + AnswerBound;
        Fd sock = Connect(port_);
        if (!sock)
            return false;
        if (!SendAll(sock.get(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                     deadline))
            return false;
        const std::string answer = ReadAll(sock.get(), deadline);
        return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.ends_with("\r\n\r\nok");
    }

    // A fresh client shortens a link within the bound.
    bool Shortens() const
    {
        const auto deadline = Clock::now() + AnswerBound;
        Fd sock = Connect(port_);
        if (!sock)
            return false;
        const std::string request =
            "GET /index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2Fduring"
            "&appkey=5e8f3c2a9b714d06a1c7e4f28b3d6a90&site=&pic=&g_tk=5381 HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (!SendAll(sock.get(), request, deadline))
            return false;
        const std::string answer = ReadAll(sock.get(), deadline);
        return answer.rfind("HTTP/1.1 200", 0) == 0 &&
               answer.find("name=\"shorturl\" value=\"http://") != std::string::npos;
    }

    long GrowthKiB() const { return MemoryOf(pid_).hwmKiB - before_.hwmKiB; }

    // Streams Head and then Piece over and over, up to Total bytes or Bound;
    // the bytes the service took before it closed the connection.
    long long Flood(const std::string &Head, const std::string &Piece, long long Total,
                    std::chrono::seconds Bound) const
    {
        Fd sock = Connect(port_);
        if (!sock)
            return -1;
        const auto deadline = Clock::now() + Bound;
        if (!SendAll(sock.get(), Head, deadline))
            return 0;
        long long sent = static_cast<long long>(Head.size());
        while (sent < Total && SendAll(sock.get(), Piece, deadline))
            sent += static_cast<long long>(Piece.size());
        return sent;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
    pid_t pid_ = -1;
    int port_ = 0;
    Memory before_;
};

// Runs Attack on a thread while a fresh client checks the service answers.
template <typename Attack>
void DuringAttack(Attack &&Run, std::chrono::milliseconds Delay, const std::function<void()> &Check)
{
    std::thread attacker(std::forward<Attack>(Run));
    std::this_thread::sleep_for(Delay);
    Check();
    attacker.join();
}

constexpr long long FloodBytes = 256LL * MiB;

TEST_F(HostileClients, EndlessChunkedPostBody)
{
    std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    long long taken = 0;
    DuringAttack(
        [&] {
            taken = Flood("POST /index.php HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                          chunk, FloodBytes, 20s);
        },
        300ms, [&] { EXPECT_TRUE(Healthy()) << "not answering during the chunked flood"; });
    EXPECT_TRUE(Healthy());
    const long growth = GrowthKiB();
    std::printf("chunked POST: service took %lld KiB before closing; VmHWM grew %ld KiB\n", taken / 1024,
                growth);
    EXPECT_LT(growth, MemoryGrowthBoundKiB);
    EXPECT_LT(taken, FloodBytes) << "the service read the whole endless body";
}

TEST_F(HostileClients, EndlessChunkedGetBody)
{
    std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    long long taken = 0;
    DuringAttack(
        [&] {
            taken = Flood("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                          chunk, FloodBytes, 20s);
        },
        300ms, [&] { EXPECT_TRUE(Healthy()) << "not answering during the chunked flood"; });
    EXPECT_TRUE(Healthy());
    const long growth = GrowthKiB();
    std::printf("chunked GET: service took %lld KiB before closing; VmHWM grew %ld KiB\n", taken / 1024,
                growth);
    EXPECT_LT(growth, MemoryGrowthBoundKiB);
    EXPECT_LT(taken, FloodBytes) << "the service read the whole endless body";
}

TEST_F(HostileClients, EndlessHeaderLine)
{
    long long taken = 0;
    DuringAttack(
        [&] {
            taken = Flood("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Endless: ", std::string(0x10000, 'a'),
                          FloodBytes, 20s);
        },
        300ms, [&] { EXPECT_TRUE(Healthy()) << "not answering during the header flood"; });
    EXPECT_TRUE(Healthy());
    const long growth = GrowthKiB();
    std::printf("endless header line: service took %lld KiB before closing; VmHWM grew %ld KiB\n",
                taken / 1024, growth);
    EXPECT_LT(growth, MemoryGrowthBoundKiB);
    EXPECT_LT(taken, FloodBytes) << "the service read the whole endless line";
}

TEST_F(HostileClients, EndlessRequestLine)
{
    long long taken = 0;
    DuringAttack([&] { taken = Flood("GET /", std::string(0x10000, 'a'), FloodBytes, 20s); }, 300ms,
                 [&] { EXPECT_TRUE(Healthy()) << "not answering during the request line flood"; });
    EXPECT_TRUE(Healthy());
    const long growth = GrowthKiB();
    std::printf("endless request line: service took %lld KiB before closing; VmHWM grew %ld KiB\n",
                taken / 1024, growth);
    EXPECT_LT(growth, MemoryGrowthBoundKiB);
    EXPECT_LT(taken, FloodBytes) << "the service read the whole endless line";
}

TEST_F(HostileClients, EndlessHeaderLines)
{
    long long taken = 0;
    DuringAttack(
        [&] {
            taken = Flood("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                          "X-Many: " + std::string(4000, 'a') + "\r\n", FloodBytes, 20s);
        },
        300ms, [&] { EXPECT_TRUE(Healthy()) << "not answering during the header flood"; });
    EXPECT_TRUE(Healthy());
    const long growth = GrowthKiB();
    std::printf("endless header lines: service took %lld KiB before closing; VmHWM grew %ld KiB\n",
                taken / 1024, growth);
    EXPECT_LT(growth, MemoryGrowthBoundKiB);
    EXPECT_LT(taken, FloodBytes) << "the service read every header";
}

TEST_F(HostileClients, ThousandsOfIdleConnections)
{
    constexpr int Count = 2000;
    std::vector<Fd> idle;
    idle.reserve(Count);
    const auto deadline = Clock::now() + 20s;
    for (int i = 0; i < Count && Clock::now() < deadline; ++i) {
        Fd sock = Connect(port_);
        if (!sock)
            break;
        // Half say nothing, half stop in the middle of a request line.
        if (i % 2 == 1 && !SendAll(sock.get(), "GET /heal", deadline))
            break;
        idle.push_back(std::move(sock));
    }
    ASSERT_EQ(idle.size(), static_cast<std::size_t>(Count));
    const auto start = Clock::now();
    EXPECT_TRUE(Healthy()) << "not answering beside " << Count << " idle connections";
    EXPECT_TRUE(Shortens()) << "not shortening beside " << Count << " idle connections";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const long growth = GrowthKiB();
    // Idle connections are not held for ever: past the keep-alive time-out
    // (5 s) for those that sent nothing, past the head's deadline (10 s) for
    // those that began a request, or at once when crowded out.
    const auto closeBy = Clock::now() + 12s;
    int closed = 0;
    for (auto &sock : idle)
        closed += PeerCloses(sock.get(), closeBy) ? 1 : 0;
    std::printf("%d idle connections: fresh client answered in %lld ms; %d closed by the service; "
                "VmHWM grew %ld KiB\n",
                Count, static_cast<long long>(took.count()), closed, growth);
    EXPECT_EQ(closed, Count);
    EXPECT_LT(growth, MemoryGrowthBoundKiB);
}

TEST_F(HostileClients, TrickledRequests)
{
    // Many connections that each send one byte of a request now and then,
    // never finishing it, while a fresh client asks for the health page.
    constexpr int Count = 200;
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a');
    std::vector<Fd> slow;
    const auto started = Clock::now();
    for (int i = 0; i < Count; ++i) {
        Fd sock = Connect(port_);
        ASSERT_TRUE(sock);
        slow.push_back(std::move(sock));
    }
    std::atomic<bool> done{false};
    std::atomic<int> closedByService{0};
    std::thread trickler([&] {
        const auto deadline = Clock::now() + 15s;
        std::vector<bool> open(Count, true);
        for (std::size_t at = 0; at < request.size() && !done && Clock::now() < deadline; ++at) {
            for (int i = 0; i < Count; ++i) {
                if (!open[i])
                    continue;
                if (::send(slow[i].get(), &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                    open[i] = false;
                    ++closedByService;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(Healthy()) << "not answering beside " << Count << " trickled requests";
    EXPECT_TRUE(Shortens()) << "not shortening beside " << Count << " trickled requests";
    // One request trickled at a modest pace is an ordinary slow client and is answered.
    {
        Fd sock = Connect(port_);
        ASSERT_TRUE(sock);
        const std::string whole = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        const auto deadline = Clock::now() + AnswerBound;
        bool sent = true;
        for (const char c : whole) {
            sent = sent && SendAll(sock.get(), std::string_view(&c, 1), deadline);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(sent);
        const std::string answer = ReadAll(sock.get(), deadline);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    }
    // The stalled requests do not hold their connections for ever: each is
    // closed at its head's deadline (10 s after its first byte). Waited for,
    // not slept past, so that a loaded machine changes nothing but the time.
    int closed = 0;
    const auto closeBy = started + 25s;
    for (auto &sock : slow)
        closed += PeerCloses(sock.get(), closeBy) ? 1 : 0;
    done = true;
    trickler.join();
    EXPECT_TRUE(Healthy());
    const long growth = GrowthKiB();
    std::printf("%d trickled requests: %d closed by the service; VmHWM grew %ld KiB\n", Count, closed, growth);
    EXPECT_EQ(closed, Count);
    EXPECT_LT(growth, MemoryGrowthBoundKiB);
}

TEST_F(HostileClients, ClientThatNeverReads)
{
    // Many requests for a page at once, none of the answers ever read: the
    // service's writes stall, and the write time-out ends the connection.
    Fd sock;
    {
        Fd fresh(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        ::setsockopt(fresh.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fresh.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        sock = std::move(fresh);
    }
    std::string requests;
    for (int i = 0; i < 20000; ++i)
        requests += "GET /fun HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto start = Clock::now();
    // The service stops reading once its writes stall; what it took is enough.
    SendAll(sock.get(), requests, start + 5s);
    EXPECT_TRUE(Healthy()) << "not answering beside a client that never reads";
    EXPECT_TRUE(Shortens()) << "not shortening beside a client that never reads";
    // Closed (or reset) by the service within the write time-out and a margin.
    bool closed = false;
    while (!closed && Clock::now() < start + 30s) {
        pollfd pfd{sock.get(), POLLRDHUP, 0};
        closed = ::poll(&pfd, 1, 200) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    const long growth = GrowthKiB();
    std::printf("never-reading client: closed %s after %lld s; VmHWM grew %ld KiB\n", closed ? "yes" : "no",
                static_cast<long long>(took.count()), growth);
    EXPECT_TRUE(closed);
    EXPECT_LT(growth, MemoryGrowthBoundKiB);
}

} // namespace

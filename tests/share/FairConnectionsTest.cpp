// kurzo-share as a child process with many connections from one client
// address: that address is held to its share, the global cap takes from
// it first, the other addresses' connections (half-sent heads among them)
// are kept. 127.0.0.1, .2 and .3 stand for three clients, which
// --limit-loopback holds to the per-address cap as any other address; by
// default loopback (a proxy in front, the desktop program) is not. Nothing
// else is talked to.

#include "Fd.h"
#include "RawClient.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace KurzoShareTest;

constexpr auto Bound = 10s;  // a functional bound for one exchange, not a speed target
const std::string HalfHead = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";

class FairConnections : public ::testing::Test {
protected:
    void Start(std::vector<std::string> Flags)
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        Flags.insert(Flags.begin(), {"--db", (dir_.path() / "links.sqlite3").string()});
        child_ = std::make_unique<KurzoTest::ShareChild>(KURZO_SHARE, Flags, 20s);
        ASSERT_TRUE(child_->listening()) << "kurzo-share did not report its port";
        port_ = child_->port();
    }

    void TearDown() override
    {
        if (child_ && child_->started()) {
            EXPECT_EQ(child_->stop(SIGTERM, 20s), 0);
        }
    }

    // Count connections from From, each having sent Sent.
    std::vector<Fd> Open(const char *From, int Count, const std::string &Sent) const
    {
        std::vector<Fd> open;
        const auto deadline = Clock::now() + Bound;
        for (int i = 0; i < Count; ++i) {
            Fd sock = Connect(port_, From);
            if (!sock || (!Sent.empty() && !SendAll(sock.get(), Sent, deadline)))
                break;
            open.push_back(std::move(sock));
        }
        return open;
    }

    // How many of Socks the service has closed by Deadline (each one still
    // gets a moment once the deadline has passed).
    static int Closed(std::vector<Fd> &Socks, Clock::time_point Deadline)
    {
        int closed = 0;
        for (auto &sock : Socks)
            closed += PeerCloses(sock.get(), std::max(Deadline, Clock::now() + 50ms)) ? 1 : 0;
        return closed;
    }

    // Each of Socks, having sent HalfHead, finishes its request and is answered.
    static int Answered(std::vector<Fd> &Socks)
    {
        int answered = 0;
        for (auto &sock : Socks) {
            const auto deadline = Clock::now() + Bound;
            if (!SendAll(sock.get(), "Connection: close\r\n\r\n", deadline))
                continue;
            const std::string got = ReadAll(sock.get(), deadline);
            answered += got.rfind("HTTP/1.1 200", 0) == 0 && got.ends_with("\r\n\r\nok") ? 1 : 0;
        }
        return answered;
    }

    bool Healthy(const char *From) const
    {
        std::vector<Fd> one = Open(From, 1, HalfHead);
        return one.size() == 1 && Answered(one) == 1;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
    int port_ = 0;
};

TEST_F(FairConnections, OneAddressIsHeldToItsShare)
{
    Start({"--max-connections-per-address", "20", "--limit-loopback"});
    std::vector<Fd> first = Open("127.0.0.1", 30, "GET /heal");
    ASSERT_EQ(first.size(), 30u);
    // The ten past the share are closed unanswered; the twenty stay (their
    // heads have ten seconds to come).
    EXPECT_EQ(Closed(first, Clock::now() + 3s), 10);
    EXPECT_TRUE(Healthy("127.0.0.2")) << "another address was refused too";
    std::vector<Fd> more = Open("127.0.0.1", 1, HalfHead);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(Answered(more), 0) << "a connection past the address's share was served";
}

TEST_F(FairConnections, GlobalCapTakesFromTheAddressHoldingTheMost)
{
    Start({"--max-connections", "60", "--max-connections-per-address", "50", "--limit-loopback"});
    // The oldest: another client's half-sent heads, which the old rule (the
    // longest waiting goes first) would close.
    std::vector<Fd> others = Open("127.0.0.2", 10, HalfHead);
    ASSERT_EQ(others.size(), 10u);
    std::this_thread::sleep_for(100ms);
    std::vector<Fd> crowd = Open("127.0.0.1", 50, "GET /heal");
    ASSERT_EQ(crowd.size(), 50u);
    std::this_thread::sleep_for(100ms);
    std::vector<Fd> late = Open("127.0.0.3", 10, HalfHead);
    ASSERT_EQ(late.size(), 10u);
    EXPECT_EQ(Closed(crowd, Clock::now() + 3s), 10) << "the crowd's address gave up as many as were over the cap";
    EXPECT_EQ(Answered(others), 10) << "the first client's half-sent heads were crowded out";
    EXPECT_EQ(Answered(late), 10);
}

struct CapCase {
    std::vector<std::string> flags;
    int open;    // half-sent heads from 127.0.0.1, all at once
    int closed;  // of them closed unanswered; the rest are answered
};

class ConnectionCaps : public FairConnections, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ConnectionCaps, HoldOnlyTheAddressesTheyAreFor)
{
    Start(GetParam().flags);
    std::vector<Fd> crowd = Open("127.0.0.1", GetParam().open, HalfHead);
    ASSERT_EQ(crowd.size(), static_cast<std::size_t>(GetParam().open));
    EXPECT_EQ(Closed(crowd, Clock::now() + 3s), GetParam().closed);
    EXPECT_EQ(Answered(crowd), GetParam().open - GetParam().closed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionCaps,
    ::testing::Values(
        // A reverse proxy on this machine brings every client from loopback.
        CapCase{{"--max-connections-per-address", "20"}, 30, 0},
        // Clients told apart by X-Forwarded-For: the peer is the proxy, wherever it is.
        CapCase{{"--max-connections-per-address", "20", "--limit-loopback", "--trust-forwarded-for"}, 30, 0},
        CapCase{{"--max-connections-per-address", "20", "--limit-loopback"}, 30, 10},
        // The global bound still holds for loopback.
        CapCase{{"--max-connections", "40", "--max-connections-per-address", "20"}, 50, 10}));

} // namespace

// kurzo-share as a child process serving on several event loops, on a
// socket it bound itself or one systemd-socket-activate handed over: many
// connections opened at once are spread over the loops, and each is
// answered, again on the same connection, and a stop with them all open
// is clean.
// Nothing but 127.0.0.1 is talked to.

#include "ChildProcess.h"
#include "Fd.h"
#include "Ports.h"
#include "RawClient.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace KurzoShareTest;

constexpr auto Bound = 10s;  // a functional bound for one exchange, not a speed target
constexpr int Clients = 96;  // well over the loops, so that every loop takes some
const std::string Health = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// One whole answer to /healthz (its body is "ok"), read without waiting for a close.
bool Answered(int Sock)
{
    const auto deadline = Clock::now() + Bound;
    std::string got;
    while (!got.ends_with("\r\n\r\nok") && got.size() < 4096) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{Sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(Sock, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.rfind("HTTP/1.1 200", 0) == 0 && got.ends_with("\r\n\r\nok");
}

struct LoopCase {
    const char *name;
    const char *threads;
    bool activated;  // the socket handed over by systemd-socket-activate
};

class EventLoops : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override
    {
        const std::string db = (dir_.path() / "links.sqlite3").string();
        if (!GetParam().activated) {
            child_ = std::make_unique<KurzoTest::ShareChild>(
                KURZO_SHARE, std::vector<std::string>{"--db", db, "--threads", GetParam().threads}, 20s);
            ASSERT_TRUE(child_->listening()) << "kurzo-share did not report its port";
            port_ = child_->port();
            return;
        }
        // systemd-socket-activate needs a fixed port: one the system just gave
        // out and took back, tried again should another process take it first.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = KurzoTest::FreePort();
            ASSERT_NE(port, 0);
            activator_ = std::make_unique<KurzoTest::ChildProcess>(std::vector<std::string>{
                "systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port), KURZO_SHARE, "--listen",
                "127.0.0.1:1", "--db", db, "--threads", GetParam().threads});
            ASSERT_TRUE(activator_->started());
            if (activator_->waitForLine("Listening on 127.0.0.1:" + std::to_string(port), 10s)) {
                port_ = port;
                return;
            }
            activator_->stop(SIGTERM);
        }
        FAIL() << "no free port for systemd-socket-activate in 5 tries";
    }

    int Stop()
    {
        return child_ ? child_->stop(SIGTERM, 20s) : activator_->stop(SIGTERM, 20s);
    }

    TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
    std::unique_ptr<KurzoTest::ChildProcess> activator_;
    int port_ = 0;
};

TEST_P(EventLoops, EveryConnectionIsAnsweredOnEachRequestAndTheStopIsClean)
{
    ASSERT_NE(port_, 0);
    // All connected before any sends, so that the loops take them side by side.
    std::vector<Fd> open;
    for (int i = 0; i < Clients; ++i) {
        Fd sock = Connect(port_);
        ASSERT_TRUE(sock) << "connection " << i << " refused";
        open.push_back(std::move(sock));
    }
    for (int round = 0; round < 2; ++round) {
        for (auto &sock : open)
            ASSERT_TRUE(SendAll(sock.get(), Health, Clock::now() + Bound));
        int answered = 0;
        for (auto &sock : open)
            answered += Answered(sock.get()) ? 1 : 0;
        EXPECT_EQ(answered, Clients) << "round " << round;
    }
    // Idle connections on every loop: a loop left out of the stop would keep
    // the service from ending.
    EXPECT_EQ(Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EventLoops,
                         ::testing::Values(LoopCase{"OneLoop", "1", false}, LoopCase{"FourLoops", "4", false},
                                           LoopCase{"FourLoopsActivated", "4", true}),
                         [](const auto &Info) { return std::string(Info.param.name); });

} // namespace

// kurzo-share as a child process: a body is waited for only when its head
// is allowed to send one, and only as long as it keeps coming at a
// minimum rate. Only 127.0.0.1 is talked to.

#include "TokenService.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KurzoShareTest;

class BodyAdmission : public TokenService {};

struct HeadCase {
    const char *name;
    std::string fields;
    const char *status;
};

// The refusal comes from the head alone: the promised body is never sent,
// and the answer does not wait for it (a wait would end in a 408).
TEST_F(BodyAdmission, WriteTokenIsCheckedBeforeTheBody)
{
    const std::vector<HeadCase> cases{
        {"no token", "", "HTTP/1.1 401"},
        {"wrong token", Bearer("not-the-write-token-0123456"), "HTTP/1.1 401"},
        {"another scheme", "Authorization: Basic " + std::string(Token) + "\r\n", "HTTP/1.1 401"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *framing : {"Content-Length: 16000\r\n", "Transfer-Encoding: chunked\r\n"}) {
            SCOPED_TRACE(framing);
            const auto deadline = Clock::now() + Bound;
            Fd sock = Connect(port_);
            ASSERT_TRUE(sock);
            ASSERT_TRUE(SendAll(sock.get(), Head("POST", "/api/v1/links", c.fields + framing) + "{", deadline));
            const std::string got = ReadAll(sock.get(), deadline);
            EXPECT_EQ(got.rfind(c.status, 0), 0u) << got;
            EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
        }
    }
}

TEST_F(BodyAdmission, ReadOnlyServiceRefusesWritesBeforeTheBody)
{
    KurzoTest::ShareChild readOnly(KURZO_SHARE, {"--db", (dir_.path() / "other.sqlite3").string()}, 20s);
    ASSERT_TRUE(readOnly.listening());
    const auto deadline = Clock::now() + Bound;
    Fd sock = Connect(readOnly.port());
    ASSERT_TRUE(sock);
    ASSERT_TRUE(SendAll(sock.get(), Head("POST", "/api/v1/links", Bearer(Token) + "Content-Length: 16000\r\n"),
                        deadline));
    const std::string got = ReadAll(sock.get(), deadline);
    EXPECT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << got;
    EXPECT_EQ(readOnly.stop(SIGTERM, 20s), 0);
}

// An allowed head whose body trickles in far below 1 KiB/s loses its
// connection soon after the body's first second, long before the body's
// overall deadline (10 s); one that keeps the rate gets its answer.
TEST_F(BodyAdmission, BodyBelowTheMinimumRateIsCut)
{
    const std::string body = R"({"url":"https://example.com/a-body-sent-too-slowly"})";
    const std::string head =
        Head("POST", "/api/v1/links", Bearer(Token) + "Content-Length: " + std::to_string(body.size()) + "\r\n");
    {
        const auto start = Clock::now();
        Fd sock = Connect(port_);
        ASSERT_TRUE(sock);
        ASSERT_TRUE(SendAll(sock.get(), head, start + Bound));
        bool closed = false;
        for (std::size_t at = 0; at < body.size() && !closed; ++at)
            closed = !SendAll(sock.get(), body.substr(at, 1), start + Bound) ||
                     PeerCloses(sock.get(), Clock::now() + 250ms);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::printf("body at 4 B/s: connection closed after %lld ms\n", static_cast<long long>(took.count()));
        EXPECT_TRUE(closed) << "the whole trickled body was taken";
        EXPECT_LT(took, 7s) << "cut only at the body's overall deadline";
    }
    {
        // Above the rate and past the first second: 3 KiB at 2 KiB/s.
        const std::string padded = R"({"url":"https://example.com/a-body-at-a-steady-pace")" + std::string(3000, ' ') + "}";
        const auto deadline = Clock::now() + Bound;
        Fd sock = Connect(port_);
        ASSERT_TRUE(sock);
        bool sent = SendAll(sock.get(),
                            Head("POST", "/api/v1/links",
                                 Bearer(Token) + "Content-Length: " + std::to_string(padded.size()) +
                                     "\r\nConnection: close\r\n"),
                            deadline);
        for (std::size_t at = 0; sent && at < padded.size(); at += 512) {
            std::this_thread::sleep_for(250ms);
            sent = SendAll(sock.get(), std::string_view(padded).substr(at, 512), deadline);
        }
        EXPECT_TRUE(sent);
        const std::string got = ReadAll(sock.get(), deadline, 4096);
        EXPECT_EQ(got.rfind("HTTP/1.1 201", 0), 0u) << got;
    }
}

} // namespace

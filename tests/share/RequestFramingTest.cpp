// kurzo-share as a child process against heads and bodies framed so that
// two readers could disagree on where a request ends, or framed without
// end: each is refused with 400 (or 413/414/431) and a close, before the
// excess is read, and nothing after it is served as a request of its own.
// Only 127.0.0.1 is talked to.

#include "Fd.h"
#include "ProcessMemory.h"
#include "RawClient.h"
#include "TokenService.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace KurzoShareTest;

// What a client that keeps sending gets: the bytes it got sent before an
// answer came (or the service closed), and that answer.
struct Pushed {
    long long sent = 0;
    std::string answer;
};

// Sends Start, then Piece over and over up to Total bytes, while reading;
// stops sending once an answer's head has come.
Pushed PushUntilAnswered(int Sock, const std::string &Start, const std::string &Piece, long long Total)
{
    Pushed out;
    const auto deadline = Clock::now() + 2 * Bound;
    std::string_view left = Start;
    bool sending = true;
    while (Clock::now() < deadline) {
        pollfd pfd{Sock, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&pfd, 1, 200) < 0)
            break;
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::recv(Sock, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.answer.append(buffer, static_cast<std::size_t>(n));
            if (out.answer.find("\r\n\r\n") != std::string::npos)
                break;
        }
        if (sending && (pfd.revents & POLLOUT)) {
            if (left.empty())
                left = Piece;
            const ssize_t n = ::send(Sock, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                left.remove_prefix(static_cast<std::size_t>(n));
                out.sent += n;
            }
            sending = n > 0 && out.sent < Total;
        }
    }
    return out;
}

class RequestFraming : public TokenService {};

struct EndlessCase {
    const char *name;
    std::string start;  // after the head
    std::string piece;  // repeated without end
};

// A chunk size line or a trailer that never ends is refused after a few KiB,
// not buffered: the client gets its 400 while still sending, and the
// service's peak memory hardly moves.
TEST_F(RequestFraming, EndlessChunkFramingIsRefusedEarly)
{
    const std::vector<EndlessCase> cases{
        {"chunk extension", "1;", std::string(0x10000, 'x')},
        {"chunk extension value", "1;name=", std::string(0x10000, 'x')},
        {"trailer line", "1\r\na\r\n0\r\nX-Trailer: ", std::string(0x10000, 't')},
        {"trailer lines", "1\r\na\r\n0\r\n", "X-Trailer: " + std::string(1000, 't') + "\r\n"},
    };
    constexpr long long Total = 48LL << 20;
    const Memory before = MemoryOf(child_->pid());
    ASSERT_GT(before.hwmKiB, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fd sock = Connect(port_);
        ASSERT_TRUE(sock);
        const Pushed pushed = PushUntilAnswered(
            sock.get(), Head("POST", "/api/v1/links", Bearer(Token) + "Transfer-Encoding: chunked\r\n") + c.start,
            c.piece, Total);
        EXPECT_EQ(pushed.answer.rfind("HTTP/1.1 400", 0), 0u) << pushed.answer;
        EXPECT_NE(pushed.answer.find("Connection: close"), std::string::npos) << pushed.answer;
        EXPECT_LT(pushed.sent, Total) << "the whole endless framing was read";
    }
    const Memory after = MemoryOf(child_->pid());
    std::printf("endless chunk framing: VmHWM %ld -> %ld KiB, VmRSS %ld -> %ld KiB\n", before.hwmKiB, after.hwmKiB,
                before.rssKiB, after.rssKiB);
    EXPECT_LT(after.hwmKiB - before.hwmKiB, 16 * 1024);
}

struct CodingCase {
    const char *name;
    std::string fields;
    std::string body;
};

// Only a final "chunked" frames a body; anything else is refused with a
// close, and the request hidden behind it is never served.
TEST_F(RequestFraming, TransferCodingsOtherThanFinalChunkedAreRefused)
{
    const std::string smuggled = Head("GET", "/healthz", "");
    const std::vector<CodingCase> cases{
        {"gzip", "Transfer-Encoding: gzip\r\n", ""},
        {"identity", "Transfer-Encoding: identity\r\n", ""},
        {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n", ""},
        {"chunked on one line, identity on another", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n",
         ""},
        {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"},
        {"chunked beside Content-Length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"},
        {"Content-Length beside gzip", "Content-Length: 0\r\nTransfer-Encoding: gzip\r\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *path : {"/api/v1/links", "/healthz"}) {
            SCOPED_TRACE(path);
            const std::string got =
                Exchange(Head(std::string_view(path) == "/healthz" ? "GET" : "POST", path, Bearer(Token) + c.fields) +
                         c.body + smuggled);
            EXPECT_EQ(got.rfind("HTTP/1.1 400", 0), 0u) << got;
            EXPECT_EQ(Answers(got), 1u) << "a request after the refused head was served:\n" << got;
            EXPECT_EQ(got.find("\r\n\r\nok"), std::string::npos) << got;
        }
    }
    // The one framing that is taken: the body is read, the next request served.
    const std::string body = R"({"url":"https://example.com/framed"})";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    const std::string got = Exchange(Head("POST", "/api/v1/links", Bearer(Token) + "Transfer-Encoding: chunked\r\n") +
                                     size + "\r\n" + body + "\r\n0\r\n\r\n" +
                                     Head("GET", "/healthz", "Connection: close\r\n"));
    EXPECT_EQ(got.rfind("HTTP/1.1 201", 0), 0u) << got;
    EXPECT_EQ(Answers(got), 2u) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nok")) << got;
}

struct LongHeadCase {
    const char *name;
    std::string request;
    const char *status;
};

TEST_F(RequestFraming, LongRequestLineIs414AndLongHeaderBlockIs431)
{
    const std::string longTarget = "/" + std::string(17 * 1024, 'a');
    // Its end within what the service has read when the limit is reached.
    const std::string justPast = "/" + std::string(16 * 1024 + 600, 'a');
    const std::vector<LongHeadCase> cases{
        {"request line just past the limit, whole", Head("GET", justPast, ""), "HTTP/1.1 414"},
        {"17 KiB request line, whole", Head("GET", longTarget, ""), "HTTP/1.1 414"},
        {"17 KiB request line, no end yet", "GET " + longTarget, "HTTP/1.1 414"},
        {"17 KiB header", Head("GET", "/healthz", "X-Long: " + std::string(17 * 1024, 'h') + "\r\n"), "HTTP/1.1 431"},
        {"many headers", Head("GET", "/healthz", [] {
             std::string many;
             for (int i = 0; i < 200; ++i)
                 many += "X-Many-" + std::to_string(i) + ": " + std::string(100, 'm') + "\r\n";
             return many;
         }()),
         "HTTP/1.1 431"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = Exchange(c.request);
        EXPECT_EQ(got.rfind(c.status, 0), 0u) << got.substr(0, 200);
        EXPECT_EQ(Answers(got), 1u);
    }
}

} // namespace

// kurzo-share as a child process: redirects, 404s and 200 pages, whose heads are
// written without a response object, keep the connection for the next
// request, say the length of what they send, and send no body to HEAD.
// Only 127.0.0.1 is talked to.

#include "Fd.h"
#include "RawClient.h"
#include "TokenService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KurzoShareTest;

class PlainAnswers : public TokenService {};

// What the service tells a client of its idle time-out (5 s) on a connection it keeps open.
const std::string IdleTimeout = "timeout=5";

struct PlainCase {
    std::string request;
    bool head;             // asked with HEAD: a length, no body
    std::string status;    // the status line
    std::string location;  // expected Location, or empty for none
    std::string connection;  // expected Connection header, or empty for none
    std::string keepAlive;   // expected Keep-Alive header, or empty for none
};

// The value of Name in Head, or "" when absent.
std::string Field(const std::string &Head, const std::string &Name)
{
    const std::size_t at = Head.find("\r\n" + Name + ": ");
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + Name.size() + 4;
    return Head.substr(from, Head.find("\r\n", from) - from);
}

TEST_F(PlainAnswers, HeadAndGetOnOneConnection)
{
    const std::string body = R"({"url":"https://example.com/plain","alias":"plain"})";
    const std::string made = Exchange(Head("POST", "/api/v1/links",
                                           Bearer(Token) + "Connection: close\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n") +
                                      body);
    ASSERT_EQ(made.rfind("HTTP/1.1 201", 0), 0u) << made;

    const std::vector<PlainCase> cases{
        {Head("GET", "/plain", ""), false, "HTTP/1.1 302 Found", "https://example.com/plain", "", IdleTimeout},
        {Head("HEAD", "/plain", ""), true, "HTTP/1.1 302 Found", "https://example.com/plain", "", IdleTimeout},
        {Head("GET", "/nosuch", ""), false, "HTTP/1.1 404 Not Found", "", "", IdleTimeout},
        {Head("HEAD", "/nosuch", ""), true, "HTTP/1.1 404 Not Found", "", "", IdleTimeout},
        {"GET /plain HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "HTTP/1.0 302 Found",
         "https://example.com/plain", "keep-alive", IdleTimeout},
        {Head("GET", "/", ""), false, "HTTP/1.1 200 OK", "", "", IdleTimeout},
        {Head("HEAD", "/", ""), true, "HTTP/1.1 200 OK", "", "", IdleTimeout},
        {Head("GET", "/nosuch", "Connection: close\r\n"), false, "HTTP/1.1 404 Not Found", "", "close", ""},
    };
    std::string all;
    for (const PlainCase &c : cases)
        all += c.request;
    const std::string got = Exchange(all);
    std::size_t at = 0;
    std::string getLength;  // of the 404's or the page's body, which HEAD must repeat
    for (const PlainCase &c : cases) {
        SCOPED_TRACE(c.request);
        const std::size_t end = got.find("\r\n\r\n", at);
        ASSERT_NE(end, std::string::npos) << "no answer from here:\n" << got.substr(at);
        const std::string head = got.substr(at, end + 2 - at);
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status) << head;
        EXPECT_EQ(Field(head, "Location"), c.location) << head;
        EXPECT_EQ(Field(head, "Connection"), c.connection) << head;
        EXPECT_EQ(Field(head, "Keep-Alive"), c.keepAlive) << head;
        const std::string length = Field(head, "Content-Length");
        ASSERT_FALSE(length.empty()) << head;
        if (c.status.find(" 404 ") != std::string::npos || c.status.find(" 200 ") != std::string::npos) {
            EXPECT_NE(length, "0") << head;
            EXPECT_EQ(Field(head, "Content-Type"), "text/html; charset=utf-8") << head;
            if (c.head)
                EXPECT_EQ(length, getLength) << "HEAD and GET differ in length";
            else
                getLength = length;
        } else {
            EXPECT_EQ(Field(head, "Content-Type"), "") << head;
        }
        at = end + 4 + (c.head ? 0 : std::stoul(length));
    }
    EXPECT_EQ(at, got.size()) << "bytes past the last answer:\n" << got.substr(std::min(at, got.size()));
}

// Answers made through a response object or streamed say it as well, on both versions.
TEST_F(PlainAnswers, EveryAnswerThatKeepsTheConnectionSaysHowLongItStaysIdle)
{
    const std::string closing = Head("GET", "/nosuch", "Connection: close\r\n");
    const std::vector<std::pair<std::string, std::string>> cases{
        {Head("GET", "/api/v1/links", ""), IdleTimeout},                             // a JSON refusal
        {Head("GET", "/api/v1/links/export", Bearer(Token)), IdleTimeout},           // streamed, chunked
        {Head("HEAD", "/api/v1/links/export", Bearer(Token)), IdleTimeout},
        {"GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", IdleTimeout},
        {"GET /api/v1/links HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", IdleTimeout},
        // Without chunks the close ends the body, asked to keep it or not.
        {"GET /api/v1/links/export HTTP/1.0\r\nConnection: keep-alive\r\n" + Bearer(Token) + "\r\n", ""},
        {Head("GET", "/api/v1/links", "Connection: close\r\n"), ""},
    };
    for (const auto &[request, keepAlive] : cases) {
        SCOPED_TRACE(request);
        // The second request shows whether the connection was kept.
        const std::string got = Exchange(request + closing);
        const std::string head = got.substr(0, got.find("\r\n\r\n") + 2);
        ASSERT_EQ(head.rfind("HTTP/1.", 0), 0u) << got;
        EXPECT_EQ(Field(head, "Keep-Alive"), keepAlive) << head;
        const bool kept = got.find("HTTP/1.1 404", head.size()) != std::string::npos;
        EXPECT_EQ(kept, !keepAlive.empty()) << got;
    }
}

} // namespace

// The title fetch against pages of our own on loopback: what it reads is
// bounded in time, size and redirects, and every connection, the first and
// each redirect's, is checked against the rule of which addresses it may reach.

#include "titles/PageFetch.h"

#include "RawServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;
using KurzoShare::Titles::FetchedPage;
using KurzoShare::Titles::FetchPage;
using KurzoShare::Titles::FetchRules;
using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::RawServer;

const std::atomic<bool> NotStopping{false};

FetchRules Loopback()
{
    FetchRules rules;
    rules.allowPrivate = true;
    rules.timeout = 2s;
    rules.maxBytes = 64 * 1024;
    return rules;
}

// Only connections to Port.
FetchRules OnlyPort(int Port)
{
    FetchRules rules = Loopback();
    rules.mayConnect = [Port](const sockaddr *Address, socklen_t) {
        return Address->sa_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in *>(Address)->sin_port) == Port;
    };
    return rules;
}

TEST(PageFetch, ReadsAPageAndBoundsWhatItReads)
{
    RawServer pages([](Connection &C) {
        if (C.request.find("GET /huge") == 0) {
            C.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10485760\r\nConnection: close\r\n\r\n<title>Huge</title>");
            const std::string block(64 * 1024, 'x');
            for (int i = 0; i < 160 && C.send(block); ++i) {
            }
        } else if (C.request.find("GET /slow") == 0) {
            C.pause(30s);
        } else if (C.request.find("GET /text") == 0) {
            C.send(HttpAnswer("plain", 200, "Content-Type: text/plain\r\n"));
        } else if (C.request.find("GET /loop") == 0) {
            C.send(HttpAnswer("", 302, "Location: /loop\r\n"));
        } else if (C.request.find("GET /moved") == 0) {
            C.send(HttpAnswer("", 301, "Location: /page\r\n"));
        } else {
            C.send(HttpAnswer("<title>Page</title>", 200, "Content-Type: text/html; charset=utf-8\r\n"));
        }
    });
    const auto page = FetchPage(pages.url("/moved"), Loopback(), NotStopping);
    ASSERT_TRUE(std::holds_alternative<FetchedPage>(page)) << std::get<std::string>(page);
    EXPECT_EQ(std::get<FetchedPage>(page).body, "<title>Page</title>");
    EXPECT_EQ(std::get<FetchedPage>(page).contentType, "text/html; charset=utf-8");

    const auto huge = FetchPage(pages.url("/huge"), Loopback(), NotStopping);
    ASSERT_TRUE(std::holds_alternative<FetchedPage>(huge)) << std::get<std::string>(huge);
    EXPECT_EQ(std::get<FetchedPage>(huge).body.size(), Loopback().maxBytes);

    // Errors, each ending the fetch within its bounds.
    for (const std::string path : {"/slow", "/text", "/loop"}) {
        const auto refused = FetchPage(pages.url(path), Loopback(), NotStopping);
        EXPECT_TRUE(std::holds_alternative<std::string>(refused)) << path;
    }
    EXPECT_EQ(std::get<std::string>(FetchPage(pages.url("/loop"), Loopback(), NotStopping)), "too many redirects");
    EXPECT_EQ(std::get<std::string>(FetchPage("ftp://127.0.0.1/", Loopback(), NotStopping)), "not http or https");
}

TEST(PageFetch, ChecksTheAddressOfEveryConnectionAndTheOwnHosts)
{
    RawServer inside([](Connection &C) { C.send(HttpAnswer("<title>Inside</title>", 200, "Content-Type: text/html\r\n")); });
    RawServer outside([&](Connection &C) { C.send(HttpAnswer("", 302, "Location: " + inside.url("/") + "\r\n")); });
    // Loopback is not public: refused on its address, though named by a host.
    FetchRules publicOnly;
    publicOnly.timeout = 2s;
    EXPECT_EQ(std::get<std::string>(FetchPage("http://localhost:" + std::to_string(inside.port()) + "/", publicOnly, NotStopping)),
              "its address is not public");
    EXPECT_EQ(inside.connections(), 0);
    // The first page may be reached, the redirect's may not: checked after it too.
    EXPECT_EQ(std::get<std::string>(FetchPage(outside.url("/"), OnlyPort(outside.port()), NotStopping)),
              "its address is not public");
    EXPECT_EQ(outside.connections(), 1);
    EXPECT_EQ(inside.connections(), 0);
    // The service's own names are refused before any connection.
    FetchRules own = publicOnly;
    own.ownHosts = {"s.example"};
    EXPECT_EQ(std::get<std::string>(FetchPage("https://S.Example/x", own, NotStopping)), "one of this service's own hosts");
}

TEST(PageFetch, StopsWhenAsked)
{
    std::atomic<bool> stop{true};
    RawServer never([](Connection &C) { C.pause(30s); });
    FetchRules rules = Loopback();
    rules.timeout = 60s;
    EXPECT_TRUE(std::holds_alternative<std::string>(FetchPage(never.url("/"), rules, stop)));
}

} // namespace

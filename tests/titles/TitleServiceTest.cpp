// kurzo-share with --fetch-titles-allow-private: a link made through the API
// gets its target page's title (a page in GBK, on a loopback server of the
// test's) in the background, shown by the API; a page that never answers
// leaves the link as it is, and a title can be set by hand.

#include "LoopbackHttp.h"
#include "RawServer.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::HttpCall;
using KurzoTest::HttpExchange;
using KurzoTest::HttpReply;
using KurzoTest::RawServer;
using nlohmann::json;

constexpr std::string_view Token = "test-write-token-0123456789";

TEST(TitleService, ANewLinkGetsItsTargetsTitleInTheBackground)
{
    RawServer pages([](Connection &C) {
        if (C.request.find("GET /never") == 0)
            return void(C.pause(30s));
        // "中文标题" and a description, in GBK, named by the answer only.
        C.send(HttpAnswer("<html><head><title>\xD6\xD0\xCE\xC4\xB1\xEA\xCC\xE2</title>"
                          "<meta name=\"description\" content=\"\xC3\xE8\xCA\xF6\"></head></html>",
                          200, "Content-Type: text/html; charset=GBK\r\n"));
    });
    KurzoShareTest::TempDir dir;
    const std::string tokenFile = dir.write("token", std::string(Token) + "\n");
    ::chmod(tokenFile.c_str(), 0600);
    KurzoTest::ShareChild child(KURZO_SHARE,
                                {"--db", (dir.path() / "links.sqlite3").string(), "--api-token-file", tokenFile,
                                 "--fetch-titles-allow-private"},
                                20s);
    ASSERT_TRUE(child.listening());
    const auto call = [&](std::string Method, const std::string &Target, std::optional<std::string> Body = std::nullopt) {
        HttpCall c;
        c.method = std::move(Method);
        c.body = std::move(Body);
        c.headers = {"Content-Type: application/json", "Authorization: Bearer " + std::string(Token)};
        return HttpExchange(child.port(), Target, c);
    };
    const HttpReply never = call("POST", "/api/v1/links", json{{"url", pages.url("/never")}, {"alias", "Never1"}}.dump());
    ASSERT_EQ(never.status, 201) << never.body;
    const HttpReply made = call("POST", "/api/v1/links", json{{"url", pages.url("/gbk")}, {"alias", "Gbk1"}}.dump());
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_TRUE(json::parse(made.body)["title"].is_null()); // not on the request's path

    json link;
    for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        link = json::parse(call("GET", "/api/v1/links/Gbk1").body);
        if (!link["title"].is_null())
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(link["title"], "中文标题") << link;
    EXPECT_EQ(link["description"], "描述") << link;
    EXPECT_TRUE(json::parse(call("GET", "/api/v1/links/Never1").body)["title"].is_null());

    // By hand, and refused when it is no plain text.
    EXPECT_EQ(json::parse(call("PATCH", "/api/v1/links/Gbk1", R"({"title":"Mine"})").body)["title"], "Mine");
    EXPECT_EQ(call("PATCH", "/api/v1/links/Gbk1", R"({"title":"a\u0001b"})").status, 422);
}

} // namespace

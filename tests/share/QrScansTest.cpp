// A link's QR code holds its short link marked as a scan: a visit through it
// is counted apart from clicks, and the marker never reaches the target.

#include "LoopbackHttp.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <thread>

namespace {

using KurzoTest::HttpCall;
using KurzoTest::HttpExchange;
using KurzoTest::HttpReply;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view Token = "test-write-token-0123456789";
constexpr std::string_view Browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";

TEST(QrScans, AreCountedApartAndTheMarkerIsNotForwarded)
{
    KurzoShareTest::TempDir dir;
    const std::string tokenFile = dir.write("token", std::string(Token) + "\n");
    ::chmod(tokenFile.c_str(), 0600);
    KurzoTest::ShareChild child(KURZO_SHARE, {"--db", (dir.path() / "links.sqlite3").string(), "--api-token-file", tokenFile}, 20s);
    ASSERT_TRUE(child.listening());
    const auto call = [&](std::string Method, const std::string &Target, std::optional<std::string> Body = std::nullopt) {
        HttpCall c;
        c.method = std::move(Method);
        c.body = std::move(Body);
        c.headers = {"Content-Type: application/json", "Authorization: Bearer " + std::string(Token), std::string(Browser)};
        return HttpExchange(child.port(), Target, c);
    };
    ASSERT_EQ(call("POST", "/api/v1/links", R"({"url":"https://example.com/t?k=v","alias":"Scan1","forwardQuery":true})").status, 201);

    struct Case {
        std::string target, location;
    };
    for (const Case &c : std::vector<Case>{
             {"/Scan1?_qr=1", "https://example.com/t?k=v"},
             {"/Scan1?a=b&_qr=1&c=d", "https://example.com/t?k=v&a=b&c=d"},
             {"/Scan1?a=b", "https://example.com/t?k=v&a=b"},
             {"/Scan1?x_qr=1", "https://example.com/t?k=v&x_qr=1"}, // not the marker
         }) {
        const HttpReply reply = call("GET", c.target);
        EXPECT_EQ(reply.status, 302) << c.target;
        EXPECT_EQ(reply.header("Location"), c.location) << c.target;
    }
    json visits;
    for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        visits = json::parse(call("GET", "/api/v1/links/Scan1/visits").body);
        if (visits["total"] == 4)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(visits["total"], 4) << visits;
    EXPECT_EQ(visits["scans"], 2) << visits;
}

} // namespace

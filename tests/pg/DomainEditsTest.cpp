// Two kurzo-share processes with the same two domains on one PostgreSQL
// database: the same code on both domains is two links; each answers on its
// own domain on the other process, and an edit or a delete made through the
// first drops that domain's link alone from the other's cache.

#include "LoopbackHttp.h"
#include "PgCluster.h"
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
using namespace std::chrono_literals;

constexpr std::string_view Token = "test-write-token-0123456789";

HttpReply On(const KurzoTest::ShareChild &Child, const std::string &Host, const std::string &Method,
             const std::string &Target, std::optional<std::string> Body = {})
{
    HttpCall call;
    call.host = Host;
    call.method = Method;
    call.body = std::move(Body);
    call.headers = {"Content-Type: application/json", "Authorization: Bearer " + std::string(Token)};
    return HttpExchange(Child.port(), Target, call);
}

// Polls until Host's redirect of Code on Child leads to Location ("" for a 404), for a few seconds at most.
bool Eventually(const KurzoTest::ShareChild &Child, const std::string &Host, const std::string &Code,
                const std::string &Location)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const HttpReply reply = On(Child, Host, "GET", "/" + Code);
        if (reply.status == (Location.empty() ? 404 : 302) && reply.header("Location") == Location)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(DomainEdits, InstancesAnswerEachOthersLinksOnTheirDomainAndFollowTheirEdits)
{
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("domains")) << cluster.error();
    KurzoShareTest::TempDir dir;
    const std::string tokenFile = dir.write("token", std::string(Token) + "\n");
    ::chmod(tokenFile.c_str(), 0600);
    const std::vector<std::string> flags{"--db", cluster.uri("domains"), "--api-token-file", tokenFile,
                                         "--domain", "a.example", "--domain", "b.example"};
    KurzoTest::ShareChild one(KURZO_SHARE, flags, 60s), two(KURZO_SHARE, flags, 60s);
    ASSERT_TRUE(one.listening() && two.listening());

    // The same code on both domains, each its own link.
    for (const auto &[domain, target] : {std::pair{"b.example", "https://example.com/b1"},
                                         std::pair{"a.example", "https://example.com/a1"}}) {
        const HttpReply made = On(one, "a.example", "POST", "/api/v1/links",
                                  nlohmann::json{{"url", target}, {"alias", "Shared1"}, {"domain", domain}}.dump());
        ASSERT_EQ(made.status, 201) << made.body;
    }
    // Two reads both into its cache here, and must hear of the edits. A Host it does not serve gets the default's.
    EXPECT_TRUE(Eventually(two, "b.example", "Shared1", "https://example.com/b1"));
    EXPECT_TRUE(Eventually(two, "a.example", "Shared1", "https://example.com/a1"));
    EXPECT_TRUE(Eventually(two, "c.example", "Shared1", "https://example.com/a1"));
    // A's row changed past the service, so that nobody tells two: only its cache still says a1.
    ASSERT_TRUE(cluster.psql("domains", "UPDATE links SET long_url = 'https://example.com/a-unheard' WHERE domain = ''"));

    const HttpReply edited = On(one, "a.example", "PATCH", "/api/v1/links/Shared1?domain=b.example",
                                R"({"url":"https://example.com/b2"})");
    ASSERT_EQ(edited.status, 200) << edited.body;
    EXPECT_EQ(nlohmann::json::parse(edited.body)["domain"], "b.example");
    EXPECT_TRUE(Eventually(two, "b.example", "Shared1", "https://example.com/b2"));
    // The word was about B's link alone: A's cached entry is still there.
    EXPECT_EQ(On(two, "a.example", "GET", "/Shared1").header("Location"), "https://example.com/a1");
    const HttpReply moved = On(one, "a.example", "PATCH", "/api/v1/links/Shared1?domain=b.example",
                               R"({"domain":"a.example"})");
    EXPECT_EQ(moved.status, 422);
    const HttpReply unknown = On(one, "a.example", "GET", "/api/v1/links/Shared1?domain=c.example");
    EXPECT_EQ(unknown.status, 422);
    EXPECT_EQ(nlohmann::json::parse(unknown.body)["code"], "unknown_domain");

    ASSERT_EQ(On(one, "a.example", "DELETE", "/api/v1/links/Shared1?domain=b.example").status, 200);
    EXPECT_TRUE(Eventually(two, "b.example", "Shared1", ""));
    EXPECT_EQ(On(two, "a.example", "GET", "/Shared1").header("Location"), "https://example.com/a1");
    EXPECT_EQ(On(one, "a.example", "GET", "/api/v1/links/Shared1").status, 200);
}

} // namespace

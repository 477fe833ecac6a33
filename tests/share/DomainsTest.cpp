// kurzo-share with two domains, spoken to by name over loopback (libcurl
// resolves both names to 127.0.0.1): each link answers on its own domain
// only, a Host it does not know is answered as the default domain, and the
// form, the API and the short links carry the domain.

#include "LoopbackHttp.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <regex>

namespace {

using KurzoTest::HttpCall;
using KurzoTest::HttpExchange;
using KurzoTest::HttpReply;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view Token = "test-write-token-0123456789";

class TwoDomains : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string tokenFile = dir_.write("token", std::string(Token) + "\n");
        ::chmod(tokenFile.c_str(), 0600);
        // Given in other cases than requests use: names are compared without case.
        child_ = std::make_unique<KurzoTest::ShareChild>(
            KURZO_SHARE,
            std::vector<std::string>{"--db", (dir_.path() / "links.sqlite3").string(), "--api-token-file", tokenFile,
                                     "--domain", "A.example", "--domain", "b.EXAMPLE"},
            20s);
        ASSERT_TRUE(child_->listening());
    }

    HttpReply Get(const std::string &Host, const std::string &Target) const
    {
        HttpCall call;
        call.host = Host;
        return HttpExchange(child_->port(), Target, call);
    }
    // The list is an admin's to read: the token file's token.
    HttpReply ApiGet(const std::string &Host, const std::string &Target) const
    {
        HttpCall call;
        call.host = Host;
        call.headers = {"Authorization: Bearer " + std::string(Token)};
        return HttpExchange(child_->port(), Target, call);
    }
    HttpReply Send(const std::string &Host, const std::string &Method, const std::string &Target, std::string Body,
                   const std::string &Type) const
    {
        HttpCall call;
        call.host = Host;
        call.method = Method;
        call.body = std::move(Body);
        call.headers = {"Content-Type: " + Type, "Authorization: Bearer " + std::string(Token)};
        return HttpExchange(child_->port(), Target, call);
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
};

TEST_F(TwoDomains, EachLinkAnswersOnItsOwnDomainAndAnUnknownHostIsTheDefault)
{
    // One link on each: the default's through the form as the desktop user makes it, b's through the API.
    const HttpReply made = Send("a.example", "POST", "/new", "url=https%3A%2F%2Fexample.com%2Fa&alias=OnA1",
                                "application/x-www-form-urlencoded");
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_NE(made.body.find("value=\"http://a.example/OnA1\""), std::string::npos) << made.body;
    const HttpReply api = Send("a.example", "POST", "/api/v1/links",
                               R"({"url":"https://example.com/b","alias":"OnB1","domain":"B.example"})",
                               "application/json");
    ASSERT_EQ(api.status, 201) << api.body;
    EXPECT_EQ(json::parse(api.body)["shortUrl"], "http://b.example/OnB1");
    EXPECT_EQ(json::parse(api.body)["domain"], "b.example");

    struct Case {
        std::string host, target;
        long status;
        std::string location;
    };
    for (const Case &c : std::vector<Case>{
             {"a.example", "/OnA1", 302, "https://example.com/a"},
             {"A.EXAMPLE", "/OnA1", 302, "https://example.com/a"},
             {"b.example", "/OnB1", 302, "https://example.com/b"},
             {"B.Example", "/OnB1", 302, "https://example.com/b"},
             {"b.example", "/OnA1", 404, ""},   // the default's link is not b's
             {"a.example", "/OnB1", 404, ""},   // nor b's the default's
             {"other.example", "/OnB1", 404, ""}, // an unknown host is the default
             {"other.example", "/OnA1", 302, "https://example.com/a"},
             {"b.example", "/OnB1+", 200, ""},
             {"a.example", "/OnB1+", 404, ""},
             {"a.example", "/OnB1.svg", 404, ""},
             {"b.example", "/OnB1.svg", 200, ""},
         }) {
        // Twice: the first may be read from the store, the second is the cache's.
        for (int round = 0; round < 2; ++round) {
            const HttpReply reply = Get(c.host, c.target);
            EXPECT_EQ(reply.status, c.status) << c.host << c.target;
            EXPECT_EQ(reply.header("Location"), c.location) << c.host << c.target;
        }
    }
    EXPECT_NE(Get("b.example", "/OnB1+").body.find("http://b.example/OnB1"), std::string::npos);
    EXPECT_NE(Get("other.example", "/OnB1").body.find("没有这个短网址"), std::string::npos);
}

TEST_F(TwoDomains, TheHomePageOffersTheDomainsAndTheApiFiltersByThem)
{
    const HttpReply home = Get("b.example", "/");
    ASSERT_EQ(home.status, 200);
    // Labelled, both offered, the one asked by the Host chosen.
    EXPECT_NE(home.body.find("<label for=\"domain\">"), std::string::npos);
    EXPECT_NE(home.body.find("<option value=\"a.example\">a.example</option>"), std::string::npos) << home.body;
    EXPECT_NE(home.body.find("<option value=\"b.example\" selected>b.example</option>"), std::string::npos);

    const HttpReply onB = Send("a.example", "POST", "/new", "url=https%3A%2F%2Fexample.com%2Fx&domain=b.example",
                               "application/x-www-form-urlencoded");
    ASSERT_EQ(onB.status, 200) << onB.body;
    std::smatch code;
    ASSERT_TRUE(std::regex_search(onB.body, code, std::regex("value=\"http://b\\.example/([A-Za-z0-9]+)\"")));
    EXPECT_EQ(Get("b.example", "/" + code[1].str()).header("Location"), "https://example.com/x");
    ASSERT_EQ(Send("a.example", "POST", "/new", "url=https%3A%2F%2Fexample.com%2Fy", "application/x-www-form-urlencoded")
                  .status,
              200);

    struct Refused {
        std::string method, target, body, type, code;
        long status;
    };
    for (const Refused &c : std::vector<Refused>{
             {"POST", "/api/v1/links", R"({"url":"https://example.com/z","domain":"c.example"})", "application/json",
              "unknown_domain", 422},
             {"GET", "/api/v1/links?domain=c.example", "", "application/json", "unknown_domain", 400},
         }) {
        const HttpReply reply = c.method == "GET" ? ApiGet("a.example", c.target)
                                                   : Send("a.example", c.method, c.target, c.body, c.type);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(json::parse(reply.body)["code"], c.code) << reply.body;
    }
    const HttpReply form = Send("a.example", "POST", "/new", "url=https%3A%2F%2Fexample.com%2Fz&domain=c.example",
                                "application/x-www-form-urlencoded");
    EXPECT_EQ(form.status, 422);

    const json onlyB = json::parse(ApiGet("a.example", "/api/v1/links?domain=b.example").body);
    ASSERT_EQ(onlyB["links"].size(), 1u) << onlyB.dump();
    EXPECT_EQ(onlyB["links"][0]["code"], code[1].str());
    EXPECT_EQ(onlyB["links"][0]["domain"], "b.example");
    const json onlyA = json::parse(ApiGet("a.example", "/api/v1/links?domain=a.example").body);
    ASSERT_EQ(onlyA["links"].size(), 1u) << onlyA.dump();
    EXPECT_EQ(onlyA["links"][0]["longUrl"], "https://example.com/y");
    EXPECT_EQ(onlyA["links"][0]["domain"], "a.example");
    EXPECT_EQ(onlyA["links"][0]["shortUrl"], "http://a.example/" + onlyA["links"][0]["code"].get<std::string>());
}

TEST_F(TwoDomains, TheSameCodeOnBothDomainsIsTwoLinks)
{
    const std::string json_ = "application/json";
    for (const auto &[domain, target] : {std::pair{"b.example", "https://example.com/on-b"},
                                         std::pair{"a.example", "https://example.com/on-a"}}) {
        const HttpReply made = Send("a.example", "POST", "/api/v1/links",
                                    json{{"url", target}, {"alias", "Both1"}, {"domain", domain}}.dump(), json_);
        ASSERT_EQ(made.status, 201) << made.body;
        EXPECT_EQ(json::parse(made.body)["shortUrl"], std::string("http://") + domain + "/Both1");
    }
    // Claimed on each domain, in any case.
    for (const std::string domain : {"a.example", "b.example"}) {
        const HttpReply again = Send("a.example", "POST", "/api/v1/links",
                                     json{{"url", "https://example.com/x"}, {"alias", "BOTH1"}, {"domain", domain}}.dump(),
                                     json_);
        EXPECT_EQ(again.status, 409) << domain;
        EXPECT_EQ(json::parse(again.body)["code"], "alias_taken") << domain;
    }

    struct Case {
        std::string host, target;
        long status;
        std::string location;
    };
    const std::vector<Case> both{
        {"a.example", "/Both1", 302, "https://example.com/on-a"},
        {"b.example", "/Both1", 302, "https://example.com/on-b"},
        {"other.example", "/Both1", 302, "https://example.com/on-a"}, // an unknown host gets the default's
    };
    for (const Case &c : both)
        for (int round = 0; round < 2; ++round) {
            const HttpReply reply = Get(c.host, c.target);
            EXPECT_EQ(reply.status, c.status) << c.host << c.target;
            EXPECT_EQ(reply.header("Location"), c.location) << c.host << c.target;
        }
    EXPECT_NE(Get("b.example", "/Both1+").body.find("https://example.com/on-b"), std::string::npos);
    EXPECT_NE(Get("a.example", "/Both1+").body.find("https://example.com/on-a"), std::string::npos);

    // The API's link is the default domain's unless ?domain= names another.
    EXPECT_EQ(json::parse(ApiGet("a.example", "/api/v1/links/Both1").body)["longUrl"], "https://example.com/on-a");
    EXPECT_EQ(json::parse(ApiGet("b.example", "/api/v1/links/Both1").body)["longUrl"], "https://example.com/on-a");
    const HttpReply onB = ApiGet("a.example", "/api/v1/links/Both1?domain=B.example");
    EXPECT_EQ(json::parse(onB.body)["longUrl"], "https://example.com/on-b") << onB.body;
    EXPECT_EQ(json::parse(onB.body)["domain"], "b.example");
    EXPECT_EQ(ApiGet("a.example", "/api/v1/links/Both1/visits?domain=b.example").status, 200);
    for (const std::string target : {"/api/v1/links/Both1?domain=c.example", "/api/v1/links/Both1/visits?domain=c.example"}) {
        const HttpReply unknown = ApiGet("a.example", target);
        EXPECT_EQ(unknown.status, 422) << target;
        EXPECT_EQ(json::parse(unknown.body)["code"], "unknown_domain") << target;
    }

    // Deleted on b: a's stays; the code stays claimed on b.
    const HttpReply gone = Send("a.example", "DELETE", "/api/v1/links/Both1?domain=b.example", "", json_);
    ASSERT_EQ(gone.status, 200) << gone.body;
    EXPECT_EQ(json::parse(gone.body)["code"], "Both1");
    EXPECT_EQ(Get("b.example", "/Both1").status, 404);
    EXPECT_EQ(Get("a.example", "/Both1").header("Location"), "https://example.com/on-a");
    EXPECT_EQ(Send("a.example", "POST", "/api/v1/links",
                   R"({"url":"https://example.com/b-again","alias":"Both1","domain":"b.example"})", json_)
                  .status,
              409);
}

TEST_F(TwoDomains, ImportPutsEachCodeBackOnItsDomain)
{
    const std::string body = R"({"code":"Imp1","longUrl":"https://example.com/imp-a","domain":"a.example"}
{"code":"Imp1","longUrl":"https://example.com/imp-b","domain":"B.example"}
{"code":"Imp2","longUrl":"https://example.com/imp-c","domain":"c.example"}
{"code":"Imp3","longUrl":"https://example.com/imp-none"}
)";
    const HttpReply imported =
        Send("a.example", "POST", "/api/v1/links/import?format=kurzo-ndjson", body, "application/x-ndjson");
    ASSERT_EQ(imported.status, 200) << imported.body;
    const json report = json::parse(imported.body);
    EXPECT_EQ(report["added"], 3) << report.dump();
    ASSERT_EQ(report["refusedRows"].size(), 1u) << report.dump();
    EXPECT_EQ(report["refusedRows"][0]["line"], 3);
    EXPECT_EQ(Get("a.example", "/Imp1").header("Location"), "https://example.com/imp-a");
    EXPECT_EQ(Get("b.example", "/Imp1").header("Location"), "https://example.com/imp-b");
    EXPECT_EQ(Get("a.example", "/Imp3").header("Location"), "https://example.com/imp-none");
    EXPECT_EQ(Get("b.example", "/Imp3").status, 404);

    // What the export writes comes back as the same links, on their domains.
    for (const std::string format : {"ndjson", "csv"}) {
        const HttpReply exported = ApiGet("a.example", "/api/v1/links/export?format=" + format);
        ASSERT_EQ(exported.status, 200);
        const HttpReply again = Send("a.example", "POST", "/api/v1/links/import", exported.body,
                                     format == "csv" ? "text/csv" : "application/x-ndjson");
        ASSERT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(json::parse(again.body)["added"], 0) << format << again.body;
        EXPECT_EQ(json::parse(again.body)["present"], 3) << format << again.body;
    }
}

} // namespace

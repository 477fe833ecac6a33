// A link's rules hold against what anyone may send, on SQLite and on two
// kurzo-share instances sharing one PostgreSQL database: a new link asked
// for with a protected link's target (and its alias) leaves the protected
// link as it was, and a visit limit gives exactly its number of redirects
// however many visits or right passwords come at once, on either instance.

#include "LoopbackHttp.h"
#include "PgCluster.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

namespace {

using KurzoTest::HttpCall;
using KurzoTest::HttpExchange;
using KurzoTest::HttpReply;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view Token = "test-write-token-0123456789";
const std::string AppKey = "0123456789abcdef0123456789abcdef";
const std::string AntiForgery = "4321";

enum class Backend { Sqlite, Postgres };

std::string Escaped(const std::string &Text)
{
    char *escaped = curl_easy_escape(nullptr, Text.c_str(), static_cast<int>(Text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

class RulesHold : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        const std::string tokenFile = dir_.write("token", std::string(Token) + "\n");
        ::chmod(tokenFile.c_str(), 0600);
        std::string db = (dir_.path() / "links.sqlite3").string();
        if (GetParam() == Backend::Postgres) {
            cluster_ = std::make_unique<KurzoTest::PgCluster>();
            ASSERT_EQ(cluster_->error(), "");
            ASSERT_TRUE(cluster_->createDatabase("links")) << cluster_->error();
            db = cluster_->uri("links");
        }
        // Clients told apart by X-Forwarded-For, so that the per-address password limit lets many try.
        const std::vector<std::string> flags{"--db", db, "--api-token-file", tokenFile, "--app-key", AppKey,
                                             "--anti-forgery", AntiForgery, "--trust-forwarded-for"};
        for (int i = 0; i < (GetParam() == Backend::Postgres ? 2 : 1); ++i) {
            children_.push_back(std::make_unique<KurzoTest::ShareChild>(KURZO_SHARE, flags, 60s));
            ASSERT_TRUE(children_.back()->listening());
        }
    }

    std::size_t Instances() const { return children_.size(); }

    HttpReply Ask(std::size_t Instance, const std::string &Method, const std::string &Target,
                  std::optional<std::string> Body = {}, std::vector<std::string> Headers = {}) const
    {
        HttpCall call;
        call.method = Method;
        call.body = std::move(Body);
        call.headers = std::move(Headers);
        return HttpExchange(children_.at(Instance % children_.size())->port(), Target, call);
    }
    HttpReply Api(const std::string &Method, const std::string &Target, std::optional<std::string> Body = {}) const
    {
        return Ask(0, Method, Target, std::move(Body),
                   {"Content-Type: application/json", "Authorization: Bearer " + std::string(Token)});
    }
    HttpReply Form(std::size_t Instance, const std::string &Target, const std::string &Body,
                   const std::string &Client = "203.0.113.1") const
    {
        return Ask(Instance, "POST", Target, Body,
                   {"Content-Type: application/x-www-form-urlencoded", "X-Forwarded-For: " + Client});
    }
    // The share request's code for Link, or empty.
    std::string Share(std::size_t Instance, const std::string &Link) const
    {
        const HttpReply page = Ask(Instance, "GET", "/index.php?c=share&a=index&title=&url=" + Escaped(Link) +
                                                        "&appkey=" + AppKey + "&site=&pic=&g_tk=" + AntiForgery);
        static const std::regex shortUrl(R"(name="shorturl" value="http://[^/"]+/([^"]+)\")");
        std::smatch match;
        return page.status == 200 && std::regex_search(page.body, match, shortUrl) ? match[1].str() : "";
    }

    // Every request at once from Threads threads, Each each; the answers' statuses counted.
    std::map<long, int> AtOnce(int Threads, int Each, const std::function<HttpReply(int)> &Send) const
    {
        std::map<long, int> statuses;
        std::mutex lock;
        std::vector<std::thread> senders;
        for (int t = 0; t < Threads; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < Each; ++i) {
                    const HttpReply reply = Send(t * Each + i);
                    std::lock_guard guard(lock);
                    ++statuses[reply.status];
                }
            });
        for (auto &sender : senders)
            sender.join();
        return statuses;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<KurzoTest::PgCluster> cluster_;
    std::vector<std::unique_ptr<KurzoTest::ShareChild>> children_;
};

INSTANTIATE_TEST_SUITE_P(Both, RulesHold, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &Info) { return Info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

bool IsPasswordForm(const HttpReply &Reply, const std::string &Code)
{
    return Reply.status == 200 && !Reply.has("Location") &&
           Reply.body.find("action=\"/unlock/" + Code + "\"") != std::string::npos;
}

TEST_P(RulesHold, ANewLinkOfAProtectedLinksTargetLeavesItsRules)
{
    for (std::size_t at = 0; at < Instances(); ++at) {
        SCOPED_TRACE("instance " + std::to_string(at));
        const std::string n = std::to_string(at);
        const std::string guarded = "https://example.com/guarded" + n, once = "https://example.com/once" + n,
                          plain = "https://example.com/plain" + n;
        ASSERT_EQ(Api("POST", "/api/v1/links",
                      json{{"url", guarded}, {"alias", "Guard0" + n}, {"password", "open sesame"}}.dump())
                      .status,
                  201);
        ASSERT_EQ(Api("POST", "/api/v1/links",
                      json{{"url", once}, {"alias", "Once00" + n}, {"maxVisits", 1}, {"redirectStatus", 307}}.dump())
                      .status,
                  201);
        // A plain link of the share request's, given a password afterwards.
        const std::string code = Share(at, plain);
        ASSERT_FALSE(code.empty());
        ASSERT_EQ(Api("PATCH", "/api/v1/links/" + code, R"({"password":"open sesame"})").status, 200);

        // Each looked up once on the instance attacked, so that its cache holds it.
        EXPECT_TRUE(IsPasswordForm(Ask(at, "GET", "/Guard0" + n), "Guard0" + n));
        EXPECT_EQ(Ask(at, "GET", "/Once00" + n).status, 307);
        EXPECT_EQ(Ask(at, "GET", "/Once00" + n).status, 410);
        EXPECT_TRUE(IsPasswordForm(Ask(at, "GET", "/" + code), code));

        // Anonymous asks for the same targets, with and without the codes.
        Form(at, "/new", "url=" + Escaped(guarded) + "&alias=Guard0" + n);
        Form(at, "/new", "url=" + Escaped(guarded));
        Ask(at, "GET", "/new?url=" + Escaped(once) + "&alias=Once00" + n);
        Form(at, "/new", "url=" + Escaped(plain));
        EXPECT_EQ(Share(at, plain), code);

        for (std::size_t on = 0; on < Instances(); ++on) {
            EXPECT_TRUE(IsPasswordForm(Ask(on, "GET", "/Guard0" + n), "Guard0" + n)) << "asked on " << on;
            EXPECT_EQ(Ask(on, "GET", "/Once00" + n).status, 410) << "asked on " << on;
            EXPECT_TRUE(IsPasswordForm(Ask(on, "GET", "/" + code), code)) << "asked on " << on;
        }
    }
}

TEST_P(RulesHold, VisitsAtOnceRedirectExactlyTheLimit)
{
    // Several limits at once, so that a count taken apart from its test shows on one of them.
    const std::vector<int> limits{1, 2, 3, 5, 7};
    for (std::size_t i = 0; i < limits.size(); ++i)
        ASSERT_EQ(Api("POST", "/api/v1/links",
                      json{{"url", "https://example.com/limited" + std::to_string(i)},
                           {"alias", "Limit0" + std::to_string(i)}, {"maxVisits", limits[i]}}
                          .dump())
                      .status,
                  201);
    // Twenty connections at a time, each instance asked by turns; forty visits of each link.
    std::mutex lock;
    std::map<std::string, std::map<long, int>> answers;
    AtOnce(20, 10, [&](int I) {
        const std::string code = "Limit0" + std::to_string(I % limits.size());
        HttpReply reply = Ask(static_cast<std::size_t>(I / limits.size()), "GET", "/" + code);
        std::lock_guard guard(lock);
        ++answers[code][reply.status];
        return reply;
    });
    for (std::size_t i = 0; i < limits.size(); ++i) {
        const std::string code = "Limit0" + std::to_string(i);
        EXPECT_EQ(answers[code], (std::map<long, int>{{302, limits[i]}, {410, 40 - limits[i]}})) << code;
        // Each redirect counted once: in the store when it was taken, never again by the visit counter.
        for (std::size_t on = 0; on < Instances(); ++on) {
            const HttpReply read =
                Ask(on, "GET", "/api/v1/links/" + code, {}, {"Authorization: Bearer " + std::string(Token)});
            ASSERT_EQ(read.status, 200) << read.body;
            EXPECT_EQ(json::parse(read.body)["visits"], limits[i]) << code << " asked on " << on;
        }
    }
}

TEST_P(RulesHold, RightPasswordsAtOnceOpenALinkOfOneVisitOnce)
{
    ASSERT_EQ(Api("POST", "/api/v1/links",
                  R"({"url":"https://example.com/locked","alias":"Lock001","maxVisits":1,"password":"open sesame"})")
                  .status,
              201);
    // Each is checked in turn on the one password thread, at tens of milliseconds (more on a
    // loaded machine): a few at once, so that the last still answers within the client's bound.
    const auto statuses = AtOnce(8, 1, [&](int I) {
        return Form(static_cast<std::size_t>(I), "/unlock/Lock001", "password=open+sesame",
                    "198.51.100." + std::to_string(I + 1));
    });
    int redirects = 0, others = 0;
    for (const auto &[status, count] : statuses) {
        if (status == 302)
            redirects += count;
        else if (status == 410 || status == 429 || status == 503)
            others += count; // used up, or asked to wait
        else
            ADD_FAILURE() << "status " << status;
    }
    EXPECT_EQ(redirects, 1);
    EXPECT_EQ(others, 7);
    for (std::size_t on = 0; on < Instances(); ++on)
        EXPECT_EQ(Form(on, "/unlock/Lock001", "password=open+sesame", "192.0.2.77").status, 410) << "asked on " << on;
}

} // namespace

// What a domain does with what it has no link for: its bare address, an
// unknown code and a gone link each go where its flags send them (or to the
// service's own pages), and the visits that found no link are counted per
// day and domain for admins, crawlers and HEAD left out.

#include "LoopbackHttp.h"
#include "RunProgram.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

using KurzoTest::HttpCall;
using KurzoTest::HttpExchange;
using KurzoTest::HttpReply;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view Token = "test-write-token-0123456789";
constexpr std::string_view Browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                     "Chrome/120.0 Safari/537.36";

class SpecialRedirects : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string tokenFile = dir_.write("token", std::string(Token) + "\n");
        ::chmod(tokenFile.c_str(), 0600);
        // b has all three; the default a has only a gone target, so its bare address and unknown codes are ours.
        child_ = std::make_unique<KurzoTest::ShareChild>(
            KURZO_SHARE,
            std::vector<std::string>{"--db", (dir_.path() / "links.sqlite3").string(), "--api-token-file", tokenFile,
                                     "--domain", "a.example", "--domain", "b.example",
                                     "--bare-redirect", "b.example=https://home.example/b?x=1",
                                     "--unknown-code-redirect", "B.example=https://home.example/unknown",
                                     "--gone-redirect", "b.example=https://home.example/gone",
                                     "--gone-redirect", "https://home.example/gone-a"},
            20s);
        ASSERT_TRUE(child_->listening());
    }

    HttpReply Call(const std::string &Host, const std::string &Target, std::vector<std::string> Headers = {},
                   std::string Method = "GET", std::optional<std::string> Body = std::nullopt) const
    {
        HttpCall call;
        call.host = Host;
        call.method = std::move(Method);
        call.headers = std::move(Headers);
        call.body = std::move(Body);
        return HttpExchange(child_->port(), Target, call);
    }
    HttpReply Visit(const std::string &Host, const std::string &Target) const { return Call(Host, Target, {std::string(Browser)}); }
    void MakeLink(const std::string &Body) const
    {
        const HttpReply made = Call("a.example", "/api/v1/links",
                                    {"Content-Type: application/json", "Authorization: Bearer " + std::string(Token)},
                                    "POST", Body);
        ASSERT_EQ(made.status, 201) << made.body;
    }
    // The orphan counts once the visit counter has written what the test expects, within a bound.
    json OrphansOnceAt(long long Expected) const
    {
        json last;
        for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            const HttpReply reply = Call("a.example", "/api/v1/orphan-visits", {"Authorization: Bearer " + std::string(Token)});
            EXPECT_EQ(reply.status, 200) << reply.body;
            last = json::parse(reply.body);
            long long total = 0;
            for (const auto &domain : last["domains"])
                total += domain["bare"]["total"].get<long long>() + domain["unknownCode"]["total"].get<long long>();
            if (total >= Expected)
                break;
            std::this_thread::sleep_for(50ms);
        }
        return last;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
};

TEST_F(SpecialRedirects, EachDomainSendsWhatItHasNoLinkForWhereItsFlagsSay)
{
    MakeLink(R"({"url":"https://example.com/once-b","alias":"OnceB","domain":"b.example","maxVisits":1})");
    MakeLink(R"({"url":"https://example.com/once-a","alias":"OnceA","maxVisits":1})");
    ASSERT_EQ(Visit("b.example", "/OnceB").status, 302);
    ASSERT_EQ(Visit("a.example", "/OnceA").status, 302);
    struct Case {
        std::string host, target;
        long status;
        std::string location;
    };
    for (const Case &c : std::vector<Case>{
             {"b.example", "/", 302, "https://home.example/b?x=1"},
             {"a.example", "/", 200, ""},
             {"b.example", "/NoSuch1", 302, "https://home.example/unknown"},
             {"a.example", "/NoSuch1", 404, ""},
             {"other.example", "/NoSuch1", 404, ""}, // an unknown host is the default's
             {"b.example", "/OnceB", 302, "https://home.example/gone"},
             {"a.example", "/OnceA", 302, "https://home.example/gone-a"},
         }) {
        // Twice: the second unknown code is the cache's.
        for (int round = 0; round < 2; ++round) {
            const HttpReply reply = Visit(c.host, c.target);
            EXPECT_EQ(reply.status, c.status) << c.host << c.target;
            EXPECT_EQ(reply.header("Location"), c.location) << c.host << c.target;
        }
    }
}

TEST_F(SpecialRedirects, OrphanVisitsAreCountedPerDomainForAdminsWithoutCrawlers)
{
    for (int i = 0; i < 3; ++i)
        Visit("b.example", "/Unknown" + std::to_string(i));
    Visit("b.example", "/");
    Visit("a.example", "/Missing1");
    // Not visits: a crawler, HEAD, and a link that is there.
    Call("b.example", "/Unknown9", {"User-Agent: Googlebot/2.1 (+http://www.google.com/bot.html)"});
    Call("b.example", "/Unknown9", {std::string(Browser)}, "HEAD");
    MakeLink(R"({"url":"https://example.com/there","alias":"There1"})");
    Visit("a.example", "/There1");
    // Written on the counter's next flush; then one more, so that what is counted late would show.
    Visit("a.example", "/Missing2");

    const json orphans = OrphansOnceAt(6);
    ASSERT_EQ(orphans["domains"].size(), 2u) << orphans;
    std::map<std::string, std::pair<long long, long long>> byDomain;
    for (const auto &domain : orphans["domains"])
        byDomain[domain["domain"]] = {domain["bare"]["total"], domain["unknownCode"]["total"]};
    EXPECT_EQ(byDomain["b.example"], std::make_pair(1LL, 3LL)) << orphans;
    EXPECT_EQ(byDomain["a.example"], std::make_pair(0LL, 2LL)) << orphans;
    const json &b = orphans["domains"][1]["domain"] == "b.example" ? orphans["domains"][1] : orphans["domains"][0];
    ASSERT_EQ(b["unknownCode"]["days"].size(), 1u);
    EXPECT_EQ(b["unknownCode"]["days"][0]["visits"], 3);

    // Admins only: nobody and a bad range are refused.
    EXPECT_EQ(Call("a.example", "/api/v1/orphan-visits").status, 401);
    EXPECT_EQ(Call("a.example", "/api/v1/orphan-visits?from=2026-13-01", {"Authorization: Bearer " + std::string(Token)}).status, 400);
    // Nobody signed in is sent to sign in first.
    const HttpReply page = Call("a.example", "/admin/orphan-visits");
    EXPECT_EQ(page.status, 303);
    EXPECT_EQ(page.header("Location").rfind("/login", 0), 0u) << page.header("Location");
}

TEST(SpecialRedirectFlags, AreCheckedAtStart)
{
    struct Case {
        std::vector<std::string> flags;
        std::string said;
    };
    for (const Case &c : std::vector<Case>{
             {{"--bare-redirect", "ftp://home.example/"}, "no http:// or https:// address"},
             {{"--gone-redirect", "b.example=not a url"}, "no http:// or https:// address"},
             {{"--unknown-code-redirect", "b/x=https://home.example/"}, "no http:// or https:// address"},
             {{"--domain", "a.example", "--bare-redirect", "c.example=https://home.example/"}, "none of the --domain names"},
         }) {
        KurzoShareTest::TempDir dir;
        std::vector<std::string> argv{KURZO_SHARE, "--listen", "127.0.0.1:0", "--db", (dir.path() / "l.sqlite3").string()};
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        const auto result = KurzoTest::RunProgram(argv);
        EXPECT_NE(result.exitCode, 0) << c.flags.back();
        EXPECT_NE(result.err.find(c.said), std::string::npos) << c.flags.back() << ": " << result.err;
    }
}

} // namespace

// A link's redirect rules and split through the real service on a loopback
// port: rules by query, country (the test GeoLite2 database), address range,
// agent, language and time window, each visit labelled in the statistics,
// and a split of 10,000 visitors by its weights, each kept on its target.

#include "LoopbackHttp.h"
#include "TempDir.h"
#include "service/ShareServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <thread>

using namespace KurzoShare;
using nlohmann::json;

namespace {

// Written to the token file in Start and sent by Ask as the bearer token on every request.
constexpr const char *Token = "redirect-rules-test-token-0123456789";

// One reply: its status, its body, and its Location header, which stays empty when the reply has
// none.
struct Got {
    long status = 0;
    std::string body, location;
};

// Runs a real ShareServer on its own thread. Start and Stop may be called more than once in a
// test, and each Start opens the same database in dir_, so what was written before a Stop can be
// read after the next Start.
class RedirectRulesHttp : public ::testing::Test {
protected:
    void Start()
    {
        const auto token = dir_.path() / "token";
        std::ofstream(token) << Token << "\n";
        // The token file is limited to owner read and write before the server is created from it.
        std::filesystem::permissions(token, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ShareConfig config;
        // Port 0 lets the system choose a free port, and Ask reads it back with Port().
        config.listen = {"127.0.0.1", 0};
        config.appKeys = {std::string(Kurzo::Defaults::ShareAppKey)};
        config.antiForgery = std::string(Kurzo::Defaults::ShareAntiForgeryValue);
        config.db = (dir_.path() / "links.sqlite3").string();
        config.threads = 2;
        config.log = nullptr;
        config.web.apiTokenFile = token;
        config.web.geoipFile = KURZO_TEST_MMDB;
        // With forwarded addresses trusted, each request's X-Forwarded-For header stands as the
        // visitor's address, so one loopback client can act as many visitors in the country, cidr
        // and split choices.
        config.web.trustForwardedFor = true;
        auto created = ShareServer::Create(std::move(config));
        // Create returns either the server or an error text, and the error text is printed when it
        // fails.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShareServer>>(created)) << std::get<std::string>(created);
        server_ = std::move(std::get<0>(created));
        // Run blocks this thread until Stop is called.
        serving_ = std::thread([this] { server_->Run(); });
    }
    void Stop()
    {
        // When no server is running, Stop returns at once, so TearDown after an explicit Stop does
        // nothing.
        if (!server_)
            return;
        server_->Stop();
        // The serving thread is joined before the server is destroyed, because Run is still using
        // it until it returns.
        serving_.join();
        server_.reset();
    }
    void TearDown() override { Stop(); }

    Got Ask(const std::string &Method, const std::string &Path, const std::string &Body = {},
            std::vector<std::string> Headers = {})
    {
        KurzoTest::HttpCall call;
        call.method = Method;
        Headers.push_back(std::string("Authorization: Bearer ") + Token);
        call.headers = std::move(Headers);
        if (!Body.empty())
            call.body = Body;
        // An empty failure means the exchange itself went through, whatever status came back.
        const KurzoTest::HttpReply reply = KurzoTest::HttpExchange(server_->Port(), Path, call);
        EXPECT_EQ(reply.failure, "") << Method << " " << Path;
        Got got{reply.status, reply.body, {}};
        // Searches the raw head for the header, case-sensitively. The 12 is the length of
        // "\r\nLocation: ", and the value runs to the next CRLF.
        const auto at = reply.head.find("\r\nLocation: ");
        if (at != std::string::npos)
            got.location = reply.head.substr(at + 12, reply.head.find("\r\n", at + 12) - at - 12);
        return got;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<ShareServer> server_;
    std::thread serving_;
};

const std::string Android = "User-Agent: Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/126.0 Mobile Safari/537.36";
const std::string WindowsFirefox = "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0";

} // namespace

TEST_F(RedirectRulesHttp, EachKindOfRuleSendsItsVisitors)
{
    Start();
    // Rules are tried in order and the first that matches wins. The rules dated before 2000 and
    // after 2099 never match, and each visit's statistics label is "rule N", counting from 1 in
    // this order.
    const json rules = json::parse(R"([
      {"target": "https://promo.example/", "status": 307, "when": {"query": {"promo": "spring"}}},
      {"target": "https://never.example/", "when": {"before": "2000-01-01T00:00:00Z"}},
      {"target": "https://later.example/", "when": {"after": "2099-01-01T00:00:00", "zone": "Asia/Shanghai"}},
      {"target": "https://us.example/", "when": {"country": ["US"]}},
      {"target": "https://office.example/", "when": {"cidr": ["10.1.0.0/16", "2001:db8::/32"]}},
      {"target": "https://android.example/", "when": {"device": ["phone"], "os": ["Android"]}},
      {"target": "https://zh.example/", "when": {"language": ["zh"]}},
      {"target": "https://window.example/", "when": {"after": "2000-01-01T08:00:00+08:00", "query": {"late": null}}}
    ])");
    const Got made = Ask("POST", "/api/v1/links", json{{"url", "https://plain.example/"}, {"alias", "ruled"}, {"rules", rules}}.dump());
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(json::parse(made.body)["rules"], rules);

    struct Visit {
        std::string query;
        std::vector<std::string> headers;
        long status;
        std::string location;
    };
    const std::vector<Visit> visits = {
        {"?promo=spring", {"X-Forwarded-For: 8.8.8.8", WindowsFirefox}, 307, "https://promo.example/"},
        {"?promo=autumn", {"X-Forwarded-For: 8.8.8.8", WindowsFirefox}, 302, "https://us.example/"},
        {"", {"X-Forwarded-For: 10.1.200.3", Android}, 302, "https://office.example/"},
        {"", {"X-Forwarded-For: 2001:db8::7", WindowsFirefox}, 302, "https://office.example/"},
        {"", {"X-Forwarded-For: 10.2.0.1", Android}, 302, "https://android.example/"},
        {"", {"X-Forwarded-For: 10.2.0.1", WindowsFirefox, "Accept-Language: en;q=0.4, zh-CN"}, 302, "https://zh.example/"},
        {"", {"X-Forwarded-For: 10.2.0.1", WindowsFirefox, "Accept-Language: en, zh-CN;q=0.4"}, 302, "https://plain.example/"},
        {"?late", {"X-Forwarded-For: 10.2.0.1", WindowsFirefox}, 302, "https://window.example/"},
        {"", {"X-Forwarded-For: 10.2.0.1", WindowsFirefox}, 302, "https://plain.example/"},
    };
    for (const auto &visit : visits) {
        const Got got = Ask("GET", "/ruled" + visit.query, {}, visit.headers);
        EXPECT_EQ(got.status, visit.status) << visit.query << " " << visit.headers[0];
        EXPECT_EQ(got.location, visit.location) << visit.query << " " << visit.headers[0];
    }

    // The visits counted by what sent them, once written.
    Stop();
    // Nine visits in all: rule 5 twice, the default twice and five other rules once each. Rules 2
    // and 3 never show.
    Start();
    const Got stats = Ask("GET", "/api/v1/links/ruled/visits");
    ASSERT_EQ(stats.status, 200) << stats.body;
    std::map<std::string, long long> byRule;
    const json summary = json::parse(stats.body);
    for (const auto &entry : summary["rules"])
        byRule[entry["value"].get<std::string>()] = entry["visits"].get<long long>();
    EXPECT_EQ(byRule, (std::map<std::string, long long>{
                          {"rule 1", 1}, {"rule 4", 1}, {"rule 5", 2}, {"rule 6", 1}, {"rule 7", 1}, {"rule 8", 1}, {"default", 2}}))
        << stats.body;

    // Taken away by PATCH: the link's own target again, at once.
    const Got cleared = Ask("PATCH", "/api/v1/links/ruled", R"({"rules": null})");
    // Rules set to null come back as an empty array.
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(json::parse(cleared.body)["rules"], json::array());
    // The query that went to rule 1 before now gets the plain target.
    EXPECT_EQ(Ask("GET", "/ruled?promo=spring").location, "https://plain.example/");
}

TEST_F(RedirectRulesHttp, MalformedRulesAreRefusedWithTheirField)
{
    Start();
    // Each error names the JSON path of its bad field: an address range outside IPv4 in the second
    // rule, a target that is not http or https, a split of a single target, and an unknown OS.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"url":"https://x.example/","rules":[{"target":"https://a/"},{"target":"https://b/","when":{"cidr":["300.0.0.0/8"]}}]})",
         "rules[1].when.cidr[0]"},
        {R"({"url":"https://x.example/","rules":[{"target":"ftp://a.example/"}]})", "rules[0].target"},
        {R"({"url":"https://x.example/","split":[{"target":"https://a.example/","weight":1}]})", "split"},
        {R"({"url":"https://x.example/","rules":[{"target":"https://a/","when":{"os":["BeOS"]}}]})", "rules[0].when.os[0]"},
    };
    for (const auto &[body, field] : cases) {
        const Got got = Ask("POST", "/api/v1/links", body);
        EXPECT_EQ(got.status, 422) << body;
        const json error = json::parse(got.body, nullptr, false);
        ASSERT_TRUE(error.is_object()) << got.body;
        EXPECT_NE(error["error"].get<std::string>().find(field), std::string::npos) << got.body;
    }
    const Got made = Ask("POST", "/api/v1/links", R"({"url":"https://x.example/","alias":"fixed"})");
    ASSERT_EQ(made.status, 201);
    // A rule without a target is refused by PATCH as well, and the GET after it shows that the
    // link kept its target.
    EXPECT_EQ(Ask("PATCH", "/api/v1/links/fixed", R"({"rules":[{"when":{}}]})").status, 422);
    EXPECT_EQ(Ask("GET", "/fixed").location, "https://x.example/");
}

TEST_F(RedirectRulesHttp, SplitFollowsItsWeightsAndKeepsEachVisitor)
{
    Start();
    // The weights add up to 10, so the shares are 10%, 30% and 60%, each within 2% of 10,000,
    // which is 200 visits either way.
    const json split = json::parse(R"([{"target": "https://a.example/", "weight": 1},
                                       {"target": "https://b.example/", "weight": 3},
                                       {"target": "https://c.example/", "weight": 6}])");
    ASSERT_EQ(Ask("POST", "/api/v1/links", json{{"url", "https://fallback.example/"}, {"alias", "abtest"}, {"split", split}}.dump()).status,
              201);
    constexpr int Visitors = 10000;
    // 97 agents and one address per index. For example, I = 1234 gives the agent "visitor/70" and
    // the address 10.4.234.9.
    const auto visitor = [](int I) {
        return std::vector<std::string>{"User-Agent: Mozilla/5.0 (X11; Linux x86_64) visitor/" + std::to_string(I % 97),
                                        "X-Forwarded-For: 10." + std::to_string(I / 250) + "." + std::to_string(I % 250) + ".9"};
    };
    std::map<std::string, int> seen;
    std::map<std::string, long long> labels; // as the statistics should count them
    const std::map<std::string, std::string> labelOf = {
        {"https://a.example/", "split 1"}, {"https://b.example/", "split 2"}, {"https://c.example/", "split 3"}};
    // Each agent's class is remembered once the counter has classed its first visit; until
    // then a burst past the counter's bound of unclassed visits counts only in the link's total,
    // not in its day's statistics. So every agent visits once first, and the burst waits for it.
    constexpr int Agents = 97;
    // One visit per agent, indices 0 to 96, before the burst.
    for (int i = 0; i < Agents; ++i) {
        const Got got = Ask("GET", "/abtest", {}, visitor(i));
        ASSERT_EQ(got.status, 302);
        ++labels[labelOf.at(got.location)];
    }
    // Polls the statistics for up to 20 s, until all 97 first visits show in the total.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
        const Got read = Ask("GET", "/api/v1/links/abtest/visits");
        if (read.status == 200 && json::parse(read.body)["total"] == Agents)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The target each visitor index got the first time, used to check the visits made again below.
    std::vector<std::string> first;
    for (int i = 0; i < Visitors; ++i) {
        const Got got = Ask("GET", "/abtest", {}, visitor(i));
        ASSERT_EQ(got.status, 302);
        ++seen[got.location];
        ++labels[labelOf.at(got.location)];
        first.push_back(got.location);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NEAR(seen["https://a.example/"], Visitors * 0.1, Visitors * 0.02);
    EXPECT_NEAR(seen["https://b.example/"], Visitors * 0.3, Visitors * 0.02);
    EXPECT_NEAR(seen["https://c.example/"], Visitors * 0.6, Visitors * 0.02);
    // The same visitor again, and from another host of its network: the same target.
    for (int i = 0; i < Visitors; i += 37) {
        auto headers = visitor(i);
        headers[1].back() = '1';
        EXPECT_EQ(Ask("GET", "/abtest", {}, headers).location, first[static_cast<std::size_t>(i)]) << i;
        // These 271 visits are counted as well, under the label of the target expected for them.
        ++labels[labelOf.at(first[static_cast<std::size_t>(i)])];
    }

    Stop();
    // The restart makes sure every visit is written before the statistics are read.
    Start();
    const Got stats = Ask("GET", "/api/v1/links/abtest/visits");
    ASSERT_EQ(stats.status, 200);
    std::map<std::string, long long> counted;
    const json summary = json::parse(stats.body);
    for (const auto &entry : summary["rules"])
        counted[entry["value"].get<std::string>()] = entry["visits"].get<long long>();
    // Every visit, the 97 first visits, the 10,000 of the burst and the 271 made again, must be
    // counted under its split label.
    EXPECT_EQ(counted, labels) << stats.body;
}

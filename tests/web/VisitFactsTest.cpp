// What a visit keeps of a request: the class of its user-agent (crawlers
// by the compiled-in list), the referrer's host, the client's network and
// its country; and the days the statistics are asked for.

#include "web/visits/AgentClass.h"
#include "web/visits/CrawlerList.h"
#include "web/visits/GeoIp.h"
#include "web/visits/VisitDays.h"
#include "web/visits/VisitFactsOf.h"
#include "web/WebService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace KurzoShare;
using namespace KurzoShare::Web;

namespace {

// Checks the pure pieces behind visit counting: ClassOfAgent's browser, system and device table
// and its crawler verdict from the compiled-in list, the cutting of client addresses to networks,
// and the reduction of referrers to a lowercase host. It also checks VisitFactsOf, which joins
// these into one VisitFacts per counted request, or none for HEAD and crawlers. VisitFactsOf keeps
// what it has classed, so one test drives two instances from three threads and compares every
// answer with a fresh ClassOfAgent. GeoIp is checked against the database named by
// KURZO_TEST_MMDB, and the day helpers against the statistics API's query ranges.
constexpr const char *ChromeAndroid =
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36";
constexpr const char *SafariIphone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 "
                                     "(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1";

TEST(AgentClass, BrowsersSystemsAndDevicesByTable)
{
    struct Case {
        const char *agent, *browser, *system, *device;
    };
    // The rows pin that the device follows the agent's tokens rather than its system. Android
    // gives phone with Mobile and tablet without it, and iPad gives tablet even though its agent
    // says Mobile. CriOS is read as Chrome and Edg as Edge, although those agents also name Safari
    // or Chrome.
    const Case cases[] = {
        {ChromeAndroid, "Chrome", "Android", "phone"},
        {SafariIphone, "Safari", "iOS", "phone"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36 "
         "Edg/126.0",
         "Edge", "Windows", "desktop"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "Firefox", "Linux", "desktop"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
         "Safari/605.1.15",
         "Safari", "macOS", "desktop"},
        {"Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/126.0 "
         "Mobile/15E148 Safari/604.1",
         "Chrome", "iPadOS", "tablet"},
        {"Mozilla/5.0 (Linux; Android 14; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36",
         "Chrome", "Android", "tablet"},
        {"", "", "", ""},
    };
    // The empty agent is included too: it must not be taken for a crawler, and its browser, system
    // and device all come back empty.
    for (const Case &c : cases) {
        const AgentClass got = ClassOfAgent(c.agent);
        EXPECT_FALSE(got.crawler) << c.agent;
        EXPECT_EQ(got.browser, c.browser) << c.agent;
        EXPECT_EQ(got.system, c.system) << c.agent;
        EXPECT_EQ(got.device, c.device) << c.agent;
    }
}

TEST(AgentClass, CrawlersPreviewersAndScriptsByTheList)
{
    // The bound of 100 only proves that the list was compiled in at all; the message names the
    // JSON file the list comes from.
    ASSERT_GT(CrawlerPatternCount(), 100u) << "the crawler list compiled in is empty (share/web/crawler-user-agents.json)";
    // Search crawlers, link previewers and command-line clients must all be classed as crawlers,
    // so that none of them becomes a visit.
    for (const char *agent : {
             "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
             "Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)",
             "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
             "curl/7.88.1",
             "python-requests/2.31.0",
             "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
         })
        EXPECT_TRUE(ClassOfAgent(agent).crawler) << agent;
    // IsCrawler is also checked on the two browser agents, so that the list matches no ordinary
    // browser.
    EXPECT_FALSE(IsCrawler(ChromeAndroid));
    EXPECT_FALSE(IsCrawler(SafariIphone));
}

TEST(VisitFacts, NetworksAreCutBeforeAnythingIsKept)
{
    // IPv4 keeps its first three octets (a /24) and IPv6 its first three groups (a /48), so
    // 2001:db8:1234:5678::1 becomes 2001:db8:1234::. Brackets around IPv6 are accepted, and an
    // IPv4-mapped IPv6 address is cut as the IPv4 address it carries.
    const std::pair<const char *, const char *> cases[] = {
        {"203.0.113.77", "203.0.113.0"},
        {"[2001:db8:1234:5678::1]", "2001:db8:1234::"},
        {"2001:db8:abcd:ffff:1:2:3:4", "2001:db8:abcd::"},
        {"::ffff:198.51.100.9", "198.51.100.0"},
    };
    for (const auto &[address, network] : cases)
        EXPECT_EQ(NetworkOf(address), std::optional<std::string>(network)) << address;
    // Anything that is not a whole address, such as a host name, a three-part IPv4 or an unclosed
    // bracket, gives nullopt rather than a guessed network.
    for (const char *bad : {"", "example.com", "1.2.3", "[::1"})
        EXPECT_EQ(NetworkOf(bad), std::nullopt) << bad;
}

TEST(VisitFacts, ReferrerIsOnlyItsHost)
{
    // Only an http or https referrer yields a host. The host is lowercased and stripped of user,
    // password, port, path, query and fragment, and an internationalised host comes back in its
    // ASCII (punycode) form. Other schemes, app referrers and text that is no URL give an empty
    // host.
    const std::pair<const char *, const char *> cases[] = {
        {"https://Search.Example/q?secret=1#x", "search.example"},
        {"http://user:pw@news.example:8080/a", "news.example"},
        {"https://例子.测试/路径", "xn--fsqu00a.xn--0zwm56d"},
        {"", ""},
        {"not a url", ""},
        {"ftp://files.example/", ""},
        {"android-app://com.example.app/", ""},
    };
    for (const auto &[referer, host] : cases)
        EXPECT_EQ(ReferrerHost(referer), host) << referer;
}

TEST(VisitFacts, HeadAndCrawlersAreNoVisits)
{
    VisitFactsOf factsOf;
    // 86400 × 20000 + 5 seconds after the epoch is five seconds into day 20000, which is the day
    // number the facts carry.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(86400 * 20000 + 5));
    // A HEAD request and a crawler agent both give nullopt, so neither one is counted.
    EXPECT_EQ(factsOf(VisitSeen{"HEAD", ChromeAndroid, "", "203.0.113.7", when}), std::nullopt);
    EXPECT_EQ(factsOf(VisitSeen{"GET", "Slackbot 1.0 (+https://api.slack.com/robots)", "", "203.0.113.7", when}),
              std::nullopt);
    const auto facts = factsOf(VisitSeen{"GET", ChromeAndroid, "https://t.example/x", "203.0.113.7", when});
    ASSERT_TRUE(facts);
    // With no GeoIp given, the last two fields stay empty even though an address was passed.
    EXPECT_EQ(*facts, (VisitFacts{20000, "t.example", "Chrome", "Android", "phone", "", ""})) << "no database, no country";
}

// Classes and hosts are remembered per thread as well as shared: more
// agents and referrers than a thread keeps, visited over and over by several
// threads on two instances in turn, each visit still gets its own facts, and
// an instance never knows an agent it has not classed itself.
TEST(VisitFacts, RememberedFactsAreEachVisitsOwn)
{
    // 6 browsers × 7 systems make 42 agents, with 40 referrers besides.
    const char *const browsers[] = {"Chrome/1", "Firefox/1", "Edg/1", "OPR/1", "Safari/1", "FxiOS/1"};
    const char *const systems[] = {"Windows", "Android", "Linux", "iPhone", "Macintosh", "CrOS", "HarmonyOS"};
    std::vector<std::string> agents, referers;
    for (const char *browser : browsers)
        for (const char *system : systems)
            agents.push_back(std::string("Mozilla/5.0 (") + system + ") " + browser);
    for (int i = 0; i < 40; ++i)
        referers.push_back("https://r" + std::to_string(i) + ".example/p");
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(86400 * 20000));
    VisitFactsOf first, second;
    std::optional<VisitFacts> unknown;
    // first has classed agents[0] and second has not, so IfKnown on second must return false
    // rather than borrow first's class.
    ASSERT_TRUE(first(VisitSeen{"GET", agents[0], "", "", when}));
    EXPECT_FALSE(second.IfKnown(VisitSeen{"GET", agents[0], "", "", when}, unknown));
    // Every agent is then classed by both instances, so IfKnown below must answer for each one;
    // the referrers are never seen beforehand.
    for (const std::string &agent : agents)
        second(VisitSeen{"GET", agent, "", "", when}), first(VisitSeen{"GET", agent, "", "", when});
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Because 7 divides 42, thread t cycles through only six agents (t, t+7, … t+35).
                // Because 3 is prime to 40, every referrer comes round.
                const std::string &agent = agents[(i * 7 + t) % agents.size()];
                const std::string &referer = referers[(i * 3 + t) % referers.size()];
                const AgentClass want = ClassOfAgent(agent);
                std::optional<VisitFacts> got;
                // The instance switches every 100 visits: i from 0 to 99 uses first, 100 to 199
                // uses second, and so on.
                VisitFactsOf &factsOf = i / 100 % 2 == 0 ? first : second;
                // A visit counts as wrong if IfKnown returns false, fills nothing, or fills facts
                // that differ from those built fresh from ClassOfAgent and ReferrerHost. With no
                // address, the last two fields stay empty.
                if (!factsOf.IfKnown(VisitSeen{"GET", agent, referer, "", when}, got) || !got ||
                    *got != VisitFacts{20000, ReferrerHost(referer), want.browser, want.system, want.device, "", ""})
                    ++wrong;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(GeoIp, CountriesFromTheGeoLite2Database)
{
    // Open returns either the shared database or an error text, and the assertion prints that text
    // when it fails.
    auto opened = GeoIp::Open(KURZO_TEST_MMDB);
    ASSERT_TRUE((std::holds_alternative<std::shared_ptr<const GeoIp>>(opened))) << std::get<std::string>(opened);
    const auto geo = std::get<std::shared_ptr<const GeoIp>>(opened);
    // Google's public DNS, whose country is long settled.
    EXPECT_EQ(geo->CountryOf("8.8.8.0"), "US");
    EXPECT_EQ(geo->CountryOf("2001:4860:4860::"), "US");
    // CountryOf takes a network's text. A loopback network with no entry, and text that is no
    // address, both give an empty country rather than an error.
    EXPECT_EQ(geo->CountryOf("127.0.0.0"), "") << "no entry, no country";
    EXPECT_EQ(geo->CountryOf("nonsense"), "");

    VisitFactsOf factsOf(geo);
    const auto facts = factsOf(VisitSeen{"GET", SafariIphone, "", "8.8.8.8", std::chrono::system_clock::now()});
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->country, "US");

    auto missing = GeoIp::Open("/nonexistent/country.mmdb");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    // The failure text names the path that could not be opened.
    EXPECT_NE(std::get<std::string>(missing).find("/nonexistent/country.mmdb"), std::string::npos);
}

TEST(VisitDays, RangesOfTheApi)
{
    // ParseDay counts days from the epoch, with 1970-01-02 as day 1, and DayText turns the number
    // back into the same text.
    const long long today = *ParseDay("2026-12-16");
    EXPECT_EQ(DayText(today), "2026-12-16");
    EXPECT_EQ(*ParseDay("1970-01-02"), 1);
    struct Case {
        const char *query;
        std::optional<std::pair<const char *, const char *>> range;
    };
    // Ranges are inclusive and 30 days long by default. No query gives 2026-11-17 to today, a lone
    // to=2026-02-28 starts at 2026-01-30, and a lone from runs to today. A reversed range, an
    // impossible date, a date without dashes and a 26-year span all give nullopt.
    const Case cases[] = {
        {"", std::pair{"2026-11-17", "2026-12-16"}},
        {"from=2026-12-01&to=2026-12-03", std::pair{"2026-12-01", "2026-12-03"}},
        {"to=2026-02-28", std::pair{"2026-01-30", "2026-02-28"}},
        {"from=2026-12-10", std::pair{"2026-12-10", "2026-12-16"}},
        {"from=2026-12-03&to=2026-12-01", std::nullopt},
        {"from=2026-02-30", std::nullopt},
        {"from=20261201", std::nullopt},
        {"from=2000-01-01&to=2026-01-01", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto range = VisitRangeOf(c.query, today);
        // This is an ASSERT so that a range the query should not have given stops the test before
        // its days are compared.
        ASSERT_EQ(range.has_value(), c.range.has_value()) << c.query;
        if (range) {
            EXPECT_EQ(DayText(range->from), c.range->first) << c.query;
            EXPECT_EQ(DayText(range->to), c.range->second) << c.query;
        }
    }
}

} // namespace

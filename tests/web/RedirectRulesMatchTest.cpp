// The rule matcher on its own: each condition, their combinations, the order
// of the rules, the split's weights, and malformed rules refused with the
// field they are about.

#include "request/TimeText.h"
#include "rules/Routing.h"
#include "rules/RoutingJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

using namespace KurzoShare::Rules;
using nlohmann::json;

namespace {

// The checks every parse in this file runs against: the target check is left empty here
// (TargetCheckRefusesAndRewrites sets one), followed by the allowed device, system and browser
// names. A rule that names something outside these lists, such as the device "fridge", is refused.
const RoutingChecks Names{{}, {"desktop", "phone", "tablet"}, {"Android", "iOS", "Windows", "macOS", "Linux"},
                          {"Chrome", "Firefox", "Safari", "Edge"}};

// Parses rules and an optional split against Names. The split defaults to JSON null, which stands
// for "no split". A parse error becomes a test failure that shows the message and the rules' JSON,
// and the helper then returns nullptr, so callers can stop with ASSERT_TRUE instead of using a
// routing that does not exist.
RoutingPtr Parsed(const json &Rules, const json &Split = nullptr)
{
    auto parsed = ParseRouting(&Rules, &Split, Names);
    if (const auto *error = std::get_if<RuleError>(&parsed)) {
        ADD_FAILURE() << error->Message() << " in " << Rules.dump();
        return nullptr;
    }
    return std::get<RoutingPtr>(parsed);
}

// The one rule "when" sends to "https://rule.example/", against a visitor.
bool OneRuleHolds(const json &When, const Visitor &Who)
{
    // Builds one rule holding the condition under test, with no split. Choose therefore reports
    // rule 0 only when that rule holds, and -1 otherwise, as the later tests show for a miss.
    const auto routes = Parsed(json::array({{{"target", "https://rule.example/"}, {"when", When}}}));
    return routes && Choose(*routes, Who).rule == 0;
}

// The reference visitor that every case in EachConditionAlone is judged against. Accept-Language
// prefers fr-CA (implicit q=1) over fr (0.9) and en (0.5). The query carries an encoded space in
// ref and a bare flag with no value. The time now is 2030-06-01T12:00:00Z, the instant the after
// and before cases straddle.
Visitor Phone()
{
    Visitor who;
    who.device = "phone";
    who.system = "Android";
    who.browser = "Chrome";
    who.acceptLanguage = "fr-CA,fr;q=0.9,en;q=0.5";
    who.country = "CA";
    who.address = "192.0.2.77";
    who.query = "utm_source=mail&ref=a%20b&flag";
    who.now = *KurzoShare::ParseIsoTime("2030-06-01T12:00:00Z");
    return who;
}

// One named condition, and whether it should hold for Phone().
struct Case {
    const char *name;
    json when;
    bool holds;
};

TEST(RedirectRulesMatch, EachConditionAlone)
{
    const std::vector<Case> cases = {
        {"device listed", {{"device", {"tablet", "phone"}}}, true},
        {"device not listed", {{"device", {"desktop"}}}, false},
        {"device without case", {{"device", {"PHONE"}}}, true},
        {"os", {{"os", {"android"}}}, true},
        {"os other", {{"os", {"iOS"}}}, false},
        {"browser", {{"browser", {"Firefox", "Chrome"}}}, true},
        {"browser other", {{"browser", {"Safari"}}}, false},
        {"language prefix of the first choice", {{"language", {"fr"}}}, true},
        {"language exact", {{"language", {"fr-CA"}}}, true},
        {"language only wanted less", {{"language", {"en"}}}, false},
        {"language narrower than asked", {{"language", {"fr-CA-x"}}}, false},
        {"language not a prefix at a hyphen", {{"language", {"f"}}}, false},
        {"country", {{"country", {"de", "CA"}}}, true},
        {"country other", {{"country", {"FR"}}}, false},
        {"cidr v4 in", {{"cidr", {"192.0.2.0/24"}}}, true},
        {"cidr v4 host bits dropped", {{"cidr", {"192.0.2.200/25"}}}, false},
        {"cidr v4 out", {{"cidr", {"198.51.100.0/24"}}}, false},
        {"cidr v4 single", {{"cidr", {"192.0.2.77"}}}, true},
        {"cidr v4 zero bits", {{"cidr", {"0.0.0.0/0"}}}, true},
        {"cidr v6 range misses v4", {{"cidr", {"2001:db8::/32"}}}, false},
        {"query present", {{"query", {{"flag", nullptr}}}}, true},
        {"query equal", {{"query", {{"utm_source", "mail"}}}}, true},
        {"query decoded", {{"query", {{"ref", "a b"}}}}, true},
        {"query other value", {{"query", {{"utm_source", "web"}}}}, false},
        {"query missing", {{"query", {{"other", nullptr}}}}, false},
        {"query all names", {{"query", {{"utm_source", "mail"}, {"other", nullptr}}}}, false},
        {"after, past", {{"after", "2030-06-01T11:59:59Z"}}, true},
        {"after, the very second", {{"after", "2030-06-01T12:00:00Z"}}, true},
        {"after, to come", {{"after", "2030-06-01T12:00:01Z"}}, false},
        {"before, the very second", {{"before", "2030-06-01T12:00:00Z"}}, false},
        {"before, to come", {{"before", "2030-06-01T12:00:01Z"}}, true},
        {"offset in the text", {{"after", "2030-06-01T19:59:00+08:00"}}, true},
        {"offset in the text, later", {{"after", "2030-06-01T20:00:01+08:00"}}, false},
        {"no offset is UTC", {{"before", "2030-06-01T12:00:01"}}, true},
        {"named zone", {{"after", "2030-06-01T19:59:00"}, {"zone", "Asia/Shanghai"}}, true},
        {"named zone, later", {{"after", "2030-06-01T20:00:01"}, {"zone", "Asia/Shanghai"}}, false},
        // New York keeps summer time in June: 08:00 there is 12:00 UTC.
        {"named zone with summer time", {{"after", "2030-06-01T08:00:00"}, {"zone", "America/New_York"}}, true},
        {"named zone with summer time, later", {{"after", "2030-06-01T08:00:01"}, {"zone", "America/New_York"}}, false},
        {"empty when", json::object(), true},
    };
    // Each case gets a fresh Phone(), and the failure message names the case and dumps its JSON.
    for (const auto &c : cases)
        EXPECT_EQ(OneRuleHolds(c.when, Phone()), c.holds) << c.name << ": " << c.when.dump();
}

TEST(RedirectRulesMatch, Ipv6AndMappedAddresses)
{
    // The /40 prefix fixes the first eight bits of the third group, so ff00 to ffff are inside:
    // ff7f falls within it and fe00 does not. A v4-mapped address matches a v4 range. An address
    // that cannot be parsed, or an empty one, matches nothing instead of raising an error.
    const std::vector<std::tuple<const char *, const char *, bool>> cases = {
        {"2001:db8::/32", "2001:db8:1::5", true},
        {"2001:db8::/32", "2001:db9::5", false},
        {"2001:db8:ff00::/40", "2001:db8:ff7f::1", true},
        {"2001:db8:ff00::/40", "2001:db8:fe00::1", false},
        {"::1", "::1", true},
        {"192.0.2.0/24", "::ffff:192.0.2.9", true},
        {"192.0.2.0/24", "not an address", false},
        {"192.0.2.0/24", "", false},
    };
    // Every case starts from a default Visitor with only the address set, so the cidr condition
    // alone decides the outcome.
    for (const auto &[range, address, holds] : cases) {
        Visitor who;
        who.address = address;
        EXPECT_EQ(OneRuleHolds({{"cidr", {range}}}, who), holds) << range << " " << address;
    }
}

TEST(RedirectRulesMatch, LanguageQualities)
{
    // Quality values decide which languages come first: de at 0.8 beats en at 0.5, and a tie keeps
    // both. q=0 removes de, which leaves en at 0.1 first. The wildcard matches no range, so zh-TW
    // at 0.9 still matches. Letter case is ignored in both the header and the range.
    const std::vector<std::tuple<const char *, std::vector<std::string>, bool>> cases = {
        {"en;q=0.5, de;q=0.8", {"de"}, true},
        {"en;q=0.5, de;q=0.8", {"en"}, false},
        {"de, en", {"en"}, true}, // both wanted as much
        {"de;q=0, en;q=0.1", {"de"}, false},
        {"*, zh-TW;q=0.9", {"zh-tw"}, true},
        {"ZH-tw", {"zh"}, true},
        {"zh-Hant-TW;q=1.000", {"zh-hant"}, true},
        {"fr;q=2", {"fr"}, false}, // a malformed quality counts as not wanted
        {"", {"fr"}, false},
    };
    // Each header is tried alone on an otherwise default visitor.
    for (const auto &[header, ranges, holds] : cases) {
        Visitor who;
        who.acceptLanguage = header;
        EXPECT_EQ(OneRuleHolds({{"language", ranges}}, who), holds) << header;
    }
    // FirstLanguages trims spaces around tags and parameters, lowercases, and keeps only the tags
    // at the top quality. fr-CH (implicit 1) and "de ; q=1" tie at 1, while fr at 0.9 and en-GB at
    // 0.7 drop out. The kept tags stay in header order.
    EXPECT_EQ(FirstLanguages(" en-GB ;q=0.7, fr-CH, fr;q=0.9, de ; q=1"), (std::vector<std::string>{"fr-ch", "de"}));
}

TEST(RedirectRulesMatch, AllConditionsOfARuleTogether)
{
    // All conditions of one rule must hold together. The loop then spoils exactly one field of the
    // otherwise matching visitor and expects the rule to fail.
    const json when = {{"device", {"phone"}}, {"country", {"CA"}}, {"language", {"fr"}}, {"query", {{"flag", nullptr}}}};
    EXPECT_TRUE(OneRuleHolds(when, Phone()));
    for (const char *spoil : {"device", "country", "language", "query"}) {
        Visitor who = Phone();
        const std::string key = spoil;
        if (key == "device")
            who.device = "desktop";
        else if (key == "country")
            who.country = "FR";
        else if (key == "language")
            who.acceptLanguage = "en";
        else
            who.query = "utm_source=mail";
        EXPECT_FALSE(OneRuleHolds(when, who)) << "without " << spoil;
    }
}

TEST(RedirectRulesMatch, FirstRuleThatHoldsWinsThenSplitThenLink)
{
    // Rules are tried in order and the first that holds wins. The split is consulted only when no
    // rule holds. The phone is not a desktop, so rule 0 fails. The Android rule 1 then wins over
    // the browser rule 2, even though rule 2 would also hold.
    const auto routes = Parsed(json::array({
                                   {{"target", "https://desktop.example/"}, {"when", {{"device", {"desktop"}}}}},
                                   {{"target", "https://android.example/"}, {"status", 307}, {"when", {{"os", {"Android"}}}}},
                                   {{"target", "https://chrome.example/"}, {"when", {{"browser", {"Chrome"}}}}},
                               }),
                               json::array({{{"target", "https://a.example/"}, {"weight", 1}},
                                            {{"target", "https://b.example/"}, {"weight", 3}}}));
    ASSERT_TRUE(routes);
    Choice phone = Choose(*routes, Phone());
    ASSERT_NE(phone.target, nullptr);
    EXPECT_EQ(*phone.target, "https://android.example/");
    EXPECT_EQ(phone.rule, 1);
    EXPECT_EQ(phone.status, 307);
    // A rule chose the target, so no split index is reported, and the rule's 307 status is carried
    // through.
    EXPECT_EQ(phone.split, -1);

    // This visitor misses all three rules, so the choice falls to the split with weights 1 and 3,
    // a total of 4. Stickiness modulo 4 picks the point: 0 lies in [0,1) and gives a, 1 lies in
    // [1,4) and gives b, and 4 wraps to 0 and gives a again.
    Visitor other;
    other.device = "phone";
    other.system = "iOS";
    other.browser = "Safari";
    other.stickiness = 0; // the first quarter of the weights
    Choice split = Choose(*routes, other);
    ASSERT_NE(split.target, nullptr);
    EXPECT_EQ(*split.target, "https://a.example/");
    EXPECT_EQ(split.rule, -1);
    EXPECT_EQ(split.split, 0);
    // A choice made by the split carries status 0, since split entries have no status of their
    // own.
    EXPECT_EQ(split.status, 0);
    other.stickiness = 1;
    EXPECT_EQ(Choose(*routes, other).split, 1);
    other.stickiness = 4; // wraps round the total weight
    EXPECT_EQ(Choose(*routes, other).split, 0);

    // A routing with rules only and no split: when nothing holds, the choice has no target, and
    // both indexes stay at -1.
    const auto rulesOnly = Parsed(json::array({{{"target", "https://desktop.example/"}, {"when", {{"device", {"desktop"}}}}}}));
    ASSERT_TRUE(rulesOnly);
    const Choice none = Choose(*rulesOnly, other);
    EXPECT_EQ(none.target, nullptr);
    EXPECT_EQ(none.rule, -1);
    EXPECT_EQ(none.split, -1);
}

TEST(RedirectRulesMatch, SplitFollowsTheWeights)
{
    // Weights 1, 2 and 7 sum to 10. Residue 0 picks a, residues 1 and 2 pick b, and residues 3 to
    // 9 pick c. 7919 shares no factor with 10, so 1000 consecutive multiples of it hit each
    // residue exactly 100 times, which gives counts of 100, 200 and 700.
    const auto routes = Parsed(nullptr, json::array({{{"target", "https://a.example/"}, {"weight", 1}},
                                                     {{"target", "https://b.example/"}, {"weight", 2}},
                                                     {{"target", "https://c.example/"}, {"weight", 7}}}));
    ASSERT_TRUE(routes);
    EXPECT_EQ(routes->totalWeight, 10);
    std::map<int, int> seen;
    Visitor who;
    for (std::uint64_t point = 0; point < 1000; ++point) {
        who.stickiness = point * 7919; // every residue modulo 10 equally often
        ++seen[Choose(*routes, who).split];
    }
    EXPECT_EQ(seen, (std::map<int, int>{{0, 100}, {1, 200}, {2, 700}}));
}

TEST(RedirectRulesMatch, NeedsNameWhatTheRulesAsk)
{
    const auto routes = Parsed(json::array({{{"target", "https://x.example/"}, {"when", {{"country", {"FR"}}}}},
                                            {{"target", "https://y.example/"}, {"when", {{"query", {{"a", nullptr}}}}}}}));
    ASSERT_TRUE(routes);
    // needs is a bit set of the visitor facts the rules read. A country rule and a query rule give
    // exactly NeedCountry and NeedQuery, and nothing else.
    EXPECT_EQ(routes->needs, unsigned{NeedCountry | NeedQuery});
    // Empty rules and an empty split are not an error. They parse to a null routing, meaning there
    // is no routing at all.
    const auto none = Parsed(json::array(), json::array());
    EXPECT_EQ(none, nullptr);
}

TEST(RedirectRulesMatch, MalformedRulesAreRefusedWithTheirField)
{
    const json ok = {{"target", "https://ok.example/"}};
    // Error fields are paths with indexes in brackets and dotted keys, so the second cidr value of
    // the third rule is rules[2].when.cidr[1]. Unknown keys such as colour, weekday and share are
    // named by their own path. A before that falls earlier than its after is blamed on before. A
    // zone with no time to apply to is refused. A split needs at least two entries with whole
    // positive weights.
    const std::vector<std::tuple<json, json, std::string>> cases = {
        {json::object(), nullptr, "rules"},
        {json::array({"https://x.example/"}), nullptr, "rules[0]"},
        {json::array({json::object()}), nullptr, "rules[0].target"},
        {json::array({{{"target", 5}}}), nullptr, "rules[0].target"},
        {json::array({ok, {{"target", "https://x.example/"}, {"status", 303}}}), nullptr, "rules[1].status"},
        {json::array({ok, {{"target", "https://x.example/"}, {"colour", "red"}}}), nullptr, "rules[1].colour"},
        {json::array({ok, ok, {{"target", "https://x/"}, {"when", {{"cidr", {"192.0.2.0/24", "300.1.1.1/8"}}}}}}), nullptr,
         "rules[2].when.cidr[1]"},
        {json::array({{{"target", "https://x/"}, {"when", {{"cidr", {"192.0.2.0/33"}}}}}}), nullptr, "rules[0].when.cidr[0]"},
        {json::array({{{"target", "https://x/"}, {"when", {{"cidr", {"2001:db8::/129"}}}}}}), nullptr, "rules[0].when.cidr[0]"},
        {json::array({{{"target", "https://x/"}, {"when", {{"cidr", {"10.0.0.0/"}}}}}}), nullptr, "rules[0].when.cidr[0]"},
        {json::array({{{"target", "https://x/"}, {"when", {{"device", {"fridge"}}}}}}), nullptr, "rules[0].when.device[0]"},
        {json::array({{{"target", "https://x/"}, {"when", {{"device", json::array()}}}}}), nullptr, "rules[0].when.device"},
        {json::array({{{"target", "https://x/"}, {"when", {{"os", "Android"}}}}}), nullptr, "rules[0].when.os"},
        {json::array({{{"target", "https://x/"}, {"when", {{"browser", {"Chrome", 3}}}}}}), nullptr, "rules[0].when.browser[1]"},
        {json::array({{{"target", "https://x/"}, {"when", {{"language", {"fr_FR"}}}}}}), nullptr, "rules[0].when.language[0]"},
        {json::array({{{"target", "https://x/"}, {"when", {{"country", {"FRA"}}}}}}), nullptr, "rules[0].when.country[0]"},
        {json::array({{{"target", "https://x/"}, {"when", {{"query", {{"a", 1}}}}}}}), nullptr, "rules[0].when.query.a"},
        {json::array({{{"target", "https://x/"}, {"when", {{"query", json::object()}}}}}), nullptr, "rules[0].when.query"},
        {json::array({{{"target", "https://x/"}, {"when", {{"after", "tomorrow"}}}}}), nullptr, "rules[0].when.after"},
        {json::array({{{"target", "https://x/"}, {"when", {{"after", "2030-02-30T00:00:00Z"}}}}}), nullptr, "rules[0].when.after"},
        {json::array({{{"target", "https://x/"}, {"when", {{"after", "2030-01-02T00:00:00Z"}, {"before", "2030-01-01T00:00:00Z"}}}}}),
         nullptr, "rules[0].when.before"},
        {json::array({{{"target", "https://x/"}, {"when", {{"after", "2030-01-02T00:00:00"}, {"zone", "Mars/Olympus"}}}}}),
         nullptr, "rules[0].when.zone"},
        {json::array({{{"target", "https://x/"}, {"when", {{"after", "2030-01-02T00:00:00"}, {"zone", "../../etc/passwd"}}}}}),
         nullptr, "rules[0].when.zone"},
        {json::array({{{"target", "https://x/"}, {"when", {{"zone", "Asia/Shanghai"}}}}}), nullptr, "rules[0].when.zone"},
        {json::array({{{"target", "https://x/"}, {"when", {{"weekday", {"monday"}}}}}}), nullptr, "rules[0].when.weekday"},
        {json::array({{{"target", "https://x/"}, {"when", json::array()}}}), nullptr, "rules[0].when"},
        {nullptr, json::array({{{"target", "https://a/"}, {"weight", 1}}}), "split"},
        {nullptr, json::array({{{"target", "https://a/"}, {"weight", 1}}, {{"target", "https://b/"}, {"weight", 0}}}),
         "split[1].weight"},
        {nullptr, json::array({{{"target", "https://a/"}, {"weight", 1}}, {{"target", "https://b/"}}}), "split[1].weight"},
        {nullptr, json::array({{{"target", "https://a/"}, {"weight", 1}}, {{"weight", 2}}}), "split[1].target"},
        {nullptr, json::array({{{"target", "https://a/"}, {"weight", 1.5}}, {{"target", "https://b/"}, {"weight", 2}}}),
         "split[0].weight"},
        {nullptr, json::array({{{"target", "https://a/"}, {"weight", 1}}, {{"target", "https://b/"}, {"share", 2}}}),
         "split[1].share"},
        {nullptr, "https://a/", "split"},
    };
    // Each case must be refused, with exactly the expected field and a reason that is not empty.
    // ASSERT stops the test at the first case that parses.
    for (const auto &[rules, split, field] : cases) {
        const auto parsed = ParseRouting(&rules, &split, Names);
        const auto *error = std::get_if<RuleError>(&parsed);
        ASSERT_NE(error, nullptr) << rules.dump() << " " << split.dump();
        EXPECT_EQ(error->field, field) << error->Message();
        EXPECT_FALSE(error->reason.empty());
    }
}

TEST(RedirectRulesMatch, LimitsOnCountsAndSizes)
{
    json many = json::array();
    // MaxRules + 1 rules are refused at "rules" as a whole. Removing the last rule then parses, so
    // exactly MaxRules rules are allowed.
    for (std::size_t i = 0; i <= MaxRules; ++i)
        many.push_back({{"target", "https://x.example/"}});
    auto parsed = ParseRouting(&many, nullptr, Names);
    ASSERT_TRUE(std::holds_alternative<RuleError>(parsed));
    EXPECT_EQ(std::get<RuleError>(parsed).field, "rules");
    many.erase(many.size() - 1);
    EXPECT_TRUE(std::holds_alternative<RoutingPtr>(ParseRouting(&many, nullptr, Names)));

    json values = json::array();
    // One value over MaxValuesPerCondition is refused at that condition's own path, not at the
    // rule.
    for (std::size_t i = 0; i <= MaxValuesPerCondition; ++i)
        values.push_back("FR");
    const json wide = json::array({{{"target", "https://x/"}, {"when", {{"country", values}}}}});
    parsed = ParseRouting(&wide, nullptr, Names);
    ASSERT_TRUE(std::holds_alternative<RuleError>(parsed));
    EXPECT_EQ(std::get<RuleError>(parsed).field, "rules[0].when.country");

    // Within every count, but too long a text altogether.
    const json big = json::array({{{"target", "https://x.example/" + std::string(MaxRulesJsonBytes, 'a')}}});
    // The padded target makes the rules text longer than MaxRulesJsonBytes, and the error names
    // "rules" as a whole rather than the target.
    parsed = ParseRouting(&big, nullptr, Names);
    ASSERT_TRUE(std::holds_alternative<RuleError>(parsed));
    EXPECT_EQ(std::get<RuleError>(parsed).field, "rules");
}

TEST(RedirectRulesMatch, TargetCheckRefusesAndRewrites)
{
    RoutingChecks checks = Names;
    // The target check receives the target by reference. It can refuse by returning a message, or
    // rewrite the target in place and return nullopt. Here a javascript: target is refused, and
    // the first space becomes %20.
    checks.target = [](std::string &Target) -> std::optional<std::string> {
        if (Target.starts_with("javascript:"))
            return "这不是网址。";
        if (const auto space = Target.find(' '); space != std::string::npos)
            Target.replace(space, 1, "%20");
        return std::nullopt;
    };
    const json bad = json::array({{{"target", "https://ok/"}}, {{"target", "javascript:alert(1)"}}});
    const auto refused = ParseRouting(&bad, nullptr, checks);
    ASSERT_TRUE(std::holds_alternative<RuleError>(refused));
    // The first rule passes, so the error points at the second rule's target.
    EXPECT_EQ(std::get<RuleError>(refused).field, "rules[1].target");
    const json split = json::array({{{"target", "https://a/x y"}, {"weight", 1}}, {{"target", "https://b/"}, {"weight", 1}}});
    // The check applies to split targets as well, and the rewritten form is the one kept.
    const auto rewritten = ParseRouting(nullptr, &split, checks);
    ASSERT_TRUE(std::holds_alternative<RoutingPtr>(rewritten));
    EXPECT_EQ(std::get<RoutingPtr>(rewritten)->split[0].target, "https://a/x%20y");
    // The stored text holds the target as checked, so that reading it back gives the same.
    EXPECT_EQ(json::parse(std::get<RoutingPtr>(rewritten)->splitJson)[0]["target"], "https://a/x%20y");
}

TEST(RedirectRulesMatch, StoredTextsReadBackTheSame)
{
    const json rules = json::array({{{"target", "https://x.example/"},
                                     {"status", 301},
                                     {"when", {{"device", {"phone"}}, {"after", "2030-01-01T00:00:00"}, {"zone", "Europe/Paris"}}}}});
    const json split = json::array({{{"target", "https://a/"}, {"weight", 2}}, {{"target", "https://b/"}, {"weight", 5}}});
    // rulesJson and splitJson are the texts a parse produces for storage. RoutingOfTexts rebuilds
    // a routing from them, which must equal the first one field for field.
    const auto first = Parsed(rules, split);
    ASSERT_TRUE(first);
    const auto again = RoutingOfTexts(first->rulesJson, first->splitJson);
    ASSERT_TRUE(std::holds_alternative<RoutingPtr>(again));
    const auto &second = std::get<RoutingPtr>(again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->rules, first->rules);
    EXPECT_EQ(second->split, first->split);
    EXPECT_EQ(second->totalWeight, 7);
    // 00:00 in Europe/Paris in winter is UTC+1, so it is stored as 23:00 UTC on the day before.
    EXPECT_EQ(*second->rules[0].when.after, *KurzoShare::ParseIsoTime("2029-12-31T23:00:00Z"));
    // Two empty texts give a null routing rather than an error, while a broken text is an error.
    EXPECT_EQ(std::get<RoutingPtr>(RoutingOfTexts("", "")), nullptr);
    EXPECT_TRUE(std::holds_alternative<RuleError>(RoutingOfTexts("[{", "")));
}

} // namespace

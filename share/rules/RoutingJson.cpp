/*
 * Turns the JSON a user gives for a link's rules and split into a Routing, refusing the first
 * thing that is wrong with a RuleError. The error names its place as a path such as
 * rules[2].when.country[0] and gives a sentence for a person. Each helper fills the part of the
 * Routing it is given, in the order the JSON lists it. ParseRouting then writes the checked JSON
 * back as text and gathers the Need bits of all rules. RoutingOfTexts reads back texts already
 * stored, with no name or target checks.
 */
#include "rules/RoutingJson.h"

#include "request/TimeText.h"
#include "rules/ZoneTime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace KurzoShare::Rules {
namespace {

using nlohmann::json;
using Outcome = std::optional<RuleError>;

// "rules" and 2 give "rules[2]"; Dot adds ".key" in the same way, so paths nest as the JSON does.
std::string At(std::string_view Path, std::size_t Index)
{
    return std::string(Path) + "[" + std::to_string(Index) + "]";
}

std::string Dot(std::string_view Path, std::string_view Key)
{
    return std::string(Path) + "." + std::string(Key);
}

RuleError Error(std::string Field, std::string Reason)
{
    return RuleError{std::move(Field), std::move(Reason)};
}

// Only control bytes and DEL are refused, so UTF-8 text passes.
bool Printable(std::string_view Text)
{
    return std::none_of(Text.begin(), Text.end(), [](unsigned char C) { return C < 0x20 || C == 0x7f; });
}

// A list of texts, each passing Take (which stores it, or refuses it with a sentence).
template <class Take>
Outcome TextList(const json &Value, const std::string &Path, Take &&Each)
{
    // Each helper appends what it accepts. When a later value is refused, the earlier appends stay
    // in the output, but the refusal ends the whole parse.
    if (!Value.is_array() || Value.empty())
        return Error(Path, "须是非空的文本数组。");
    if (Value.size() > MaxValuesPerCondition)
        return Error(Path, "最多 " + std::to_string(MaxValuesPerCondition) + " 个值。");
    for (std::size_t i = 0; i < Value.size(); ++i) {
        if (!Value[i].is_string() || Value[i].get_ref<const std::string &>().empty())
            return Error(At(Path, i), "须是非空的文本。");
        // A refusal from Each is placed at the value's own index, not at the list.
        if (auto reason = Each(Value[i].get_ref<const std::string &>()))
            return Error(At(Path, i), std::move(*reason));
    }
    return std::nullopt;
}

// One of Names, matched without case and kept as Names spells it; any short name when Names is empty.
auto Named(const std::vector<std::string_view> &Names, std::vector<std::string> &Out, std::string What)
{
    return [&Names, &Out, What = std::move(What)](const std::string &Text) -> std::optional<std::string> {
        // With no names to check against, any printable text of at most 64 bytes is kept exactly
        // as given.
        if (Names.empty()) {
            if (Text.size() > 64 || !Printable(Text))
                return "不是可用的" + What + "。";
            Out.push_back(Text);
            return std::nullopt;
        }
        for (const auto name : Names)
            if (name.size() == Text.size() &&
                std::equal(name.begin(), name.end(), Text.begin(), [](char A, char B) { return std::tolower(A) == std::tolower(B); })) {
                // The name is stored as Names spells it, not as the user typed it, so "ANDROID"
                // given for a known "Android" is kept as "Android".
                Out.emplace_back(name);
                return std::nullopt;
            }
        // The refusal lists every accepted name, joined with the Chinese enumeration comma.
        std::string known;
        for (const auto name : Names)
            known += (known.empty() ? "" : "、") + std::string(name);
        return "不认识的" + What + "“" + Text + "”，可用的有：" + known + "。";
    };
}

std::optional<std::string> Language(const std::string &Text, std::vector<std::string> &Out)
{
    // A language tag's form (RFC 5646): letters, digits and hyphens, the first part letters.
    bool ok = Text.size() <= 35 && Text.front() != '-' && Text.back() != '-' && Text.find("--") == std::string::npos;
    // Text.front() and back() above are safe because TextList refuses empty strings. A digit is
    // allowed only after the first hyphen: "zh-419" passes, while "1a" and "e1" fail.
    for (std::size_t i = 0; ok && i < Text.size(); ++i) {
        const char c = Text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        ok = letter || c == '-' || ((c >= '0' && c <= '9') && Text.find('-') < i);
    }
    if (!ok)
        return "不是语言标签，例如 fr 或 zh-TW。";
    // Stored in lower case, which is what LanguageMatches is given for the rule's side and what
    // FirstLanguages returns.
    std::string lower(Text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    Out.push_back(std::move(lower));
    return std::nullopt;
}

std::optional<std::string> Country(const std::string &Text, std::vector<std::string> &Out)
{
    if (Text.size() != 2 || !std::isalpha(static_cast<unsigned char>(Text[0])) ||
        !std::isalpha(static_cast<unsigned char>(Text[1])))
        return "须是两个字母的 ISO 3166 国家代码，例如 FR。";
    // "fr" is stored as "FR", since Conditions keeps countries in upper case.
    Out.push_back({static_cast<char>(std::toupper(Text[0])), static_cast<char>(std::toupper(Text[1]))});
    return std::nullopt;
}

std::optional<std::string> Range(const std::string &Text, std::vector<Cidr> &Out)
{
    static const std::string Reason = "须是地址段，例如 192.0.2.0/24 或 2001:db8::/32。";
    const std::size_t slash = Text.find('/');
    Cidr range;
    if (!AddressBytes(std::string_view(Text).substr(0, slash), range.bytes))
        return Reason;
    // The family is judged by a colon, matching what AddressBytes accepted, and decides both the
    // largest prefix and the 96-bit shift.
    const bool v4 = Text.find(':') == std::string::npos;
    const int most = v4 ? 32 : 128;
    int bits = most;
    if (slash != std::string::npos) {
        const char *first = Text.data() + slash + 1, *last = Text.data() + Text.size();
        const auto [end, error] = std::from_chars(first, last, bits);
        // The whole text after the slash must be digits within range: "/" alone, "/24x" and "/33"
        // on IPv4 are all refused. Without a slash the range is a single host.
        if (first == last || error != std::errc() || end != last || bits < 0 || bits > most)
            return Reason;
    }
    // IPv4 bits count from the start of the mapped ::ffff: form, so an IPv4 /24 is stored as 120
    // bits.
    range.bits = v4 ? bits + 96 : bits;
    // The host part is dropped, so that 192.0.2.7/24 is 192.0.2.0/24.
    for (int bit = range.bits; bit < 128; ++bit)
        range.bytes[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    Out.push_back(range);
    return std::nullopt;
}

// A null value means the parameter only has to be present, whatever its value. A text value must
// match the visitor's decoded value exactly.
Outcome Query(const json &Value, const std::string &Path, Conditions &When)
{
    if (!Value.is_object() || Value.empty())
        return Error(Path, "须是非空的对象，名为参数名，值为文本或 null（只要有这个参数）。");
    if (Value.size() > MaxQueryNames)
        return Error(Path, "最多 " + std::to_string(MaxQueryNames) + " 个参数。");
    for (const auto &[name, value] : Value.items()) {
        const std::string field = Dot(Path, name);
        if (name.empty() || name.size() > MaxQueryBytes || !Printable(name))
            return Error(field, "参数名须是 1 到 256 个字节的可见文本。");
        if (value.is_null()) {
            When.query.emplace_back(name, std::nullopt);
            continue;
        }
        if (!value.is_string() || value.get_ref<const std::string &>().size() > MaxQueryBytes ||
            !Printable(value.get_ref<const std::string &>()))
            return Error(field, "须是至多 256 个字节的文本，或 null。");
        When.query.emplace_back(name, value.get<std::string>());
    }
    return std::nullopt;
}

// "2030-01-02T03:04:05" with "Z" or an offset, or without: then in Zone, or UTC when none is given.
Outcome Moment(const json &Value, const std::string &Path, const json *Zone, std::optional<long long> &Out)
{
    static const std::string Reason = "须是 ISO 8601 时间，例如 2030-01-02T03:04:05Z、2030-01-02T11:04:05+08:00，"
                                      "或不带时区的 2030-01-02T11:04:05（按 zone 给的时区，没有 zone 则按 UTC）。";
    if (!Value.is_string())
        return Error(Path, Reason);
    const std::string &text = Value.get_ref<const std::string &>();
    // A time that carries its own "Z" or offset is taken as it stands, and any zone given beside
    // it is not used.
    if (auto absolute = ParseIsoTime(text)) {
        Out = *absolute;
        return std::nullopt;
    }
    // Without a zone in the text, "Z" is appended so the wall time is read as if it were UTC. The
    // length cap keeps the extended text within what ParseIsoTime accepts.
    const auto wall = text.size() <= 30 ? ParseIsoTime(text + "Z") : std::nullopt;
    if (!wall)
        return Error(Path, Reason);
    if (!Zone) {
        Out = *wall;
        return std::nullopt;
    }
    // The wall time in the named zone becomes UTC here. A time that cannot be converted in that
    // zone is refused rather than guessed.
    Out = ZoneWallToUtc(Zone->get_ref<const std::string &>(), *wall);
    if (!Out)
        return Error(Path, "这个时间在所给时区中无法换算。");
    return std::nullopt;
}

Outcome When(const json &Value, const std::string &Path, const RoutingChecks &Checks, Conditions &Out)
{
    if (!Value.is_object())
        return Error(Path, "须是对象。");
    static constexpr std::array<std::string_view, 10> Keys = {"device", "os",    "browser", "language", "country",
                                                              "cidr",   "query", "after",   "before",   "zone"};
    // Every key is checked before any is parsed, so an unknown key is reported even when it comes
    // after an invalid known one.
    for (const auto &[key, value] : Value.items())
        if (std::find(Keys.begin(), Keys.end(), key) == Keys.end())
            return Error(Dot(Path, key), "不认识的条件；可用的有 device、os、browser、language、country、cidr、query、"
                                         "after、before、zone。");
    // The zone is read before the main loop, so after and before see it whatever order the keys
    // have. The "zone" key itself matches no branch below and is passed over.
    const json *zone = nullptr;
    if (const auto it = Value.find("zone"); it != Value.end()) {
        if (!it->is_string() || !KnownZone(it->get_ref<const std::string &>()))
            return Error(Dot(Path, "zone"), "须是系统时区数据中的时区名，例如 Asia/Shanghai。");
        if (!Value.contains("after") && !Value.contains("before"))
            return Error(Dot(Path, "zone"), "只和 after 或 before 一起使用。");
        zone = &*it;
    }
    for (const auto &[key, value] : Value.items()) {
        const std::string field = Dot(Path, key);
        Outcome refused;
        if (key == "device")
            refused = TextList(value, field, Named(Checks.devices, Out.devices, "设备类型"));
        else if (key == "os")
            refused = TextList(value, field, Named(Checks.systems, Out.systems, "操作系统"));
        else if (key == "browser")
            refused = TextList(value, field, Named(Checks.browsers, Out.browsers, "浏览器"));
        else if (key == "language")
            refused = TextList(value, field, [&](const std::string &T) { return Language(T, Out.languages); });
        else if (key == "country")
            refused = TextList(value, field, [&](const std::string &T) { return Country(T, Out.countries); });
        else if (key == "cidr")
            refused = TextList(value, field, [&](const std::string &T) { return Range(T, Out.cidrs); });
        else if (key == "query")
            refused = Query(value, field, Out);
        else if (key == "after")
            refused = Moment(value, field, zone, Out.after);
        else if (key == "before")
            refused = Moment(value, field, zone, Out.before);
        if (refused)
            return refused;
    }
    // Equal times are refused too, because before is exclusive and the window would be empty.
    if (Out.after && Out.before && *Out.before <= *Out.after)
        return Error(Dot(Path, "before"), "须晚于 after。");
    return std::nullopt;
}

Outcome Target(const json &Value, const std::string &Path, const RoutingChecks &Checks, std::string &Out)
{
    if (!Value.is_string() || Value.get_ref<const std::string &>().empty())
        return Error(Path, "须是目标网址的文本。");
    Out = Value.get<std::string>();
    // The check may refuse the target or rewrite Out in place. Without a check, any non-empty text
    // is kept.
    if (Checks.target)
        if (auto reason = Checks.target(Out))
            return Error(Path, std::move(*reason));
    return std::nullopt;
}

Outcome OneRule(const json &Value, const std::string &Path, const RoutingChecks &Checks, Rule &Out)
{
    if (!Value.is_object())
        return Error(Path, "须是对象，含 target，可有 status 和 when。");
    for (const auto &[key, value] : Value.items()) {
        const std::string field = Dot(Path, key);
        Outcome refused;
        if (key == "target")
            refused = Target(value, field, Checks, Out.target);
        else if (key == "status") {
            // Compared as long long before Out.status is set, so an integer too large for int is
            // refused, not truncated into an allowed value.
            static constexpr std::array<int, 4> Allowed = {301, 302, 307, 308};
            if (!value.is_number_integer() ||
                std::find(Allowed.begin(), Allowed.end(), value.get<long long>()) == Allowed.end())
                refused = Error(field, "只能是 301、302、307 或 308。");
            else
                Out.status = value.get<int>();
        } else if (key == "when")
            refused = When(value, field, Checks, Out.when);
        else
            refused = Error(field, "不认识的字段；规则只有 target、status 和 when。");
        if (refused)
            return refused;
    }
    // Checked after the loop, so an error in another field of the rule is reported before a
    // missing target.
    if (!Value.contains("target"))
        return Error(Dot(Path, "target"), "每条规则都须有目标网址。");
    return std::nullopt;
}

Outcome RuleList(const json &Value, const RoutingChecks &Checks, Routing &Out)
{
    if (!Value.is_array())
        return Error("rules", "须是规则的数组。");
    // An empty array passes and adds no rules.
    if (Value.size() > MaxRules)
        return Error("rules", "最多 " + std::to_string(MaxRules) + " 条规则。");
    for (std::size_t i = 0; i < Value.size(); ++i) {
        Rule rule;
        if (auto refused = OneRule(Value[i], At("rules", i), Checks, rule))
            return refused;
        Out.rules.push_back(std::move(rule));
    }
    return std::nullopt;
}

Outcome SplitList(const json &Value, const RoutingChecks &Checks, Routing &Out)
{
    if (!Value.is_array())
        return Error("split", "须是目标的数组。");
    // One target is refused because a split of one sends everyone to it; an empty array passes and
    // adds no split.
    if (Value.size() == 1 || Value.size() > MaxSplitTargets)
        return Error("split", "须有 2 到 " + std::to_string(MaxSplitTargets) + " 个目标。");
    for (std::size_t i = 0; i < Value.size(); ++i) {
        const std::string path = At("split", i);
        const json &one = Value[i];
        if (!one.is_object())
            return Error(path, "须是对象，含 target 和 weight。");
        SplitTarget split;
        for (const auto &[key, value] : one.items()) {
            const std::string field = Dot(path, key);
            if (key == "target") {
                if (auto refused = Target(value, field, Checks, split.target))
                    return refused;
            } else if (key == "weight") {
                // Each weight is bounded, so totalWeight, the sum over at most MaxSplitTargets
                // targets, stays within long long.
                if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > MaxSplitWeight)
                    return Error(field, "须是 1 到 " + std::to_string(MaxSplitWeight) + " 之间的整数。");
                split.weight = value.get<long long>();
            } else
                return Error(field, "不认识的字段；分流目标只有 target 和 weight。");
        }
        if (!one.contains("target"))
            return Error(Dot(path, "target"), "每个分流目标都须有网址。");
        if (!one.contains("weight"))
            return Error(Dot(path, "weight"), "每个分流目标都须有权重。");
        // totalWeight is the modulus SplitTargetOf divides stickiness by.
        Out.totalWeight += split.weight;
        Out.split.push_back(std::move(split));
    }
    return std::nullopt;
}

// The bits tell the caller which facts about the visitor it must work out. Facts no rule asks
// about can stay empty in Visitor.
unsigned NeedsOf(const Conditions &When)
{
    unsigned needs = 0;
    if (!When.devices.empty() || !When.systems.empty() || !When.browsers.empty())
        needs |= NeedAgent;
    if (!When.languages.empty())
        needs |= NeedLanguage;
    if (!When.countries.empty())
        needs |= NeedCountry;
    if (!When.cidrs.empty())
        needs |= NeedAddress;
    if (!When.query.empty())
        needs |= NeedQuery;
    if (When.after || When.before)
        needs |= NeedTime;
    return needs;
}

} // namespace

std::variant<RoutingPtr, RuleError> ParseRouting(const json *Rules, const json *Split, const RoutingChecks &Checks)
{
    // A null pointer and a JSON null both mean none, for rules and for split alike.
    auto out = std::make_shared<Routing>();
    // Kept as given, but with each target as its check left it (spaces escaped, say).
    const auto canonical = [](json Given, const auto &Items) {
        for (std::size_t i = 0; i < Items.size(); ++i)
            Given[i]["target"] = Items[i].target;
        return Given.dump();
    };
    if (Rules && !Rules->is_null()) {
        if (auto refused = RuleList(*Rules, Checks, *out))
            return std::move(*refused);
        if (!out->rules.empty())
            out->rulesJson = canonical(*Rules, out->rules);
        // The size cap is applied to the text as it will be stored, after targets have been
        // rewritten.
        if (out->rulesJson.size() > MaxRulesJsonBytes)
            return Error("rules", "合起来最多 " + std::to_string(MaxRulesJsonBytes / 1024) + " KiB。");
    }
    if (Split && !Split->is_null()) {
        if (auto refused = SplitList(*Split, Checks, *out))
            return std::move(*refused);
        if (!out->split.empty())
            out->splitJson = canonical(*Split, out->split);
        if (out->splitJson.size() > MaxSplitJsonBytes)
            return Error("split", "合起来最多 " + std::to_string(MaxSplitJsonBytes / 1024) + " KiB。");
    }
    // A null RoutingPtr means the link has no routing, for instance when both arrays are empty.
    if (out->rules.empty() && out->split.empty())
        return RoutingPtr();
    // Only the rules add needs; the split uses just the visitor's stickiness.
    for (const Rule &rule : out->rules)
        out->needs |= NeedsOf(rule.when);
    return RoutingPtr(std::move(out));
}

std::variant<RoutingPtr, RuleError> RoutingOfTexts(std::string_view RulesJson, std::string_view SplitJson)
{
    if (RulesJson.empty() && SplitJson.empty())
        return RoutingPtr();
    json rules, split;
    if (!RulesJson.empty()) {
        // Parsing with exceptions off yields a discarded value instead of throwing on bad text.
        rules = json::parse(RulesJson, nullptr, false);
        if (rules.is_discarded())
            return Error("rules", "不是 JSON。");
    }
    if (!SplitJson.empty()) {
        split = json::parse(SplitJson, nullptr, false);
        if (split.is_discarded())
            return Error("split", "不是 JSON。");
    }
    // An empty text leaves its json null, which ParseRouting takes as none. The empty
    // RoutingChecks accepts any short name and leaves targets as stored.
    return ParseRouting(&rules, &split, RoutingChecks{});
}

} // namespace KurzoShare::Rules

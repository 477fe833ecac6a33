/*
 * Turns a POST or PATCH JSON body into LinkFields. ParseLinkFields looks each key up in the Fields
 * table and hands its value to that field's handler, stopping at the first refusal. The handlers
 * write through the shared Parsing into one LinkFields. For Change fields, a null value sets the
 * outer optional and leaves the inner one empty, which means clear; a missing key leaves the outer
 * optional empty. PatchOf moves an edit's parsed fields into a LinkPatch. RoutingChecksOf and
 * TagRefusal serve other link checks too.
 */
#include "web/links/LinkFields.h"

#include "request/Texts.h"
#include "store/Records.h"
#include "web/links/Alias.h"
#include "web/visits/AgentClass.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;
using Outcome = std::optional<Refusal>;

Refusal Refuse(std::string Reason, std::string_view Code, int Status = 422)
{
    return Refusal{Status, std::move(Reason), Code};
}

// Flags only C0 bytes and DEL. UTF-8 multi-byte sequences use bytes of 0x80 and above, so they
// pass.
bool HasControl(std::string_view Text)
{
    for (const unsigned char c : Text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Holds references: out and rules must outlive the parse.
struct Parsing {
    LinkFields &out;
    FieldsFor use;
    const ShareRules &rules;
    long long now;
};

Outcome Url(const json &Value, Parsing &P)
{
    // A null or non-string url is treated as missing, with 400.
    if (!Value.is_string())
        return Refuse(std::string(Texts::NoLongLink), "missing_url", 400);
    // Spaces are escaped before the check, so the length limit applies to the escaped text.
    std::string link = EscapeSpaces(Value.get_ref<const std::string &>());
    if (auto refusal = CheckLongLink(link, P.rules)) {
        // In a body the link's length is a field's limit, not the request line's.
        if (refusal->status == 414)
            return Refuse(refusal->reason, "url_too_long");
        return Refuse(refusal->reason, refusal->status >= 500 ? "internal_error" : "invalid_url", refusal->status);
    }
    P.out.url = std::move(link);
    return std::nullopt;
}

Outcome AliasField(const json &Value, Parsing &P)
{
    // On edit, any alias key is refused, even null or "".
    if (P.use == FieldsFor::Edit)
        return Refuse("短码不能修改（alias 只能在新建时给出）。", "alias_fixed");
    if (Value.is_null())
        return std::nullopt;
    if (!Value.is_string())
        return Refuse("自定义短码（alias）须是文本。", "invalid_alias", 400);
    const std::string &text = Value.get_ref<const std::string &>();
    // An empty alias is treated as none.
    if (text.empty())
        return std::nullopt;
    if (auto refusal = CheckAlias(text))
        return Refuse(refusal->reason, refusal->code, refusal->status);
    P.out.alias = text;
    return std::nullopt;
}

Outcome Tags(const json &Value, Parsing &P)
{
    if (!Value.is_array())
        return Refuse("标签（tags）须是文本的数组。", "invalid_tags");
    // The raw array's size is checked before duplicates are dropped, so 21 entries are refused
    // even if some repeat.
    if (Value.size() > MaxTags)
        return Refuse("标签最多 " + std::to_string(MaxTags) + " 个。", "too_many_tags");
    std::vector<std::string> tags;
    for (const json &tag : Value) {
        if (!tag.is_string())
            return Refuse("标签（tags）须是文本的数组。", "invalid_tags");
        const std::string &text = tag.get_ref<const std::string &>();
        if (auto refusal = TagRefusal(text))
            return refusal;
        // Duplicates are dropped, keeping first order: ["a","b","a"] becomes ["a","b"].
        if (std::find(tags.begin(), tags.end(), text) == tags.end())
            tags.push_back(text);
    }
    P.out.tags = std::move(tags);
    return std::nullopt;
}

Outcome ExpiresAt(const json &Value, Parsing &P)
{
    if (Value.is_null()) {
        // Null clears the expiry: the outer optional is set and the inner one left empty.
        P.out.expiresAt.emplace();
        return std::nullopt;
    }
    // Only strings are parsed; a number gives nullopt and is refused as invalid_expiry.
    const auto when = Value.is_string() ? ParseIsoTime(Value.get_ref<const std::string &>()) : std::nullopt;
    if (!when)
        return Refuse("到期时间（expiresAt）须是带时区的 ISO 8601 时间：日期在日历上存在，时区在 ±14:00 以内，"
                      "例如 2030-01-02T03:04:05Z。",
                      "invalid_expiry");
    if (*when <= P.now)
        return Refuse("到期时间须在将来。", "expiry_in_past");
    if (*when - P.now > MaxExpirySeconds)
        return Refuse("到期时间最多在 100 年之后。", "expiry_too_far");
    P.out.expiresAt.emplace(*when);
    return std::nullopt;
}

Outcome MaxVisits(const json &Value, Parsing &P)
{
    if (Value.is_null()) {
        P.out.maxVisits.emplace();
        return std::nullopt;
    }
    // Fractional numbers such as 5.0 are refused by is_number_integer.
    if (!Value.is_number_integer() || Value.get<long long>() < 1 || Value.get<long long>() > MaxVisitLimit)
        return Refuse("访问次数上限（maxVisits）须是 1 到 1000000000 之间的整数。", "invalid_max_visits");
    P.out.maxVisits.emplace(Value.get<long long>());
    return std::nullopt;
}

Outcome Password(const json &Value, Parsing &P)
{
    if (Value.is_null()) {
        P.out.password.emplace();
        return std::nullopt;
    }
    if (!Value.is_string())
        return Refuse("密码（password）须是文本。", "invalid_password");
    const std::string &text = Value.get_ref<const std::string &>();
    // Lengths are counted in bytes, both bounds inclusive. Length is checked before the NUL test,
    // so a short text with a NUL gets the length refusal.
    if (text.size() < MinPasswordBytes || text.size() > MaxPasswordBytes)
        return Refuse("密码须为 8 到 256 个字节。", "invalid_password_length");
    if (text.find('\0') != std::string::npos)
        return Refuse("密码中不能含有空字符。", "invalid_password");
    P.out.password.emplace(text);
    return std::nullopt;
}

Outcome RedirectStatus(const json &Value, Parsing &P)
{
    static constexpr std::array<int, 4> Allowed = {301, 302, 307, 308};
    // The value is compared as long long, and only narrowed to int once it is known to be one of
    // the four codes.
    if (!Value.is_number_integer() ||
        std::find(Allowed.begin(), Allowed.end(), Value.get<long long>()) == Allowed.end())
        return Refuse("跳转状态码（redirectStatus）只能是 301、302、307 或 308。", "invalid_redirect_status");
    P.out.redirectStatus = Value.get<int>();
    return std::nullopt;
}

Outcome ForwardQuery(const json &Value, Parsing &P)
{
    if (!Value.is_boolean())
        return Refuse("forwardQuery 须是 true 或 false。", "invalid_forward_query");
    P.out.forwardQuery = Value.get<bool>();
    return std::nullopt;
}

Outcome PublicStats(const json &Value, Parsing &P)
{
    if (!Value.is_boolean())
        return Refuse("publicStats 须是 true 或 false。", "invalid_public_stats");
    P.out.publicStats = Value.get<bool>();
    return std::nullopt;
}

Outcome Domain(const json &Value, Parsing &P)
{
    // Null is refused, so a domain cannot be cleared here. The name is kept as given, 1 to 253
    // bytes.
    if (!Value.is_string() || Value.get_ref<const std::string &>().empty() ||
        Value.get_ref<const std::string &>().size() > 253)
        return Refuse("域名（domain）须是文本。", "invalid_domain");
    P.out.domain = Value.get<std::string>();
    return std::nullopt;
}

// "rules" or "split" (Which): checked, kept as the text the store keeps.
Outcome RoutingField(const json &Value, Parsing &P, bool Which)
{
    // The checks capture P.rules by reference and are used only during this call.
    const Rules::RoutingChecks checks = RoutingChecksOf(P.rules);
    // Which true passes the value as rules and no split; false does the opposite.
    auto parsed = Which ? Rules::ParseRouting(&Value, nullptr, checks) : Rules::ParseRouting(nullptr, &Value, checks);
    if (const auto *error = std::get_if<Rules::RuleError>(&parsed))
        return Refuse(error->Message(), Which ? "invalid_rules" : "invalid_split");
    const auto &routes = std::get<Rules::RoutingPtr>(parsed);
    (Which ? P.out.rules : P.out.split) = routes ? (Which ? routes->rulesJson : routes->splitJson) : std::string();
    return std::nullopt;
}

Outcome RulesField(const json &Value, Parsing &P) { return RoutingField(Value, P, true); }
Outcome SplitField(const json &Value, Parsing &P) { return RoutingField(Value, P, false); }
// Plain text of a bounded length: a title or a description set by hand.
Outcome PageText(const json &Value, std::optional<std::string> &Out, std::string_view Name, std::size_t Max)
{
    // Null is refused. Tab and newline count as control characters. The refusal code is "invalid_"
    // plus the field name, such as invalid_title.
    if (!Value.is_string() || Value.get_ref<const std::string &>().size() > Max ||
        HasControl(Value.get_ref<const std::string &>()) || !IsUtf8(Value.get_ref<const std::string &>()))
        return Refuse(std::string(Name) + " 须是不超过 " + std::to_string(Max) + " 个字节的文本，不含控制字符。",
                      "invalid_" + std::string(Name));
    Out = Value.get<std::string>();
    return std::nullopt;
}

Outcome Title(const json &Value, Parsing &P)
{
    return PageText(Value, P.out.title, "title", MaxTitleBytes);
}

Outcome Description(const json &Value, Parsing &P)
{
    return PageText(Value, P.out.description, "description", MaxDescriptionBytes);
}

struct Field {
    std::string_view name;
    Outcome (*take)(const json &, Parsing &);
};
// Keys must match a name here exactly. An nlohmann::json object iterates its keys in sorted order,
// so with several bad keys the alphabetically first one is the refusal reported.
constexpr std::array<Field, 14> Fields = {{
    {"url", Url},
    {"alias", AliasField},
    {"tags", Tags},
    {"expiresAt", ExpiresAt},
    {"maxVisits", MaxVisits},
    {"password", Password},
    {"redirectStatus", RedirectStatus},
    {"forwardQuery", ForwardQuery},
    {"publicStats", PublicStats},
    {"domain", Domain},
    {"rules", RulesField},
    {"split", SplitField},
    {"title", Title},
    {"description", Description},
}};

} // namespace

Rules::RoutingChecks RoutingChecksOf(const ShareRules &Rules)
{
    Rules::RoutingChecks checks;
    // Captures Rules by reference, so the returned checks must not outlive it. Target is escaped
    // in place, so the escaped form is what gets kept.
    checks.target = [&Rules](std::string &Target) -> std::optional<std::string> {
        Target = EscapeSpaces(Target);
        if (auto refusal = CheckLongLink(Target, Rules))
            return std::move(refusal->reason);
        return std::nullopt;
    };
    checks.devices = DeviceClasses();
    checks.systems = SystemFamilies();
    checks.browsers = BrowserFamilies();
    return checks;
}

void SetRouting(LinkRules &Out, const LinkFields &Fields)
{
    // When only one is given, the other is passed as "".
    if (Fields.rules || Fields.split)
        SetRoutingTexts(Out, Fields.rules.value_or(""), Fields.split.value_or(""));
}

std::optional<Refusal> TagRefusal(std::string_view Tag)
{
    // Length is counted in bytes, not characters.
    if (Tag.empty() || Tag.size() > MaxTagBytes)
        return Refuse("每个标签须为 1 到 " + std::to_string(MaxTagBytes) + " 个字节。", "invalid_tag_length");
    if (HasControl(Tag) || !IsUtf8(Tag))
        return Refuse("标签中含有控制字符或无效的文本。", "invalid_tags");
    if (Tag.find('|') != std::string_view::npos)
        return Refuse("标签中不能含有“|”。", "invalid_tags");
    return std::nullopt;
}

namespace {

// "YYYY-MM-DDTHH:MM:SS" in digits: strptime alone would skip spaces and take
// fewer digits than the form has.

} // namespace


std::variant<LinkFields, Refusal> ParseLinkFields(std::string_view Body, FieldsFor Use, const ShareRules &Rules,
                                                       long long Now)
{
    // Parsing without exceptions turns malformed text into a discarded value rather than a throw.
    const json body = json::parse(Body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return Refuse("请求体须是一个 JSON 对象，例如 {\"url\": \"https://...\"}。", "invalid_json", 400);
    LinkFields out;
    Parsing parsing{out, Use, Rules, Now};
    for (const auto &[name, value] : body.items()) {
        const auto field = std::find_if(Fields.begin(), Fields.end(), [&](const Field &F) { return F.name == name; });
        if (field == Fields.end())
            return Refuse("不认识的字段：" + name + "。", "unknown_field");
        if (auto refusal = field->take(value, parsing))
            return std::move(*refusal);
    }
    // Only a create requires url; an edit may leave it out.
    if (Use == FieldsFor::Create && !out.url)
        return Refuse(std::string(Texts::NoLongLink), "missing_url", 400);
    // An edit with {} is refused. A create with {} is refused by the url check above.
    if (Use == FieldsFor::Edit && body.empty())
        return Refuse("没有要修改的字段。", "nothing_to_change");
    return out;
}

LinkPatch PatchOf(LinkFields &Fields)
{
    LinkPatch patch;
    // Fields is taken by non-const reference and its strings are moved from, so they must not be
    // read afterwards. Domain and alias are not carried into the patch.
    patch.longLink = std::move(Fields.url);
    patch.tags = std::move(Fields.tags);
    patch.expiresAt = Fields.expiresAt;
    patch.maxVisits = Fields.maxVisits;
    patch.redirectStatus = Fields.redirectStatus;
    patch.forwardQuery = Fields.forwardQuery;
    patch.publicStats = Fields.publicStats;
    patch.rulesJson = Fields.rules;
    patch.splitJson = Fields.split;
    patch.title = std::move(Fields.title);
    patch.description = std::move(Fields.description);
    // Only a null password, with the outer optional set and the inner one empty, clears the hash.
    // A given password is left for the caller to hash.
    if (Fields.password && !*Fields.password)
        patch.passwordHash = std::string();
    return patch;
}

} // namespace KurzoShare::Web

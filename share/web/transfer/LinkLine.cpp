/*
 * Turns one NDJSON line, shaped as the export writes it, into a LinkRecord or a reason to refuse
 * it. LinkOfJsonLine runs nlohmann's SAX parser with LineReader. LineReader reads only the known
 * keys of the top object, checks each value's type as it arrives, and stops the parse at the first
 * wrong one with its message. Unknown keys and nested values are skipped without building a json
 * tree. Only lines whose text mentions rules or split are parsed a second time, whole, by
 * RoutingOfLine to read their routing.
 */
#include "web/transfer/LinkLine.h"

#include "rules/RoutingJson.h"
#include "web/links/LinkFields.h"
#include "web/visits/AgentClass.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

// Other covers every key not in Fields, including the export's rules, split, gone, shortUrl, title
// and description; the SAX pass skips their values.
enum class Field { Other, Code, Target, Created, Visits, MaxVisits, Status, Expires, Tags, Password, Forward, Public, Domain };

struct Named {
    std::string_view name;
    Field field;
};
constexpr std::array<Named, 12> Fields = {{
    {"code", Field::Code},
    {"longUrl", Field::Target},
    {"createdAt", Field::Created},
    {"visits", Field::Visits},
    {"maxVisits", Field::MaxVisits},
    {"redirectStatus", Field::Status},
    {"expiresAt", Field::Expires},
    {"tags", Field::Tags},
    {"passwordProtected", Field::Password},
    {"forwardQuery", Field::Forward},
    {"publicStats", Field::Public},
    {"domain", Field::Domain}, // the name, as the export writes it
}};

constexpr std::string_view NotAnObject = "这一行不是 JSON 对象。";
constexpr std::string_view NotTags = "tags 须是文本的数组。";

// The fields of the top object as they come; values deeper down (but tags') are skipped.
class LineReader final : public json::json_sax_t {
public:
    LineReader(LinkRecord &Out) : out_(Out) {}

    // Set by Fail. When it is non-empty the line is refused with this text, even though the parse
    // also returns false.
    std::string error;
    // Set only when code or longUrl was a string; a key present with a non-string value still
    // leaves it false.
    bool haveCode = false, haveTarget = false;

    bool null() override { return Value(Kind::Null, {}); }
    bool boolean(bool B) override
    {
        flag_ = B;
        return Value(Kind::Bool, {});
    }
    bool number_integer(number_integer_t N) override
    {
        number_ = N;
        return Value(Kind::Integer, {});
    }
    bool number_unsigned(number_unsigned_t N) override
    {
        // Unsigned values above long long's maximum count as non-integers, so an integer field
        // refuses them instead of wrapping.
        if (N > static_cast<number_unsigned_t>(std::numeric_limits<long long>::max()))
            return Value(Kind::Other, {});
        number_ = static_cast<long long>(N);
        return Value(Kind::Integer, {});
    }
    // Floats never count as integers, so a visits value of 1.0 is refused.
    bool number_float(number_float_t, const string_t &) override { return Value(Kind::Other, {}); }
    bool string(string_t &S) override { return Value(Kind::String, S); }
    bool binary(binary_t &) override { return Value(Kind::Other, {}); }
    // The top object opens with no value check. A nested object is the value of the current key: a
    // known field refuses it by its type, while an unknown one skips it with all its contents.
    bool start_object(std::size_t) override
    {
        if (depth_ > 0 && !Value(Kind::Other, {}))
            return false;
        ++depth_;
        return true;
    }
    bool end_object() override
    {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override
    {
        // Only an array directly under tags is read into. Any other array is treated like a nested
        // object, and an array at the top fails as not an object because depth_ is 0.
        if (depth_ == 1 && field_ == Field::Tags) {
            inTags_ = true;
        } else if (!Value(Kind::Other, {})) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_array() override
    {
        // Leaving the tags array, back at depth 1, ends tag reading.
        if (--depth_ == 1)
            inTags_ = false;
        return true;
    }
    bool key(string_t &Name) override
    {
        // Keys of nested objects are ignored so they cannot change field_ for the top object's
        // values.
        if (depth_ != 1)
            return true;
        const auto found = std::find_if(Fields.begin(), Fields.end(), [&](const Named &N) { return N.name == Name; });
        field_ = found == Fields.end() ? Field::Other : found->field;
        return true;
    }
    // Returning false stops the parse. sax_parse then returns false with error still empty, which
    // LinkOfJsonLine reports as not an object.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    enum class Kind { Null, Bool, Integer, String, Other };

    bool Fail(std::string Why)
    {
        error = std::move(Why);
        return false;
    }

    bool Value(Kind K, std::string_view Text)
    {
        // A value before any object, such as a line holding just 5, means the line is not an
        // object.
        if (depth_ == 0)
            return Fail(std::string(NotAnObject));
        // Tag elements must be strings directly inside the array; repeats are dropped.
        if (inTags_) {
            if (depth_ != 2 || K != Kind::String)
                return Fail(std::string(NotTags));
            if (std::find(out_.tags.begin(), out_.tags.end(), Text) == out_.tags.end())
                out_.tags.emplace_back(Text);
            return true;
        }
        // Values inside nested objects or inside non-tag arrays are skipped.
        if (depth_ != 1)
            return true;
        const auto integer = [&](const char *Name, auto Put) {
            // A null leaves an integer or boolean field at its default.
            if (K == Kind::Null)
                return true;
            if (K != Kind::Integer)
                return Fail(std::string(Name) + " 须是整数。");
            return Put(number_);
        };
        const auto boolean = [&](const char *Name, auto Put) {
            if (K == Kind::Null)
                return true;
            if (K != Kind::Bool)
                return Fail(std::string(Name) + " 须是 true 或 false。");
            return Put(flag_);
        };
        switch (field_) {
        case Field::Other:
            return true;
        case Field::Code:
            // A non-string code clears haveCode, so the line is refused for lacking one. When a
            // key is repeated, the later value overwrites the earlier.
            haveCode = K == Kind::String;
            out_.code = std::string(Text);
            return true;
        case Field::Target:
            haveTarget = K == Kind::String;
            out_.longLink = std::string(Text);
            return true;
        case Field::Created:
            // A non-string or null createdAt keeps Now; a string must parse as an ISO 8601 time
            // with its zone.
            if (K != Kind::String)
                return true;
            if (const auto when = ParseIsoTime(Text)) {
                out_.createdAt = *when;
                return true;
            }
            return Fail("createdAt 不是带时区的 ISO 8601 时间。");
        case Field::Visits:
            return integer("visits", [&](long long N) { out_.visits = N; return true; });
        case Field::MaxVisits:
            return integer("maxVisits", [&](long long N) { out_.rules.maxVisits = N; return true; });
        case Field::Status:
            return integer("redirectStatus", [&](long long N) {
                // Accepts 0 to 999, the same bound the CSV reader applies.
                if (N < 0 || N > 999)
                    return Fail("redirectStatus 须是 301、302、307 或 308。");
                out_.rules.redirectStatus = static_cast<int>(N);
                return true;
            });
        case Field::Expires:
            if (K == Kind::Null)
                return true;
            if (const auto when = K == Kind::String ? ParseIsoTime(Text) : std::nullopt) {
                out_.rules.expiresAt = *when;
                return true;
            }
            return Fail("expiresAt 不是带时区的 ISO 8601 时间。");
        case Field::Tags:
            // Reached only for values that are not arrays: null means no tags, and anything else
            // is refused.
            return K == Kind::Null ? true : Fail(std::string(NotTags));
        case Field::Password:
            // Only false or null is accepted, and nothing is stored, since the export never
            // carries the hash.
            return boolean("passwordProtected", [&](bool B) {
                return B ? Fail("有密码的链接导出时不带密码，不能导入。") : true;
            });
        case Field::Forward:
            return boolean("forwardQuery", [&](bool B) { out_.rules.forwardQuery = B; return true; });
        case Field::Public:
            return boolean("publicStats", [&](bool B) { out_.publicStats = B; return true; });
        case Field::Domain:
            if (K == Kind::Null)
                return true;
            if (K != Kind::String)
                return Fail("domain 须是文本。");
            out_.domain = std::string(Text);
            return true;
        }
        return true;
    }

    LinkRecord &out_;
    int depth_ = 0;
    Field field_ = Field::Other;
    bool inTags_ = false;
    bool flag_ = false;
    long long number_ = 0;
};

// The line's "rules" and "split" into Out; their targets are checked with the rest of the new link.
std::optional<std::string> RoutingOfLine(std::string_view Line, LinkRecord &Out)
{
    // Parsed with exceptions off, so bad JSON gives a discarded value instead of throwing.
    const json line = json::parse(Line, nullptr, false);
    if (line.is_discarded() || !line.is_object())
        return std::string(NotAnObject);
    // An absent or null key is passed on as nullptr.
    const auto field = [&](const char *Name) -> const json * {
        const auto it = line.find(Name);
        return it == line.end() || it->is_null() ? nullptr : &*it;
    };
    // Route conditions are checked against the device, system and browser names from AgentClass.
    Rules::RoutingChecks checks;
    checks.devices = DeviceClasses();
    checks.systems = SystemFamilies();
    checks.browsers = BrowserFamilies();
    auto parsed = Rules::ParseRouting(field("rules"), field("split"), checks);
    if (const auto *error = std::get_if<Rules::RuleError>(&parsed))
        return error->Message();
    Out.rules.routing.routes = std::move(std::get<Rules::RoutingPtr>(parsed));
    return std::nullopt;
}

} // namespace

std::variant<LinkRecord, std::string> LinkOfJsonLine(std::string_view Line, long long Now)
{
    LinkRecord out;
    // The creation time kept when the line has no string createdAt.
    out.createdAt = Now;
    LineReader reader(out);
    const bool parsed = json::sax_parse(Line.begin(), Line.end(), &reader);
    // The handler's own message is checked before the parser's result, so a type error is reported
    // as such rather than as not an object.
    if (!reader.error.empty())
        return std::move(reader.error);
    if (!parsed)
        return std::string(NotAnObject);
    if (!reader.haveCode || !reader.haveTarget)
        return std::string("缺少 code 或 longUrl。");
    // Few lines have rules or a split: only those are read a second time, whole.
    if (Line.find("\"rules\"") != std::string_view::npos || Line.find("\"split\"") != std::string_view::npos)
        if (auto refused = RoutingOfLine(Line, out))
            return std::move(*refused);
    return out;
}

} // namespace KurzoShare::Web

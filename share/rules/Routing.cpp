/*
 * Decides where a visitor goes, from a Routing already parsed and checked. Holds tests one rule's
 * conditions, FirstRule walks the rules in order, and Choose falls back to SplitTargetOf when no
 * rule holds. The helpers read the raw Accept-Language header with its qualities, match query
 * pairs as decoded, and turn address text into the 16-byte form that Cidr ranges use. Nothing here
 * allocates except FirstLanguages and query texts that carry escapes.
 */
#include "rules/Routing.h"

#include "request/ShareRequest.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace KurzoShare::Rules {
namespace {

// ASCII only and independent of the locale, so tags, names and headers compare the same on every
// machine.
char Lower(char C)
{
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool SameText(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) { return Lower(X) == Lower(Y); });
}

// Case-blind membership. An empty Value, meaning the fact is unknown, matches only an empty entry.
bool AnyOf(const std::vector<std::string> &Values, std::string_view Value)
{
    return std::any_of(Values.begin(), Values.end(), [&](const std::string &One) { return SameText(One, Value); });
}

std::string_view Trimmed(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

// Quality in thousandths, as RFC 9110 writes it (at most three decimals); a malformed one is 0.
int QualityOf(std::string_view Params)
{
    while (!Params.empty()) {
        const std::size_t semi = Params.find(';');
        const std::string_view param = Trimmed(Params.substr(0, semi));
        Params = semi == std::string_view::npos ? std::string_view() : Params.substr(semi + 1);
        // Parameters other than q, such as a stray extension, are skipped.
        if (param.size() < 2 || Lower(param[0]) != 'q' || param[1] != '=')
            continue;
        const std::string_view value = param.substr(2);
        if (value.empty() || (value[0] != '0' && value[0] != '1'))
            return 0;
        // The digits after the point are padded to three places: "q=0.5" gives whole 0,
        // thousandths 5 and one digit, so 500. "q=1.5" gives 1500, which is refused as 0, and
        // "q=0.1234" is longer than 5 characters, so it is 0.
        int whole = value[0] - '0', thousandths = 0, digits = 0;
        if (value.size() > 1) {
            if (value[1] != '.' || value.size() > 5)
                return 0;
            for (const char c : value.substr(2)) {
                if (c < '0' || c > '9')
                    return 0;
                thousandths = thousandths * 10 + (c - '0');
                ++digits;
            }
        }
        for (; digits < 3; ++digits)
            thousandths *= 10;
        const int q = whole * 1000 + thousandths;
        return q > 1000 ? 0 : q;
    }
    // A range with parameters but no q counts as fully wanted.
    return 1000;
}

// Each language of the header with its quality, in order; Visit returns true to stop.
template <class Visit>
void ForEachLanguage(std::string_view Header, Visit &&Each)
{
    // Tags with quality 0 and "*" never reach Each, so a visitor who refuses a language never
    // matches a rule on it.
    while (!Header.empty()) {
        const std::size_t comma = Header.find(',');
        const std::string_view item = Header.substr(0, comma);
        Header = comma == std::string_view::npos ? std::string_view() : Header.substr(comma + 1);
        const std::size_t semi = item.find(';');
        const std::string_view tag = Trimmed(item.substr(0, semi));
        if (tag.empty() || tag == "*")
            continue;
        const int q = semi == std::string_view::npos ? 1000 : QualityOf(item.substr(semi + 1));
        if (q > 0 && Each(tag, q))
            return;
    }
}

int BestQuality(std::string_view Header)
{
    int best = 0;
    // The scan stops once 1000 is seen, since no quality can be higher.
    ForEachLanguage(Header, [&](std::string_view, int Q) {
        best = std::max(best, Q);
        return best == 1000;
    });
    return best;
}

// Only the tags the visitor wants most count. For "fr;q=0.9, de", best is 1000, so only "de" is
// checked against Ranges. The scan stops at the first match.
bool LanguageHolds(const std::vector<std::string> &Ranges, std::string_view Header)
{
    const int best = BestQuality(Header);
    if (best == 0)
        return false;
    bool found = false;
    ForEachLanguage(Header, [&](std::string_view Tag, int Q) {
        if (Q == best)
            found = std::any_of(Ranges.begin(), Ranges.end(), [&](const std::string &R) { return LanguageMatches(R, Tag); });
        return found;
    });
    return found;
}

// A query's name or value compared as decoded: most are plain and need no copy.
bool SameQueryText(std::string_view Raw, std::string_view Decoded)
{
    // Plain text is compared as it is. A text that carries "%" or "+" is decoded first, and when
    // decoding fails it matches nothing.
    if (Raw.find_first_of("%+") == std::string_view::npos)
        return Raw == Decoded;
    const auto decoded = DecodeQueryValue(Raw);
    return decoded && *decoded == Decoded;
}

// A pair without "=" has an empty value. Any one matching pair is enough, so a repeated name holds
// if any of its values matches.
bool QueryHas(std::string_view Query, const std::string &Name, const std::optional<std::string> &Value)
{
    while (!Query.empty()) {
        const std::size_t amp = Query.find('&');
        const std::string_view pair = Query.substr(0, amp);
        Query = amp == std::string_view::npos ? std::string_view() : Query.substr(amp + 1);
        const std::size_t equals = pair.find('=');
        if (!SameQueryText(pair.substr(0, equals), Name))
            continue;
        if (!Value)
            return true;
        if (SameQueryText(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), *Value))
            return true;
    }
    return false;
}

// An address that does not parse is in no range.
bool AddressHolds(const std::vector<Cidr> &Ranges, std::string_view Address)
{
    std::array<std::uint8_t, 16> bytes{};
    if (!AddressBytes(Address, bytes))
        return false;
    return std::any_of(Ranges.begin(), Ranges.end(), [&](const Cidr &Range) { return InRange(Range, bytes); });
}

} // namespace

bool AddressBytes(std::string_view Address, std::array<std::uint8_t, 16> &Out)
{
    char text[INET6_ADDRSTRLEN + 1];
    // inet_pton needs a NUL-terminated string, so the text is copied into a buffer sized for the
    // longest IPv6 form. Longer or empty input is refused before copying.
    if (Address.empty() || Address.size() >= sizeof text)
        return false;
    std::memcpy(text, Address.data(), Address.size());
    text[Address.size()] = '\0';
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1) {
        // IPv4 is stored as ::ffff:a.b.c.d, which is why an IPv4 Cidr's prefix is counted from bit
        // 96.
        Out = {};
        Out[10] = Out[11] = 0xff;
        std::memcpy(Out.data() + 12, &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1) {
        std::memcpy(Out.data(), &v6, 16);
        return true;
    }
    return false;
}

bool InRange(const Cidr &Range, const std::array<std::uint8_t, 16> &Address)
{
    // Whole bytes are compared first, then the top bits of the next byte under a mask. With bits
    // 100 (an IPv4 /4), whole is 12, rest is 4 and the mask is 0xf0. With bits 128, all 16 bytes
    // are compared and rest is 0, so no byte past the end is read.
    const int whole = Range.bits / 8, rest = Range.bits % 8;
    if (std::memcmp(Range.bytes.data(), Address.data(), static_cast<std::size_t>(whole)) != 0)
        return false;
    if (rest == 0)
        return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (Range.bytes[static_cast<std::size_t>(whole)] & mask) == (Address[static_cast<std::size_t>(whole)] & mask);
}

// "fr" matches "fr" and "fr-CA" but not "fra", because a longer Wanted must continue with a
// hyphen.
bool LanguageMatches(std::string_view Range, std::string_view Wanted)
{
    if (Wanted.size() < Range.size() || !SameText(Range, Wanted.substr(0, Range.size())))
        return false;
    return Wanted.size() == Range.size() || Wanted[Range.size()] == '-';
}

std::vector<std::string> FirstLanguages(std::string_view AcceptLanguage)
{
    // When every tag has quality 0 or is "*", best is 0 and nothing passes ForEachLanguage, so the
    // list is empty.
    const int best = BestQuality(AcceptLanguage);
    std::vector<std::string> out;
    ForEachLanguage(AcceptLanguage, [&](std::string_view Tag, int Q) {
        if (Q == best) {
            std::string lower(Tag);
            std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
            out.push_back(std::move(lower));
        }
        return false;
    });
    return out;
}

// An empty list or an absent time imposes nothing, so a rule with no conditions always holds.
// after is inclusive and before is exclusive.
bool Holds(const Conditions &When, const Visitor &Who)
{
    // The cheap comparisons first: a time window or a query decides most rules that have them.
    if (When.after && Who.now < *When.after)
        return false;
    if (When.before && Who.now >= *When.before)
        return false;
    for (const auto &[name, value] : When.query)
        if (!QueryHas(Who.query, name, value))
            return false;
    if (!When.devices.empty() && !AnyOf(When.devices, Who.device))
        return false;
    if (!When.systems.empty() && !AnyOf(When.systems, Who.system))
        return false;
    if (!When.browsers.empty() && !AnyOf(When.browsers, Who.browser))
        return false;
    if (!When.countries.empty() && !AnyOf(When.countries, Who.country))
        return false;
    if (!When.cidrs.empty() && !AddressHolds(When.cidrs, Who.address))
        return false;
    if (!When.languages.empty() && !LanguageHolds(When.languages, Who.acceptLanguage))
        return false;
    return true;
}

Choice FirstRule(const Routing &Routes, const Visitor &Who)
{
    Choice choice;
    // Order decides: the earliest rule that holds wins, even when later ones hold too.
    for (std::size_t i = 0; i < Routes.rules.size(); ++i) {
        const Rule &rule = Routes.rules[i];
        if (Holds(rule.when, Who)) {
            // The pointer is into Routes, so the Choice is valid only while that Routing lives.
            choice.target = &rule.target;
            choice.status = rule.status;
            choice.rule = static_cast<int>(i);
            return choice;
        }
    }
    return choice;
}

Choice Choose(const Routing &Routes, const Visitor &Who)
{
    const Choice rule = FirstRule(Routes, Who);
    // A rule that holds takes precedence over the split; the split is consulted only when no rule
    // holds.
    return rule.rule >= 0 ? rule : SplitTargetOf(Routes, Who.stickiness);
}

Choice SplitTargetOf(const Routing &Routes, std::uint64_t Stickiness)
{
    Choice choice;
    // Without a split, totalWeight stays 0 and the visitor keeps the link's own target.
    if (Routes.totalWeight <= 0)
        return choice;
    // With weights 3 and 1, total 4: stickiness 10 gives point 2, and 2 - 3 < 0 picks index 0.
    // Stickiness 7 gives 3: 3 - 3 = 0 is not below zero, then 0 - 1 picks index 1. The same
    // stickiness always gives the same target.
    long long point = static_cast<long long>(Stickiness % static_cast<std::uint64_t>(Routes.totalWeight));
    for (std::size_t i = 0; i < Routes.split.size(); ++i) {
        point -= Routes.split[i].weight;
        if (point < 0) {
            choice.target = &Routes.split[i].target;
            choice.split = static_cast<int>(i);
            return choice;
        }
    }
    return choice;
}

} // namespace KurzoShare::Rules

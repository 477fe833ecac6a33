#pragma once
// Where a link sends a visitor besides its own target: an ordered list of
// rules, each a target with conditions on the visitor, the first rule whose
// conditions all hold winning, then a split of the visitors between targets
// by weight. Parsed and checked once (RoutingJson.h) and kept parsed beside
// the link in the store's cache, so that a redirect only compares.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoShare::Rules {

// An address range: the network's 16 bytes (IPv4 as ::ffff:a.b.c.d) and its prefix length in bits.
struct Cidr {
    std::array<std::uint8_t, 16> bytes{};
    int bits = 0;
    bool operator==(const Cidr &) const = default;
};
// Address as text (IPv4 or IPv6) into the 16 bytes Cidr compares; false when it is no address.
bool AddressBytes(std::string_view Address, std::array<std::uint8_t, 16> &Out);
bool InRange(const Cidr &Range, const std::array<std::uint8_t, 16> &Address);

struct Conditions {
    std::vector<std::string> devices, systems, browsers; // as the visit statistics name them
    std::vector<std::string> languages;                  // lower case, e.g. "zh-tw"
    std::vector<std::string> countries;                  // ISO 3166, upper case
    std::vector<Cidr> cidrs;
    std::vector<std::pair<std::string, std::optional<std::string>>> query; // nullopt: present at all
    std::optional<long long> after, before;              // unix seconds: after <= now < before
    bool operator==(const Conditions &) const = default;
};

struct Rule {
    std::string target;
    int status = 0; // 0: the link's own
    Conditions when;
    bool operator==(const Rule &) const = default;
};

struct SplitTarget {
    std::string target;
    long long weight = 1;
    bool operator==(const SplitTarget &) const = default;
};

// Which of the visitor's facts some rule asks about, so that the caller works out only those.
enum Need : unsigned {
    NeedAgent = 1,    // device, system, browser
    NeedLanguage = 2,
    NeedCountry = 4,
    NeedAddress = 8,
    NeedQuery = 16,
    NeedTime = 32,
};

struct Routing {
    std::vector<Rule> rules;
    std::vector<SplitTarget> split;
    long long totalWeight = 0; // of split
    unsigned needs = 0;        // Need bits of every rule's conditions
    // The JSON texts they were read from, as stored and given back ("" for none).
    std::string rulesJson, splitJson;
    bool operator==(const Routing &Other) const { return rulesJson == Other.rulesJson && splitJson == Other.splitJson; }
};

// A visitor as the rules see it. Only what Routing::needs names need be filled in.
struct Visitor {
    std::string_view device, system, browser; // empty: unknown
    std::string_view acceptLanguage;          // the header as sent
    std::string_view country;                 // empty: unknown
    std::string_view address;                 // the client's address as text
    std::string_view query;                   // raw, without "?"
    long long now = 0;                        // unix seconds
    std::uint64_t stickiness = 0;             // the same for the same visitor and link: picks the split target
};

struct Choice {
    const std::string *target = nullptr; // nullptr: the link's own target
    int status = 0;                      // 0: the link's own
    int rule = -1;                       // index of the rule that won, or -1
    int split = -1;                      // index of the split target, or -1
};

bool Holds(const Conditions &When, const Visitor &Who);
// The first rule that holds, or the split's target by Who.stickiness, or the link's own target.
Choice Choose(const Routing &Routes, const Visitor &Who);
// The two halves of Choose: the first rule that holds (nothing chosen when none does), and
// the split's target at Stickiness (nothing chosen without a split).
Choice FirstRule(const Routing &Routes, const Visitor &Who);
Choice SplitTargetOf(const Routing &Routes, std::uint64_t Stickiness);

// The languages of an Accept-Language header the visitor wants most: every tag with the
// highest quality above zero ("*" left out), lower case, in the header's order.
std::vector<std::string> FirstLanguages(std::string_view AcceptLanguage);
// Whether Wanted (e.g. "fr-ca") is Range ("fr") or a narrower tag of it.
bool LanguageMatches(std::string_view Range, std::string_view Wanted);

// A link's rules shared, never changed once made: the store's cache and every redirect read the same one.
using RoutingPtr = std::shared_ptr<const Routing>;

} // namespace KurzoShare::Rules

#pragma once
// A link's "rules" and "split" as JSON, checked and made into a Routing:
//   "rules": [{"target": URL, "status": 301|302|307|308 (optional),
//              "when": {"device": [...], "os": [...], "browser": [...],
//                       "language": [...], "country": [...], "cidr": [...],
//                       "query": {"NAME": "VALUE" or null}, "after": ISO-8601,
//                       "before": ISO-8601, "zone": "Area/City"}}]
//   "split": [{"target": URL, "weight": N}, ...]
// A refusal names the field it is about, e.g. "rules[2].when.cidr[0]".

#include "rules/Routing.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace KurzoShare::Rules {

inline constexpr std::size_t MaxRules = 25;
inline constexpr std::size_t MaxSplitTargets = 10;
inline constexpr std::size_t MaxValuesPerCondition = 50;
inline constexpr std::size_t MaxQueryNames = 20;
inline constexpr std::size_t MaxQueryBytes = 256;
inline constexpr long long MaxSplitWeight = 1'000'000;
inline constexpr std::size_t MaxRulesJsonBytes = 32 * 1024;
inline constexpr std::size_t MaxSplitJsonBytes = 8 * 1024;

struct RuleError {
    std::string field;  // "rules[2].when.cidr[0]"
    std::string reason; // a sentence for the user
    std::string Message() const { return field + "：" + reason; }
};

struct RoutingChecks {
    // A target's refusal (a sentence), or nothing; it may rewrite the target (e.g. escape spaces).
    std::function<std::optional<std::string>(std::string &Target)> target;
    // The names "device", "os" and "browser" may take, as the statistics spell them (matched
    // without case, stored as spelt here). Empty: any name.
    std::vector<std::string_view> devices, systems, browsers;
};

// Rules and Split are the fields' values, or null for none (either may be absent: nullptr).
std::variant<RoutingPtr, RuleError> ParseRouting(const nlohmann::json *Rules, const nlohmann::json *Split,
                                                 const RoutingChecks &Checks);
// The same of the texts a store keeps ("" for none), with no target or name checks: they were
// checked when stored. Nothing is made (nullptr) when both are empty.
std::variant<RoutingPtr, RuleError> RoutingOfTexts(std::string_view RulesJson, std::string_view SplitJson);

} // namespace KurzoShare::Rules

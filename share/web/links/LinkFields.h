#pragma once
// The fields of a link as the API takes them in POST and PATCH, checked
// before anything is stored: names, types and limits, with a stable code
// for every refusal.

#include "request/ShareRequest.h"
#include "request/TimeText.h"
#include "rules/RoutingJson.h"
#include "store/LinkStore.h"
#include "web/secrets/AccountSecrets.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace KurzoShare::Web {

inline constexpr std::size_t MaxTags = 20;
inline constexpr std::size_t MaxTagBytes = 64;
inline constexpr std::size_t MaxTitleBytes = 300, MaxDescriptionBytes = 500; // as a fetch keeps them
inline constexpr long long MaxVisitLimit = 1'000'000'000;
inline constexpr long long MaxExpirySeconds = 100LL * 366 * 24 * 3600;  // about a hundred years

// A field given as null (PATCH) clears it; absent leaves it as it is.
template <class T>
using Change = std::optional<std::optional<T>>;

struct LinkFields {
    std::optional<std::string> url;  // checked, spaces escaped
    std::optional<std::string> alias;  // POST only; checked
    std::optional<std::vector<std::string>> tags;
    Change<long long> expiresAt;  // unix seconds
    Change<long long> maxVisits;
    Change<std::string> password;  // plain text: hash it before it goes anywhere
    std::optional<int> redirectStatus;
    std::optional<bool> forwardQuery;
    std::optional<bool> publicStats; // the statistics shown to everyone
    std::optional<std::string> domain;
    // The redirect rules' and split's JSON texts, checked; "" (null or []) takes them away.
    std::optional<std::string> rules, split;
    std::optional<std::string> title, description; // of the target's page, set by hand
};

// The checks a rule's or split's target and names pass: the long link's, and the families the
// visit statistics tell.
Rules::RoutingChecks RoutingChecksOf(const ShareRules &Rules);
// The rules and split Fields give, into Out (nothing when Fields give neither).
void SetRouting(LinkRules &Out, const LinkFields &Fields);

// Why Tag cannot be a tag, if it cannot: its length, a control character, text that is not
// UTF-8, or "|", which separates the tags in a CSV file (ours and others').
std::optional<Refusal> TagRefusal(std::string_view Tag);

enum class FieldsFor { Create, Edit };

// Body is the request's JSON text; Now the current unix time, for expiry.
std::variant<LinkFields, Refusal> ParseLinkFields(std::string_view Body, FieldsFor Use, const ShareRules &Rules,
                                                       long long Now);

// The edit Fields ask for, the target and the rules moved out of them; a new password is
// not in it (the caller hashes it first, off the serving thread), a null one takes it away.
LinkPatch PatchOf(LinkFields &Fields);


} // namespace KurzoShare::Web

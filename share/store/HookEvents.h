#pragma once
// What the outbox holds: the kinds of event a webhook may ask for, and each
// event's JSON body as receivers get it ({"type", "timestamp", "data"}). The
// backends write an event in the same transaction as the change it reports,
// and only when an endpoint wants its kind.

#include "store/LinkStore.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoShare {

enum HookKind : int {
    HookLinkCreated = 1,
    HookLinkUpdated = 2,
    HookLinkDeleted = 4,
    HookLinkVisited = 8,
};
inline constexpr int HookAllKinds = 15;

std::string_view HookKindName(HookKind Kind); // "link.created", ...
// The mask of the names; nothing when one is unknown or none is given.
std::optional<int> HookKindsOf(const std::vector<std::string> &Names);
std::vector<std::string> HookKindNames(int Kinds);

// A link's event: its fields as the API names them.
std::string LinkEventBody(HookKind Kind, const LinkRecord &Link, long long Now);

// A visit flush's events: one with every link's count for the admins' endpoints, and one per
// owner with that owner's links for its own. Owners: each key's owner, when it has one.
struct VisitEvent {
    std::optional<long long> owner; // for this account's endpoints; none: the admins'
    std::string body;
};
std::vector<VisitEvent> VisitEventBodies(const std::vector<std::pair<std::string, long long>> &Counts,
                                         const std::vector<std::optional<long long>> &Owners, long long Now);

} // namespace KurzoShare

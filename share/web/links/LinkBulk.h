#pragma once
// One request's work on many links: delete them, or add or take away tags,
// each link checked as if asked alone (another's link is as no link), one
// after the other on the store's threads. The page's selection and the API's
// bulk endpoint both run it, and both report what was done to each.

#include "store/LinkStore.h"
#include "web/accounts/Viewer.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

enum class BulkAction { Delete, Tag, Untag };
// Codes one request may name: a page of the table at its largest, and then some.
inline constexpr std::size_t MaxBulkLinks = 1000;

std::optional<BulkAction> BulkActionNamed(std::string_view Name); // "delete", "tag", "untag"

// What became of one link.
enum class BulkOutcome { Deleted, Tagged, Untagged, Unchanged, NotFound, TooManyTags, Failed };
std::string_view BulkOutcomeName(BulkOutcome Outcome); // "deleted", ... "not_found", "too_many_tags", "failed"

class Domains;
// A link as a selection names it: "CODE" on the default domain, "NAME/CODE" on another
// domain served here. Nothing for anything else.
std::optional<LinkName> BulkNameOf(std::string_view Text, const Domains &Names);
// The other way round.
std::string BulkTextOf(const LinkName &Name, const Domains &Names);

struct BulkResult {
    LinkName name;
    BulkOutcome outcome = BulkOutcome::Failed;
};

struct BulkJob {
    BulkAction action = BulkAction::Delete;
    std::vector<LinkName> names;   // each once, in the order asked
    std::vector<std::string> tags; // for Tag and Untag
    Viewer who;
    // Called for each link deleted, with its key: visits counted in memory are dropped.
    std::function<void(const std::string &)> forget;
    std::function<void(const std::string &)> log;
};

// The tags a bulk tag or untag names, each trimmed; why not, in Chinese, when they are empty,
// too many or too long.
std::optional<std::string> BulkTagsRefusal(const std::vector<std::string> &Tags);

// Done gets one result per name, in order, on a store thread. Store must outlive the work
// (the store calls every queued Done before it stops).
void RunBulk(LinkStore &Store, BulkJob Job, std::function<void(std::vector<BulkResult>)> Done);

// Tags with Add added (kept in their order, new ones after) or Take taken away.
std::vector<std::string> TagsAdded(std::vector<std::string> Tags, const std::vector<std::string> &Add);
std::vector<std::string> TagsTaken(std::vector<std::string> Tags, const std::vector<std::string> &Take);

} // namespace KurzoShare::Web

/*
 * Builds the JSON bodies of webhook events and maps event kinds to and from their names and bit
 * masks. Every conversion scans the one Names table. LinkEventBody and VisitEventBodies both wrap
 * their data with Envelope, which adds the type and a UTC timestamp. A visit flush yields one body
 * with every counted link and, after it, one body per owner holding only that owner's links.
 */
#include "store/HookEvents.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <map>

namespace KurzoShare {
namespace {

using nlohmann::json;

// The order here is the order in which HookKindNames lists names.
constexpr std::pair<HookKind, std::string_view> Names[] = {
    {HookLinkCreated, "link.created"},
    {HookLinkUpdated, "link.updated"},
    {HookLinkDeleted, "link.deleted"},
    {HookLinkVisited, "link.visited"},
};

// Seconds since the Unix epoch as UTC; 0 gives 1970-01-01T00:00:00Z.
std::string IsoTime(long long Seconds)
{
    const std::time_t when = static_cast<std::time_t>(Seconds);
    std::tm parts{};
    // gmtime_r fills the local tm, so concurrent calls share no static buffer.
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string Envelope(std::string_view Type, json Data, long long Now)
{
    json body{{"type", Type}, {"timestamp", IsoTime(Now)}, {"data", std::move(Data)}};
    // No indentation; the replace handler turns invalid UTF-8 in a code, URL or tag into U+FFFD
    // instead of throwing.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A link with no owner is written as JSON null rather than left out.
json OwnerJson(const std::optional<long long> &Owner) { return Owner ? json(*Owner) : json(nullptr); }

} // namespace

std::string_view HookKindName(HookKind Kind)
{
    for (const auto &[kind, name] : Names)
        if (kind == Kind)
            return name;
    // An unknown kind gives an empty view.
    return {};
}

std::optional<int> HookKindsOf(const std::vector<std::string> &Given)
{
    int kinds = 0;
    for (const auto &name : Given) {
        int found = 0;
        for (const auto &[kind, known] : Names)
            if (known == name)
                found = kind;
        // found stays 0 only when the name matches no entry, since no kind is 0.
        if (!found)
            return std::nullopt;
        // For example, link.created and link.deleted give 1 | 4 = 5; a repeated name changes
        // nothing.
        kinds |= found;
    }
    // An empty list gives no mask rather than 0.
    if (!kinds)
        return std::nullopt;
    return kinds;
}

std::vector<std::string> HookKindNames(int Kinds)
{
    std::vector<std::string> out;
    for (const auto &[kind, name] : Names)
        if (Kinds & kind)
            out.emplace_back(name);
    return out;
}

std::string LinkEventBody(HookKind Kind, const LinkRecord &Link, long long Now)
{
    json data{{"code", Link.code},          {"domain", Link.domain},   {"longUrl", Link.longLink},
              {"createdAt", Link.createdAt}, {"owner", OwnerJson(Link.owner)}, {"tags", Link.tags}};
    // A deleted link's body carries no visit count.
    if (Kind != HookLinkDeleted)
        data["visits"] = Link.visits;
    return Envelope(HookKindName(Kind), std::move(data), Now);
}

std::vector<VisitEvent> VisitEventBodies(const std::vector<std::pair<std::string, long long>> &Counts,
                                         const std::vector<std::optional<long long>> &Owners, long long Now)
{
    json all = json::array();
    // A std::map keeps owners ascending, so the per-owner events come in that order.
    std::map<long long, json> owned;
    for (std::size_t i = 0; i < Counts.size(); ++i) {
        const auto parts = SplitLinkKey(Counts[i].first);
        json entry{{"code", parts.code}, {"domain", parts.domain}, {"visits", Counts[i].second}};
        // When Owners is shorter than Counts, the rest count as unowned and go only into the
        // admins' body.
        const auto &owner = i < Owners.size() ? Owners[i] : std::nullopt;
        if (owner) {
            auto &mine = owned[*owner];
            // operator[] inserts a null json for a new owner; it is made an array before the first
            // push.
            if (mine.is_null())
                mine = json::array();
            // Copied, because the same entry still goes into the admins' list below.
            mine.push_back(entry);
        }
        all.push_back(std::move(entry));
    }
    std::vector<VisitEvent> events;
    // No counts means no events, not even an empty admins' body.
    if (all.empty())
        return events;
    // The admins' event comes first, with no owner.
    events.push_back({std::nullopt, Envelope("link.visited", json{{"links", std::move(all)}}, Now)});
    for (auto &[owner, links] : owned)
        events.push_back({owner, Envelope("link.visited", json{{"links", std::move(links)}}, Now)});
    return events;
}

} // namespace KurzoShare

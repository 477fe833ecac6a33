#include "store/Records.h"

#include "rules/RoutingJson.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace KurzoShare {

std::string EncodeCursor(const ListPosition &Position)
{
    return std::to_string(Position.createdAt) + ":" + Position.code;
}

std::optional<ListPosition> DecodeCursor(std::string_view Cursor)
{
    const auto colon = Cursor.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == Cursor.size())
        return std::nullopt;
    ListPosition position;
    const auto *end = Cursor.data() + colon;
    const auto parsed = std::from_chars(Cursor.data(), end, position.createdAt);
    if (parsed.ec != std::errc() || parsed.ptr != end)
        return std::nullopt;
    position.code = std::string(Cursor.substr(colon + 1));
    return position;
}

ListPage SettlePage(ListPage Page, bool Backward, bool More, bool After)
{
    if (Page.records.empty())
        return Page;
    if (Backward)
        std::reverse(Page.records.begin(), Page.records.end());
    const auto &first = Page.records.front();
    const auto &last = Page.records.back();
    // Going back, the page the cursor began comes after this one.
    if (Backward || More)
        Page.nextCursor = EncodeCursor({last.createdAt, LinkKeyOf(last.domain, last.code)});
    if (Backward ? More : After)
        Page.previousCursor = EncodeCursor({first.createdAt, LinkKeyOf(first.domain, first.code)});
    return Page;
}

ListPage PagedPage(ListPage Page, bool More, std::size_t Offset, std::size_t Limit)
{
    if (More)
        Page.nextCursor = std::to_string(Offset + Page.records.size());
    if (Offset > 0)
        Page.previousCursor = std::to_string(Offset > Limit ? Offset - Limit : 0);
    return Page;
}

std::vector<std::string> SplitTags(std::string_view Joined)
{
    std::vector<std::string> tags;
    while (!Joined.empty()) {
        const auto cut = Joined.find(TagSeparator);
        tags.emplace_back(Joined.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        Joined.remove_prefix(cut + 1);
    }
    return tags;
}

std::optional<std::string> BadTag(std::string_view Tag)
{
    if (Tag.empty())
        return "an empty tag";
    for (const char c : Tag)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "a tag with a control character";
    return std::nullopt;
}

bool BreaksHeader(std::string_view LongLink)
{
    return LongLink.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

FindResult CheckedTarget(std::string_view Code, LinkTarget Target)
{
    if (BreaksHeader(Target.longLink))
        return StoreError{"the link of " + std::string(Code) + " holds a line break or NUL; not redirecting"};
    return std::optional<LinkTarget>(std::move(Target));
}

namespace {

void PutNumber(std::string &Out, std::int64_t Value)
{
    char bytes[sizeof Value];
    std::memcpy(bytes, &Value, sizeof Value);
    Out.append(bytes, sizeof bytes);
}

bool TakeNumber(std::string_view &In, std::int64_t &Value)
{
    if (In.size() < sizeof Value)
        return false;
    std::memcpy(&Value, In.data(), sizeof Value);
    In.remove_prefix(sizeof Value);
    return true;
}

// Optional numbers: a flag, then the value.
constexpr std::int64_t Absent = 0, Present = 1;

} // namespace

std::string PackTarget(const LinkTarget &Target)
{
    std::string out;
    const auto &rules = Target.rules;
    PutNumber(out, rules.expiresAt ? Present : Absent);
    PutNumber(out, rules.expiresAt.value_or(0));
    PutNumber(out, rules.maxVisits ? Present : Absent);
    PutNumber(out, rules.maxVisits.value_or(0));
    PutNumber(out, rules.redirectStatus);
    PutNumber(out, rules.forwardQuery ? 1 : 0);
    PutNumber(out, Target.visits);
    PutNumber(out, static_cast<std::int64_t>(Target.domain.size()));
    out += Target.domain;
    PutNumber(out, static_cast<std::int64_t>(rules.passwordHash.size()));
    out += rules.passwordHash;
    out += Target.longLink;
    return out;
}

bool UnpackTarget(std::string_view In, LinkTarget &Target)
{
    std::int64_t hasExpiry, expiry, hasMax, max, status, forward, visits, domainSize, hashSize;
    if (!TakeNumber(In, hasExpiry) || !TakeNumber(In, expiry) || !TakeNumber(In, hasMax) || !TakeNumber(In, max) ||
        !TakeNumber(In, status) || !TakeNumber(In, forward) || !TakeNumber(In, visits) ||
        !TakeNumber(In, domainSize) || domainSize < 0 || static_cast<std::size_t>(domainSize) > In.size())
        return false;
    // Most links are on the default domain: nothing to copy then.
    if (domainSize > 0) {
        Target.domain.assign(In.data(), static_cast<std::size_t>(domainSize));
        In.remove_prefix(static_cast<std::size_t>(domainSize));
    }
    if (!TakeNumber(In, hashSize) || hashSize < 0 || static_cast<std::size_t>(hashSize) > In.size())
        return false;
    if (hasExpiry == Present)
        Target.rules.expiresAt = expiry;
    if (hasMax == Present)
        Target.rules.maxVisits = max;
    Target.rules.redirectStatus = static_cast<int>(status);
    Target.rules.forwardQuery = forward != 0;
    Target.visits = visits;
    if (hashSize > 0)
        Target.rules.passwordHash.assign(In.data(), static_cast<std::size_t>(hashSize));
    In.remove_prefix(static_cast<std::size_t>(hashSize));
    Target.longLink.assign(In);
    return true;
}

std::optional<LinkTarget> UnpackTarget(std::string_view In)
{
    LinkTarget target;
    if (!UnpackTarget(In, target))
        return std::nullopt;
    return target;
}

bool SetRoutingTexts(LinkRules &Rules, std::string_view RulesJson, std::string_view SplitJson)
{
    auto parsed = Rules::RoutingOfTexts(RulesJson, SplitJson);
    if (auto *routes = std::get_if<Rules::RoutingPtr>(&parsed)) {
        Rules.routing.routes = std::move(*routes);
        return true;
    }
    return false;
}

std::size_t RoutingBytes(const Rules::Routing &Routes)
{
    // The parsed lists take several times their text, in many small allocations.
    return 256 + 4 * (Routes.rulesJson.size() + Routes.splitJson.size());
}

std::optional<std::string> BadRecordFields(const LinkRecord &Record)
{
    if (BreaksHeader(Record.longLink))
        return "the long link holds a line break or NUL";
    if (Record.longLink.empty())
        return "no long link";
    if (Record.code.find(LinkKeySeparator) != std::string::npos || Record.domain.find(LinkKeySeparator) != std::string::npos)
        return "the code or the domain holds a control character";
    if (!ValidRedirectStatus(Record.rules.redirectStatus))
        return "not a redirect status";
    if (Record.visits < 0)
        return "negative visits";
    for (const auto &tag : Record.tags)
        if (auto bad = BadTag(tag))
            return bad;
    return std::nullopt;
}

void ApplyPatch(LinkRecord &Record, const LinkPatch &Patch)
{
    if (Patch.longLink && *Patch.longLink != Record.longLink) {
        Record.longLink = *Patch.longLink;
        Record.alias = true; // the code now points elsewhere than its long link's own
    }
    if (Patch.tags)
        Record.tags = *Patch.tags;
    if (Patch.expiresAt)
        Record.rules.expiresAt = *Patch.expiresAt;
    if (Patch.maxVisits)
        Record.rules.maxVisits = *Patch.maxVisits;
    if (Patch.passwordHash)
        Record.rules.passwordHash = *Patch.passwordHash;
    if (Patch.redirectStatus)
        Record.rules.redirectStatus = *Patch.redirectStatus;
    if (Patch.forwardQuery)
        Record.rules.forwardQuery = *Patch.forwardQuery;
    if (Patch.publicStats)
        Record.publicStats = *Patch.publicStats;
    if (Patch.rulesJson || Patch.splitJson) {
        const std::string rules = Patch.rulesJson.value_or(Record.rules.routing.RulesText());
        const std::string split = Patch.splitJson.value_or(Record.rules.routing.SplitText());
        SetRoutingTexts(Record.rules, rules, split); // checked by the caller: a text that does not read changes nothing
    }
    if (Patch.title)
        Record.title = *Patch.title;
    if (Patch.description)
        Record.description = *Patch.description;
    // A link with rules is no longer the one that every plain shortening of its long link shares:
    // that would hand its password, its limit or its end to whoever shortens the same target.
    if (Record.rules != LinkRules{})
        Record.alias = true;
}

LinkRecord RecordOfNew(const NewLink &Link, long long Now)
{
    LinkRecord record;
    record.longLink = Link.longLink;
    record.createdAt = Now;
    record.tags = Link.tags;
    record.rules = Link.rules;
    record.domain = Link.domain;
    record.owner = Link.owner;
    record.publicStats = Link.publicStats;
    record.alias = true; // never the long link's own code, which plain new links share
    return record;
}

bool ValidRedirectStatus(int Status)
{
    return Status == 301 || Status == 302 || Status == 307 || Status == 308;
}

} // namespace KurzoShare

/*
 * Validates a complete link record before it is stored. Checks run in this order: chosen code,
 * target, tags, expiry, visit limit and redirect status, routing targets, creation time, visits.
 * The first refusal is returned. An optional HostVerdicts pointer is handed through to
 * CheckLongLink, so many checks can reuse what it remembers. NewLinkRowCheck binds one shared
 * instance into an import's per-row check. PutOnItsDomain maps an imported domain name to the form
 * the store keeps.
 */
#include "web/links/LinkCheck.h"

#include "web/links/Alias.h"
#include "web/links/Domains.h"
#include "web/links/LinkFields.h"
#include "web/links/LinkJson.h"

#include <algorithm>
#include <array>
#include <memory>

namespace KurzoShare::Web {
namespace {

using Outcome = std::optional<Refusal>;

// Refusals default to 422 unless a status is given.
Outcome Refuse(std::string Reason, std::string_view Code, int Status = 422)
{
    return Refusal{Status, std::move(Reason), Code};
}

Outcome CheckTarget(const std::string &Link, const ShareRules &Rules, HostVerdicts *Known)
{
    auto refusal = CheckLongLink(Link, Rules, Known);
    if (!refusal)
        return std::nullopt;
    // In a body the link's length is a field's limit, not the request line's.
    if (refusal->status == 414)
        return Refuse(refusal->reason, "url_too_long");
    // Server-side failures, 500 and up, keep their status under internal_error. Every other status
    // is kept under invalid_url.
    return Refuse(refusal->reason, refusal->status >= 500 ? "internal_error" : "invalid_url", refusal->status);
}

Outcome CheckTags(const std::vector<std::string> &Tags)
{
    // The count is checked before any tag, so too many tags is reported even when one of them is
    // also bad.
    if (Tags.size() > MaxTags)
        return Refuse("标签最多 " + std::to_string(MaxTags) + " 个。", "too_many_tags");
    for (const auto &tag : Tags)
        if (auto refusal = TagRefusal(tag))
            return Refuse(std::move(refusal->reason), refusal->code, refusal->status);
    return std::nullopt;
}

Outcome CheckRules(const LinkRules &Rules, long long Now)
{
    if (Rules.expiresAt) {
        // Now itself is refused. With Now=1000, expiry 1000 fails, 1000+MaxExpirySeconds passes,
        // and one second more fails.
        if (*Rules.expiresAt <= Now)
            return Refuse("到期时间须在将来。", "expiry_in_past");
        if (*Rules.expiresAt - Now > MaxExpirySeconds)
            return Refuse("到期时间最多在 100 年之后。", "expiry_too_far");
    }
    // Only a set limit is checked; 0 and negatives are refused.
    if (Rules.maxVisits && (*Rules.maxVisits < 1 || *Rules.maxVisits > MaxVisitLimit))
        return Refuse("访问次数上限（maxVisits）须是 1 到 1000000000 之间的整数。", "invalid_max_visits");
    static constexpr std::array<int, 4> Allowed = {301, 302, 307, 308};
    // redirectStatus is always checked, because a record always carries one.
    if (std::find(Allowed.begin(), Allowed.end(), Rules.redirectStatus) == Allowed.end())
        return Refuse("跳转状态码（redirectStatus）只能是 301、302、307 或 308。", "invalid_redirect_status");
    return std::nullopt;
}

// Every target of a link's redirect rules and split passes what its own target passes.
Outcome CheckRoutingTargets(const LinkRouting &Routing, const ShareRules &Rules, HostVerdicts *Known)
{
    // A link with no routes has nothing more to check.
    if (!Routing.routes)
        return std::nullopt;
    for (std::size_t i = 0; i < Routing.routes->rules.size(); ++i)
        if (auto refusal = CheckTarget(Routing.routes->rules[i].target, Rules, Known))
            return Refuse("rules[" + std::to_string(i) + "].target：" + refusal->reason, "invalid_rules");
    for (std::size_t i = 0; i < Routing.routes->split.size(); ++i)
        if (auto refusal = CheckTarget(Routing.routes->split[i].target, Rules, Known))
            return Refuse("split[" + std::to_string(i) + "].target：" + refusal->reason, "invalid_split");
    return std::nullopt;
}

Outcome CheckNew(const LinkRecord &Link, const ShareRules &Rules, long long Now, HostVerdicts *Known)
{
    // An empty code skips the chosen-code check.
    if (!Link.code.empty())
        if (auto refusal = CheckAlias(Link.code))
            return Refuse(refusal->reason, refusal->code, refusal->status);
    if (auto refusal = CheckTarget(Link.longLink, Rules, Known))
        return refusal;
    if (auto refusal = CheckTags(Link.tags))
        return refusal;
    if (auto refusal = CheckRules(Link.rules, Now))
        return refusal;
    if (auto refusal = CheckRoutingTargets(Link.rules.routing, Rules, Known))
        return refusal;
    // A creation time up to 24*3600 = 86400 seconds past Now is accepted; earlier than 0 is not.
    if (Link.createdAt < 0 || Link.createdAt > Now + 24 * 3600)
        return Refuse("创建时间须在 1970 年之后、不晚于现在。", "invalid_created_at");
    // Negative visits are refused before the upper bound is checked.
    if (Link.visits < 0)
        return Refuse("访问次数不能是负数。", "invalid_visits");
    if (Link.visits > MaxVisitCount)
        return Refuse("访问次数最多是 9007199254740991（2^53 - 1）。", "invalid_visits");
    return std::nullopt;
}

} // namespace

std::optional<Refusal> CheckNewLink(const LinkRecord &Link, const ShareRules &Rules, long long Now)
{
    // Without a HostVerdicts nothing is remembered between calls.
    return CheckNew(Link, Rules, Now, nullptr);
}

std::optional<Refusal> CheckNewLink(const LinkRecord &Link, const ShareRules &Rules, long long Now,
                                        HostVerdicts &Known)
{
    return CheckNew(Link, Rules, Now, &Known);
}

RowCheck NewLinkRowCheck(ShareRules Rules)
{
    // The HostVerdicts sits behind a shared_ptr, so every copy of the returned check shares one
    // instance across all rows. The time is read afresh for each row.
    return [rules = std::move(Rules), known = std::make_shared<HostVerdicts>()](
               const LinkRecord &Record) -> std::optional<std::string> {
        if (auto refusal = CheckNewLink(Record, rules, NowSeconds(), *known))
            return std::move(refusal->reason);
        return std::nullopt;
    };
}

std::optional<std::string> PutOnItsDomain(LinkRecord &Record, const Domains &Names)
{
    // With one domain every record is put on the default domain, whatever it names; an empty name
    // is the default in any case.
    if (Names.size() == 1 || Record.domain.empty()) {
        Record.domain.clear();
        return std::nullopt;
    }
    auto stored = Names.StoredOf(Record.domain);
    // A name not served here is refused rather than moved to another domain.
    if (!stored)
        return "这个服务没有这个域名：" + Record.domain;
    // On success the record keeps the stored form, not the name the export gave.
    Record.domain = std::move(*stored);
    return std::nullopt;
}

} // namespace KurzoShare::Web

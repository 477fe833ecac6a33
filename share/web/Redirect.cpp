// A short link's answer once its target is found: the redirect with the
// link's status (and the visit's query, when the link forwards it), or the
// page its rules call for. A link without rules takes the first branch
// only, with nothing more to allocate than the Location.

#include "request/LocationUri.h"
#include "request/ShareRequest.h"
#include "web/LinkJson.h"
#include "web/LinkPages.h"
#include "web/WebPage.h"
#include "web/WebService.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace KurzoShare::Web {
namespace {

// The visit's query after the target's own (before any "#fragment").
std::string WithQuery(std::string_view Target, std::string_view Query)
{
    if (Query.empty())
        return std::string(Target);
    const std::size_t fragment = std::min(Target.find('#'), Target.size());
    const std::string_view before = Target.substr(0, fragment);
    std::string out(before);
    if (before.find('?') == std::string_view::npos)
        out += '?';
    else if (!before.ends_with('?') && !before.ends_with('&'))
        out += '&';
    out += Query;
    out += Target.substr(fragment);
    return out;
}

} // namespace

Answer WebService::RedirectOf(const Request &Req, std::string_view Key, const LinkTarget &Link)
{
    const LinkRules &rules = Link.rules;
    if (rules.expiresAt || rules.maxVisits) {
        // The visits not yet written count only against a limit.
        const long long visits = rules.maxVisits ? AddedVisits(Link.visits, visits_.Pending(Key)) : Link.visits;
        if (const auto gone = GoneReason(rules, visits, NowSeconds()))
            return PageAnswer(410, GonePage(*gone));
    }
    // The form goes back to this Host, which picks the domain again.
    if (!rules.passwordHash.empty())
        return PageAnswer(200, PasswordPage(SplitLinkKey(Key).code, Req.query, {}));
    return Forward(Req, Key, Link);
}

Answer WebService::Forward(const Request &Req, std::string_view Key, const LinkTarget &Link)
{
    CountVisit(Req, Key);
    Answer answer = MakeAnswer(Link.rules.redirectStatus, {}, Shield::Redirect);
    answer.location = LocationUri(Link.rules.forwardQuery ? WithQuery(Link.longLink, Req.query) : Link.longLink);
    return answer;
}

} // namespace KurzoShare::Web

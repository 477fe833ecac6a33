// A short link's answer once its target is found: the redirect with the
// link's status (and the visit's query, when the link forwards it), or the
// page its rules call for. A link without rules takes the first branch
// only, with nothing more to allocate than the Location. A link with a visit
// limit redirects only once the store has taken one of its visits.

#include "request/Html.h"
#include "request/LocationUri.h"
#include "request/Texts.h"
#include "request/ShareRequest.h"
#include "web/links/LinkJson.h"
#include "web/redirect/LinkPages.h"
#include "web/reply/WebPage.h"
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

bool WebService::RedirectNow(const Request &Req, std::string_view Key, const LinkTarget &Link, Answer &Out)
{
    const LinkRules &rules = Link.rules;
    if (rules.expiresAt || rules.maxVisits) {
        // The visits not yet written count only against a limit.
        const long long visits = rules.maxVisits ? AddedVisits(Link.visits, visits_.Pending(Key)) : Link.visits;
        if (const auto gone = GoneReason(rules, visits, NowSeconds())) {
            Out = PageAnswer(410, GonePage(*gone));
            return true;
        }
    }
    // The form goes back to this Host, which picks the domain again.
    if (!rules.passwordHash.empty()) {
        Out = PageAnswer(200, PasswordPage(SplitLinkKey(Key).code, Req.query, {}));
        return true;
    }
    // The count above may be behind other threads and instances: only the store can tell.
    if (rules.maxVisits)
        return false;
    Out = Forward(Req, Key, Link);
    return true;
}

void WebService::Redirect(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done)
{
    Answer now;
    if (RedirectNow(Req, Key, Link, now))
        return Done(std::move(now));
    ForwardCounted(Req, std::move(Key), Link, std::move(Done));
}

Answer WebService::Forward(const Request &Req, std::string_view Key, const LinkTarget &Link, bool InStore)
{
    CountVisit(Req, Key, InStore);
    Answer answer = MakeAnswer(Link.rules.redirectStatus, {}, Shield::Redirect);
    answer.location = LocationUri(Link.rules.forwardQuery ? WithQuery(Link.longLink, Req.query) : Link.longLink);
    return answer;
}

// Every redirect of a limited link is taken from its limit, a crawler's and HEAD's too: each shows the target.
void WebService::ForwardCounted(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done)
{
    if (!Link.rules.maxVisits)
        return Done(Forward(Req, Key, Link));
    // Req stays until Done is called; this service maybe not (the store answers as it closes).
    store_.TakeVisit(Key, [this, owner = presence_.Take(), &Req, Key, Link, Done = std::move(Done)](TakeResult Taken) {
        Presence::Run(
            owner, [&] { Done(AfterTake(Req, Key, Link, Taken)); },
            [&] { Done(PageAnswer(503, ErrorPage(503, Texts::CannotRead))); });
    });
}

Answer WebService::AfterTake(const Request &Req, std::string_view Key, const LinkTarget &Link, const TakeResult &Taken)
{
    if (std::holds_alternative<VisitTaken>(Taken))
        return Forward(Req, Key, Link, true);
    if (std::holds_alternative<VisitsUsedUp>(Taken))
        return PageAnswer(410, GonePage(GoneReason(Link.rules, *Link.rules.maxVisits, NowSeconds()).value_or("visitLimit")));
    if (std::holds_alternative<NoSuchCode>(Taken))
        return PageAnswer(404, ErrorPage(404, Texts::NoSuchLink));
    const auto &error = std::get<StoreError>(Taken);
    LogStore(error);
    return PageAnswer(503, ErrorPage(503, Texts::CannotRead));
}

} // namespace KurzoShare::Web

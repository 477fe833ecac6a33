// A short link's answer once its target is found: the redirect with the
// link's status (and the visit's query, when the link forwards it), or the
// page its rules call for. A link without rules takes the first branch
// only, with nothing more to allocate than the Location. A link with a visit
// limit redirects only once the store has taken one of its visits.

#include "web/redirect/RedirectRoutes.h"

#include "request/Html.h"
#include "request/LocationUri.h"
#include "request/Texts.h"
#include "request/ShareRequest.h"
#include "web/links/LinkJson.h"
#include "web/redirect/LinkPages.h"
#include "web/reply/WebPage.h"
#include "web/links/Domains.h"
#include "web/qr/QrCode.h"
#include "web/routes/WebConfig.h"
#include "web/visits/VisitCounter.h"
#include "web/visits/VisitIntake.h"
#include "web/visits/OrphanVisits.h"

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


RedirectRoutes::RedirectRoutes(const WebParts &Parts)
    : parts_(Parts),
      unknownCodePage_(ErrorPage(404, Texts::NoSuchLink)),
      unlocks_(Parts.config.unlocks),
      unlockLinks_(Parts.config.unlocksPerLink),
      router_(Parts.intake.Facts(), Parts.guard, Parts.store.Describe())
{
}

void RedirectRoutes::AddTo(RouteTable &Table)
{
    Route unlock = After<&RedirectRoutes::Unlock>(*this, Methods::Any);
    unlock.postBody = 1024;  // "password=" and at most 256 bytes, each maybe as %XX
    Table.AddPrefix(std::string(UnlockPrefix), unlock);
    // A code's path, matched after every exact one.
    Table.AddCode("", NowOrAfter<&RedirectRoutes::Cached, &RedirectRoutes::Look>(*this));
}

bool RedirectRoutes::Cached(const Request &Req, Answer &Out)
{
    // The Host picks the domain, whose link of the code this is: a look-up of its key.
    const LinkKey key(parts_.domains->StoredOfHost(Req.header("Host")), Req.path.substr(1));
    auto cached = parts_.store.FindCached(key.view());
    if (!cached)
        return false;
    if (const auto *link = FoundLink(*cached))
        return RedirectNow(Req, key.view(), *link, Out);
    Out = Unfound(Req, key.view(), *cached);
    return true;
}

void RedirectRoutes::Look(const Request &Req, AnswerDone Done)
{
    // Req stays until Done is called; this group maybe not (the store answers its last look-ups as it closes).
    LinkName name = parts_.domains->NameOfHost(Req, Req.path.substr(1));
    std::string key = name.key();
    parts_.store.FindTarget(std::move(name), [this, owner = parts_.presence.Take(), &Req, key, Done = std::move(Done)](FindResult Found) {
        Presence::Run(
            owner,
            [&] {
                if (const auto *link = FoundLink(Found))
                    return Redirect(Req, key, *link, std::move(Done));
                Done(Unfound(Req, key, Found));
            },
            [&] { Done(ErrorAnswer(503, Texts::CannotRead)); });
    });
}

const LinkTarget *RedirectRoutes::FoundLink(const FindResult &Found)
{
    const auto *link = std::get_if<std::optional<LinkTarget>>(&Found);
    return link && *link ? &**link : nullptr;
}

Answer RedirectRoutes::Unfound(const Request &Req, std::string_view Key, const FindResult &Found)
{
    if (const auto *error = std::get_if<StoreError>(&Found)) {
        parts_.LogStore(*error);
        // Not a passing failure: a stored link no redirect may send.
        return error->unavailable ? ErrorAnswer(503, Texts::CannotRead) : ErrorAnswer(500, StatusTitle(500));
    }
    const std::string_view domain = SplitLinkKey(Key).domain;
    parts_.intake.Count(Req, LinkKey(domain, OrphanCode(OrphanKind::UnknownCode)).view());
    if (parts_.domains->AnySpecial(SpecialKind::UnknownCode))
        if (const std::string &target = parts_.domains->Special(domain, SpecialKind::UnknownCode); !target.empty())
            return SpecialRedirectAnswer(target);
    return MakeAnswer(404, unknownCodePage_);
}

Answer RedirectRoutes::Gone(std::string_view Key, std::string_view Reason) const
{
    if (parts_.domains->AnySpecial(SpecialKind::Gone))
        if (const std::string &target = parts_.domains->Special(SplitLinkKey(Key).domain, SpecialKind::Gone); !target.empty())
            return SpecialRedirectAnswer(target);
    return PageAnswer(410, GonePage(Reason));
}

bool RedirectRoutes::RedirectNow(const Request &Req, std::string_view Key, const LinkTarget &Link, Answer &Out)
{
    const LinkRules &rules = Link.rules;
    if (rules.expiresAt || rules.maxVisits) {
        // The visits not yet written count only against a limit.
        const long long visits = rules.maxVisits ? AddedVisits(Link.visits, parts_.visits.Pending(Key)) : Link.visits;
        if (const auto gone = GoneReason(rules, visits, NowSeconds())) {
            Out = Gone(Key, *gone);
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

void RedirectRoutes::Redirect(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done)
{
    Answer now;
    if (RedirectNow(Req, Key, Link, now))
        return Done(std::move(now));
    ForwardCounted(Req, std::move(Key), Link, std::move(Done));
}

Answer RedirectRoutes::Forward(const Request &Req, std::string_view Key, const LinkTarget &Link, bool InStore)
{
    const std::string *target = &Link.longLink;
    int status = Link.rules.redirectStatus;
    RoutedVisit routed;
    if (const auto &routes = Link.rules.routing.routes) {
        routed = router_.Route(Req, Key, *routes);
        if (routed.choice.target)
            target = routed.choice.target;
        if (routed.choice.status)
            status = routed.choice.status;
    }
    parts_.intake.Count(Req, Key, InStore, routed.route);
    Answer answer = MakeAnswer(status, {}, Shield::Redirect);
    if (!Link.rules.forwardQuery)
        answer.location = LocationUri(*target);
    else if (HasScanMarker(Req.query))
        answer.location = LocationUri(WithQuery(*target, WithoutScanMarker(Req.query)));
    else
        answer.location = LocationUri(WithQuery(*target, Req.query));
    return answer;
}

// Every redirect of a limited link is taken from its limit, a crawler's and HEAD's too: each shows the target.
void RedirectRoutes::ForwardCounted(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done)
{
    if (!Link.rules.maxVisits)
        return Done(Forward(Req, Key, Link));
    // Req stays until Done is called; the web face maybe not (the store answers as it closes).
    parts_.store.TakeVisit(LinkName::OfKey(Key), [this, owner = parts_.presence.Take(), &Req, Key, Link, Done = std::move(Done)](TakeResult Taken) {
        Presence::Run(
            owner, [&] { Done(AfterTake(Req, Key, Link, Taken)); },
            [&] { Done(PageError(503, Texts::CannotRead)); });
    });
}

Answer RedirectRoutes::AfterTake(const Request &Req, std::string_view Key, const LinkTarget &Link, const TakeResult &Taken)
{
    if (std::holds_alternative<VisitTaken>(Taken))
        return Forward(Req, Key, Link, true);
    if (std::holds_alternative<VisitsUsedUp>(Taken))
        return Gone(Key, GoneReason(Link.rules, *Link.rules.maxVisits, NowSeconds()).value_or("visitLimit"));
    if (std::holds_alternative<NoSuchCode>(Taken))
        return PageError(404, Texts::NoSuchLink);
    const auto &error = std::get<StoreError>(Taken);
    parts_.LogStore(error);
    return PageError(503, Texts::CannotRead);
}

} // namespace KurzoShare::Web

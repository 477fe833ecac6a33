#include "web/pages/HomeRoutes.h"

#include "request/Trim.h"
#include "request/Html.h"
#include "request/Texts.h"
#include "web/guard/RequestGuard.h"
#include "web/guard/RateLimiter.h"
#include "web/links/Alias.h"
#include "web/links/Domains.h"
#include "web/links/TitleAfter.h"
#include "web/own/LinksPage.h"
#include "web/pages/HomePage.h"
#include "web/qr/QrCode.h"
#include "web/reply/SiteFiles.h"
#include "web/reply/WebPage.h"
#include "web/routes/WebConfig.h"
#include "web/visits/OrphanVisits.h"
#include "web/visits/VisitIntake.h"
#include "web/secrets/AccountSecrets.h"

#include <memory>

namespace KurzoShare::Web {
namespace {

bool NotUpdate(std::string_view Query)
{
    return !IsUpdateQuery(Query);
}

} // namespace

void HomeRoutes::AddTo(RouteTable &Table)
{
    // With accounts the page shows who is signed in, which the store's threads tell.
    Route home = parts_.config.viewers ? After<&HomeRoutes::HomeOfViewer>(*this, Methods::ReadPage)
                                       : Now<&HomeRoutes::Home>(*this, Methods::ReadPage);
    home.when = NotUpdate;
    Table.Add("/", home);
    // GET for the callers of old; the page's form sends POST, so that no link is ever in a URL.
    Route newLink = After<&HomeRoutes::NewLink>(*this, Methods::Any);
    newLink.postBody = MaxFormBodyBytes;
    Table.Add(std::string(NewLinkPath), newLink);
    Table.Add(std::string(CopyScriptPath), Now<&HomeRoutes::CopyScript>(*this, Methods::ReadPage));
    Table.Add("/favicon.svg", Now<&HomeRoutes::Favicon>(*this, Methods::ReadPage));
    Table.Add("/favicon.ico", Now<&HomeRoutes::Favicon>(*this, Methods::ReadPage));
    Table.Add("/robots.txt", Now<&HomeRoutes::Robots>(*this, Methods::ReadPage));
}

Answer HomeRoutes::Favicon(const Request &)
{
    return FaviconAnswer();
}

Answer HomeRoutes::Robots(const Request &)
{
    return RobotsAnswer();
}

HomeForm HomeRoutes::EmptyForm(std::string_view Domain) const
{
    HomeForm form;
    if (parts_.domains->size() > 1) {
        form.domain = std::string(Domain);
        form.domains = parts_.domains->names();
    }
    return form;
}

std::optional<Answer> HomeRoutes::Bare(const Request &Req)
{
    const std::string_view stored = parts_.domains->StoredOfHost(Req.header("Host"));
    parts_.intake.Count(Req, LinkKey(stored, OrphanCode(OrphanKind::Bare)).view());
    if (parts_.domains->AnySpecial(SpecialKind::Bare))
        if (const std::string &target = parts_.domains->Special(stored, SpecialKind::Bare); !target.empty())
            return SpecialRedirectAnswer(target);
    return std::nullopt;
}

Answer HomeRoutes::Home(const Request &Req)
{
    if (auto elsewhere = Bare(Req))
        return std::move(*elsewhere);
    return PageAnswer(200, HomePage(EmptyForm(parts_.domains->OfHost(Req.header("Host"))), nullptr, {}));
}

Answer HomeRoutes::CopyScript(const Request &)
{
    return CopyScriptAnswer();
}

void HomeRoutes::HomeOfViewer(const Request &Req, AnswerDone Done)
{
    if (auto elsewhere = Bare(Req))
        return Done(std::move(*elsewhere));
    HomeForm form = EmptyForm(parts_.domains->OfHost(Req.header("Host")));
    parts_.config.viewers->Look(Req, [Done = std::move(Done), form = std::move(form),
                                anonymous = parts_.config.anonymousLinks](ViewerSeen Seen) mutable {
        if (Seen.unavailable)
            return Done(PageError(503, Texts::CannotRead));
        const std::optional<Viewer> &Who = Seen.viewer;
        if (!Who || Who->csrf.empty()) {
            if (!anonymous)
                return Done(PageAnswer(200, SignInFirstPage()));
            form.offerSignIn = true;
            return Done(PageAnswer(200, HomePage(form, nullptr, {})));
        }
        form.csrf = Who->csrf;
        form.signedInAs = Who->name;
        form.admin = Who->admin;
        Done(PageAnswer(200, HomePage(form, nullptr, {})));
    });
}

void HomeRoutes::NewLink(const Request &Req, AnswerDone Done)
{
    if (!parts_.config.viewers)
        return MakeLink(Req, std::nullopt, std::move(Done));
    // Req lives until Done is called, wherever the viewer is answered.
    parts_.config.viewers->Look(Req, [this, owner = parts_.presence.Take(), &Req, Done = std::move(Done)](ViewerSeen Seen) mutable {
        if (Seen.unavailable)
            return Done(PageError(503, Texts::CannotSave));
        std::optional<Viewer> &Who = Seen.viewer;
        // A key is for the API; a GET carries no form token, so it makes no link in anyone's name.
        if (Who && (Who->csrf.empty() || Req.method != "POST"))
            Who.reset();
        Presence::Run(
            owner, [&] { MakeLink(Req, Who, std::move(Done)); }, [&] { Done(PageError(503, Texts::CannotSave)); });
    });
}

void HomeRoutes::MakeLink(const Request &Req, const std::optional<Viewer> &Who, AnswerDone Done)
{
    const bool post = Req.method == "POST";
    // A GET here makes a link; a HEAD, which checkers and prefetchers send freely, must not.
    if (!post && Req.method != "GET") {
        Answer refused = PageError(405, Texts::MakesLinksMethods);
        refused.headers.emplace_back("Allow", "GET, POST");
        return Done(std::move(refused));
    }
    auto pairs = ParseQuery(post ? Req.body : Req.query);
    if (!pairs)
        return Done(PageAnswer(400, HomePage({}, nullptr, Texts::BadQuery)));
    HomeForm form = EmptyForm(parts_.domains->OfHost(Req.header("Host")));
    form.url = std::string(Trim(QueryField(*pairs, "url"), Blanks));
    form.alias = std::string(Trim(QueryField(*pairs, "alias"), Blanks));
    if (Who) {
        form.csrf = Who->csrf;
        form.signedInAs = Who->name;
        form.admin = Who->admin;
    }
    std::string domain; // as stored: "" for the default
    if (parts_.domains->size() > 1) {
        if (const std::string chosen = QueryField(*pairs, "domain"); !chosen.empty())
            form.domain = chosen;
        auto stored = parts_.domains->StoredOf(form.domain);
        if (!stored) {
            form.domain = parts_.domains->Default();
            return Done(PageAnswer(422, HomePage(form, nullptr, Texts::UnknownDomain)));
        }
        domain = std::move(*stored);
    }
    // "www.example.com" is meant as a web address: the scheme is added, and shown with the result.
    form.url = AssumeHttps(form.url);
    const auto refuse = [&](int Status, std::string_view Reason) {
        Done(PageAnswer(Status, HomePage(form, nullptr, Reason)));
    };
    // Another site's page must not make links in this one's name.
    if (parts_.guard.CrossSite(Req))
        return refuse(403, Texts::CrossSite);
    if (!Who && !parts_.config.anonymousLinks)
        return Done(PageAnswer(403, SignInFirstPage()));
    if (Who && !SameSecret(QueryField(*pairs, "csrf"), Who->csrf))
        return refuse(403, "这个表单已过期，请刷新页面后再提交。");
    // libcurl refuses a literal space, which people do paste; a browser sends it as %20.
    std::string longLink = EscapeSpaces(form.url);
    if (auto refusal = CheckLongLink(longLink, parts_.config.rules))
        return refuse(refusal->status, refusal->reason);
    std::optional<std::string> alias;
    if (!form.alias.empty()) {
        if (auto refusal = CheckAlias(form.alias))
            return refuse(refusal->status, refusal->reason);
        alias = form.alias;
    }
    if (auto wait = parts_.newLinks.Take(Who, parts_.ClientOf(Req))) {
        Answer reply = PageAnswer(429, HomePage(form, nullptr, Texts::TooManyNewLinks(*wait)));
        reply.headers.emplace_back("Retry-After", std::to_string(*wait));
        return Done(std::move(reply));
    }
    StoreLink(std::move(form), std::move(longLink), std::move(alias), std::move(domain), Who, std::move(Done));
}

void HomeRoutes::StoreLink(HomeForm Form, std::string LongLink, std::optional<std::string> Alias, std::string Domain,
                           const std::optional<Viewer> &Who, AnswerDone Done)
{
    // The store may answer after the web face is gone (its stop calls every
    // queued Done), so the answer holds copies of what it needs.
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    // A chosen code that is there already is taken, whether or not its target matches: telling
    // the two apart would let anyone test guesses of another's target. An admin may see it.
    const bool aliasTakenIfThere = Alias && !(Who && Who->admin);
    auto answer = [form = Form, longLink = LongLink, shared, aliasTakenIfThere, base = parts_.domains->BaseOf(Domain),
                   log = parts_.log, domain = Domain, owned = Who.has_value()](ShortenResult Result) {
        AnswerDone &done = *shared;
        const auto *made = std::get_if<Shortened>(&Result);
        if (std::holds_alternative<AliasTaken>(Result) || (made && aliasTakenIfThere && !made->created))
            return done(PageAnswer(409, HomePage(form, nullptr, Texts::AliasInUse)));
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            LogStore(log, *error);
            return done(PageAnswer(503, HomePage(form, nullptr, Texts::CannotSave)));
        }
        HomeResult result{made->code, base + "/" + made->code, longLink, {}, {}};
        result.qrSvg = QrSvgOf(ScanAddress(result.shortUrl));
        if (owned)
            result.pageHref = LinkPageHref(made->code, domain);
        HomeForm next;
        next.csrf = form.csrf;
        next.signedInAs = form.signedInAs;
        next.admin = form.admin;
        next.domain = form.domain;
        next.domains = form.domains;
        done(PageAnswer(200, HomePage(next, &result, {})));
    };
    // A signed-in account's link is its own, with a code of its own; so is a link on another domain.
    LinkStore::ShortenDone made = TitleAfter(parts_.titles, LongLink, Domain, std::move(answer));
    if (Domain.empty() && !Who)
        return parts_.store.Shorten(LongLink, Alias, std::move(made));
    KurzoShare::NewLink link;
    link.longLink = LongLink;
    link.alias = std::move(Alias);
    link.domain = std::move(Domain);
    if (Who)
        link.owner = Who->account;
    parts_.store.Create(std::move(link), std::move(made));
}

} // namespace KurzoShare::Web

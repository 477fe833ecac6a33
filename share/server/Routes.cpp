#include "server/Routes.h"

#include "request/Html.h"
#include "request/LocationUri.h"
#include "request/Printable.h"
#include "request/Texts.h"
#include "web/WebService.h"

#include <kurzo/Defaults.h>

#include <memory>

namespace KurzoShare {

ServiceRoutes::ServiceRoutes(RouteContext Context)
    : context_(std::move(Context)), unknownCodePage_(ErrorPage(404, Texts::NoSuchLink))
{
}

void ServiceRoutes::AddTo(RouteTable &Table)
{
    Table.Add("/healthz", Now<&ServiceRoutes::Health>(*this));
    Table.Add("/fun", Now<&ServiceRoutes::Fun>(*this));
    Route update = Now<&ServiceRoutes::Update>(*this);
    update.when = IsUpdateQuery;
    Table.Add("/", update);
    Table.Add("/index.php", After<&ServiceRoutes::Share>(*this));
    // Short links are most of the traffic: a code's path, matched after every exact one.
    Table.AddCode("", NowOrAfter<&ServiceRoutes::RedirectNow, &ServiceRoutes::RedirectLater>(*this));
}

Answer ServiceRoutes::Health(const Request &)
{
    // "ok" as before; otherwise why, on its own line after "store failed", for a person or a monitor.
    const auto problem = context_.store.HealthProblem();
    if (!problem)
        return TextAnswer(200, "ok");
    return TextAnswer(503, "store failed\n" + Printable(*problem));
}

Answer ServiceRoutes::Fun(const Request &)
{
    return MakeAnswer(200, FunPage());
}

Answer ServiceRoutes::Update(const Request &Req)
{
    auto pairs = ParseQuery(Req.query);
    if (!pairs)
        return ErrorAnswer(400, Texts::BadQuery);
    std::string qq;
    for (const auto &[key, value] : *pairs)
        if (key == "qq")
            qq = value;
    return MakeAnswer(200, UpdatePage(qq, Kurzo::Defaults::ProductCode, context_.latestVersion));
}

bool ServiceRoutes::RedirectNow(const Request &Req, Answer &Out)
{
    // The Host picks the domain, whose link of the code this is: a look-up of its key.
    const LinkKey key(context_.web.LinkDomains().StoredOfHost(Req.header("Host")), Req.path.substr(1));
    auto cached = context_.store.FindCached(key.view());
    if (!cached)
        return false;
    if (const auto *link = FoundLink(*cached))
        return context_.web.RedirectNow(Req, key.view(), *link, Out);
    Out = Unfound(*cached);
    return true;
}

void ServiceRoutes::RedirectLater(const Request &Req, AnswerDone Done)
{
    // Req stays until Done is called; this object maybe not (the store answers its last look-ups as it closes).
    // The key is made here, while the web face is sure to be there.
    std::string key(LinkKey(context_.web.LinkDomains().StoredOfHost(Req.header("Host")), Req.path.substr(1)).view());
    context_.store.FindTarget(key, [this, owner = presence_.Take(), &Req, key, Done = std::move(Done)](FindResult Found) {
        Presence::Run(
            owner,
            [&] {
                if (const auto *link = FoundLink(Found))
                    return context_.web.Redirect(Req, key, *link, std::move(Done));
                Done(Unfound(Found));
            },
            [&] { Done(ErrorAnswer(503, Texts::CannotRead)); });
    });
}

const LinkTarget *ServiceRoutes::FoundLink(const FindResult &Found)
{
    const auto *link = std::get_if<std::optional<LinkTarget>>(&Found);
    return link && *link ? &**link : nullptr;
}

Answer ServiceRoutes::Unfound(const FindResult &Found)
{
    if (const auto *error = std::get_if<StoreError>(&Found)) {
        context_.log.Line("store: " + Printable(error->message));
        // Not a passing failure: a stored link no redirect may send.
        return error->unavailable ? ErrorAnswer(503, Texts::CannotRead) : ErrorAnswer(500, StatusTitle(500));
    }
    return MakeAnswer(404, unknownCodePage_);
}

void ServiceRoutes::Share(const Request &Req, AnswerDone Done)
{
    // A share request stores a link; a HEAD (a checker, a prefetch) must not.
    if (Req.method == "HEAD") {
        Answer refused = ErrorAnswer(405, Texts::ShareRequestMethods);
        refused.headers.emplace_back("Allow", "GET");
        return Done(std::move(refused));
    }
    if (auto refused = context_.web.Guard().Share(Req))
        return Done(std::move(*refused));
    auto parsed = ParseShareRequest(Req.query, context_.rules);
    if (const auto *refusal = std::get_if<Refusal>(&parsed))
        return Done(ErrorAnswer(refusal->status, refusal->reason));
    std::string longLink = std::move(std::get<ShareRequest>(parsed).longLink);
    // Answered from the store's writer; the request log outlives the store.
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    context_.store.Shorten(longLink, std::nullopt,
                           [done, longLink, base = context_.web.ShortUrl(""), &log = context_.log](ShortenResult Stored) {
        if (const auto *made = std::get_if<Shortened>(&Stored)) {
            // The QR code is an image of this service's own, which the page's policy lets in.
            return (*done)(MakeAnswer(200, SharePage(base + made->code, longLink, "/" + made->code + ".svg"),
                                      Shield::SharePage));
        }
        if (const auto *error = std::get_if<StoreError>(&Stored))
            log.Line("store: " + Printable(error->message));
        (*done)(ErrorAnswer(503, Texts::CannotSave));
    });
}

} // namespace KurzoShare

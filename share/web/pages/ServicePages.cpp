#include "web/pages/ServicePages.h"

#include "web/links/Domains.h"
#include "request/Html.h"
#include "request/Printable.h"
#include "request/ShareRequest.h"
#include "request/Texts.h"
#include "web/guard/RequestGuard.h"
#include "web/routes/WebConfig.h"

#include <kurzo/Defaults.h>

#include <memory>

namespace KurzoShare::Web {

void ServicePages::AddTo(RouteTable &Table)
{
    Table.Add("/healthz", Now<&ServicePages::Health>(*this));
    Table.Add("/fun", Now<&ServicePages::Fun>(*this));
    Route update = Now<&ServicePages::Update>(*this);
    update.when = IsUpdateQuery;
    Table.Add("/", update);
    Table.Add("/index.php", After<&ServicePages::Share>(*this));
}

Answer ServicePages::Health(const Request &)
{
    // "ok" as before; otherwise why, on its own line after "store failed", for a person or a monitor.
    const auto problem = parts_.store.HealthProblem();
    if (!problem)
        return TextAnswer(200, "ok");
    return TextAnswer(503, "store failed\n" + Printable(*problem));
}

Answer ServicePages::Fun(const Request &)
{
    return MakeAnswer(200, FunPage());
}

Answer ServicePages::Update(const Request &Req)
{
    auto pairs = ParseQuery(Req.query);
    if (!pairs)
        return ErrorAnswer(400, Texts::BadQuery);
    std::string qq;
    for (const auto &[key, value] : *pairs)
        if (key == "qq")
            qq = value;
    return MakeAnswer(200, UpdatePage(qq, Kurzo::Defaults::ProductCode, parts_.config.latestVersion));
}

void ServicePages::Share(const Request &Req, AnswerDone Done)
{
    // A share request stores a link; a HEAD (a checker, a prefetch) must not.
    if (Req.method == "HEAD") {
        Answer refused = ErrorAnswer(405, Texts::ShareRequestMethods);
        refused.headers.emplace_back("Allow", "GET");
        return Done(std::move(refused));
    }
    if (auto refused = parts_.guard.Share(Req))
        return Done(std::move(*refused));
    auto parsed = ParseShareRequest(Req.query, parts_.config.rules);
    if (const auto *refusal = std::get_if<Refusal>(&parsed))
        return Done(ErrorAnswer(refusal->status, refusal->reason));
    std::string longLink = std::move(std::get<ShareRequest>(parsed).longLink);
    // Answered from the store's writer, maybe after the web face is gone: copies only.
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    parts_.store.Shorten(longLink, std::nullopt,
                         [done, longLink, base = parts_.domains->ShortUrl("", ""), log = parts_.log](ShortenResult Stored) {
        if (const auto *made = std::get_if<Shortened>(&Stored)) {
            // The QR code is an image of this service's own, which the page's policy lets in.
            return (*done)(MakeAnswer(200, SharePage(base + made->code, longLink, "/" + made->code + ".svg"),
                                      Shield::SharePage));
        }
        if (const auto *error = std::get_if<StoreError>(&Stored))
            LogStore(log, *error);
        (*done)(ErrorAnswer(503, Texts::CannotSave));
    });
}

} // namespace KurzoShare::Web

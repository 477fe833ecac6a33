/*
 * Serves "/CODE.svg" and "/CODE.png": once the guard's QR allowance is taken, the link is looked
 * up in the store on the domain the Host picks, and only an existing link gets an image, drawn
 * through the shared QR cache. The store answers asynchronously, and the answer goes through
 * Presence::Run with a token taken beforehand.
 */
#include "web/qr/QrRoutes.h"

#include "web/links/Domains.h"
#include "request/Html.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/guard/RequestGuard.h"
#include "web/qr/QrCache.h"
#include "web/qr/QrCode.h"
#include "web/links/CodePaths.h"
#include "web/reply/WebPage.h"

namespace KurzoShare::Web {

void QrRoutes::AddTo(RouteTable &Table)
{
    Table.AddCode(".svg", After<&QrRoutes::Svg>(*this, Methods::ReadPage), NotPageName);
    Table.AddCode(".png", After<&QrRoutes::Png>(*this, Methods::ReadPage), NotPageName);
}

void QrRoutes::Qr(const Request &Req, bool Png, AnswerDone Done)
{
    // Too many requests get an answer carrying the wait, before any store read.
    if (auto wait = parts_.guard.TakeQr(Req))
        return Done(TooManyAnswer(*wait, Texts::TooManyQrCodes(*wait)));
    // The link of the code on the domain the Host picks.
    LinkName name = parts_.domains->NameOfHost(Req, CodeOfPath(Req.path, Png ? ".png" : ".svg"));
    parts_.store.FindTarget(name, [this, owner = parts_.presence.Take(), name, Png, Done = std::move(Done)](FindResult Found) {
        Presence::Run(
            owner, [&] { Done(QrOf(name, Png, Found)); }, [&] { Done(PageError(503, Texts::CannotRead)); });
    });
}

Answer QrRoutes::QrOf(const LinkName &Name, bool Png, const FindResult &Found)
{
    if (const auto *error = std::get_if<StoreError>(&Found)) {
        parts_.LogStore(*error);
        return PageError(503, Texts::CannotRead);
    }
    const auto &link = std::get<std::optional<LinkTarget>>(Found);
    // A code with no link answers 404 without drawing, so unknown codes never fill the cache.
    if (!link)
        return PageError(404, Texts::NoSuchLink);
    const auto image = parts_.qrCodes.Get(Name.key(), Png ? QrKind::Png : QrKind::Svg, [&]() -> std::optional<std::string> {
        const auto matrix = EncodeQr(ScanAddress(parts_.domains->ShortUrl(Name.domain(), Name.code())));
        if (!matrix)
            return std::nullopt;
        return Png ? QrPng(*matrix) : std::optional<std::string>(QrSvg(*matrix));
    });
    // An address too long to encode, or a failure in libpng, gives 500.
    if (!image)
        return PageError(500, Texts::NoQrCode);
    Answer answer = MakeAnswer(200, std::string(**image), Shield::Image);
    answer.contentType = Png ? PngType : SvgType;
    return answer;
}

} // namespace KurzoShare::Web

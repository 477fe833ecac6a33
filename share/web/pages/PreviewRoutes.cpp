/*
 * Serves "/CODE+": it finds the viewer when accounts are configured, reads the link with its
 * visits over the last DefaultVisitDays days, and turns that read into a page. Each asynchronous
 * step takes a token from parts_.presence first and answers through Presence::Run, which runs
 * either the page's work or a 503.
 */
#include "web/pages/PreviewRoutes.h"

#include "web/links/Domains.h"
#include "request/Texts.h"
#include "web/links/LinkAccess.h"
#include "web/pages/Preview.h"
#include "web/qr/QrCache.h"
#include "web/qr/QrCode.h"
#include "web/reply/WebPage.h"
#include "web/links/CodePaths.h"
#include "web/routes/WebConfig.h"
#include "web/visits/VisitChart.h"
#include "web/visits/VisitCounter.h"

#include <chrono>

namespace KurzoShare::Web {

void PreviewRoutes::AddTo(RouteTable &Table)
{
    Table.AddCode("+", After<&PreviewRoutes::Preview>(*this, Methods::ReadPage), NotPageName);
}

void PreviewRoutes::Preview(const Request &Req, AnswerDone Done)
{
    // Without viewers configured, every visitor is treated as no one signed in.
    if (!parts_.config.viewers)
        return PreviewFor(Req, std::nullopt, std::move(Done));
    // The signed-in owner sees what a stranger may not. Req lives until Done is called.
    parts_.config.viewers->Look(Req, [this, owner = parts_.presence.Take(), &Req, Done = std::move(Done)](ViewerSeen Seen) mutable {
        // A viewer lookup that cannot be done answers 503 rather than falling back to the
        // stranger's view.
        if (Seen.unavailable)
            return Done(PageError(503, Texts::CannotRead));
        Presence::Run(
            owner, [&] { PreviewFor(Req, std::move(Seen.viewer), std::move(Done)); },
            [&] { Done(PageError(503, Texts::CannotRead)); });
    });
}

void PreviewRoutes::PreviewFor(const Request &Req, std::optional<Viewer> Who, AnswerDone Done)
{
    const long long today = DayOf(std::chrono::system_clock::now());
    // The range counts today: with DefaultVisitDays of 7 and today as day 100, it runs from day 94
    // to day 100.
    const VisitRange range{today - DefaultVisitDays + 1, today};
    // The link of the code on the domain the Host picks.
    parts_.store.ReadLinkVisits(parts_.domains->NameOfHost(Req, CodeOfPath(Req.path, "+")), range.from,
                          range.to, [this, owner = parts_.presence.Take(), range, Who = std::move(Who),
                                     Done = std::move(Done)](LinkVisitsResult Read) {
        Presence::Run(
            owner, [&] { Done(PreviewOf(Read, range, Who)); }, [&] { Done(PageError(503, Texts::CannotRead)); });
    });
}

Answer PreviewRoutes::PreviewOf(const LinkVisitsResult &Read, const VisitRange &Range, const std::optional<Viewer> &Who)
{
    if (const auto *error = std::get_if<StoreError>(&Read)) {
        parts_.LogStore(*error);
        return PageError(503, Texts::CannotRead);
    }
    const auto &found = std::get<std::optional<LinkVisits>>(Read);
    if (!found)
        return PageError(404, Texts::NoSuchLink);
    const LinkInfo &info = found->link;
    const std::string key = LinkKeyOf(info.domain, info.code);
    const LinkView view = ViewOf(Who, GuardFactsOf(info));
    PreviewLink link{info.code, parts_.domains->ShortUrl(info.domain, info.code), view.target ? info.longLink : std::string(),
                     info.createdAt, AddedVisits(info.visits, parts_.visits.Pending(key)), view.stats, {}, {}};
    // The SVG is kept in the shared QR cache under the link's key; it encodes the short link with
    // the scan marker, and an empty drawing counts as a failure, so nothing is kept.
    const auto svg = parts_.qrCodes.Get(key, QrKind::Svg, [&]() -> std::optional<std::string> {
        auto drawn = QrSvgOf(ScanAddress(link.shortUrl));
        return drawn.empty() ? std::nullopt : std::optional<std::string>(std::move(drawn));
    });
    link.qrSvg = svg ? **svg : std::string();
    // The page still shows the link when the statistics cannot be read.
    if (!view.stats)
        link.stats = std::string("<p class=\"note\" id=\"stats-private\">") + std::string(Texts::StatsPrivatePage) + "</p>\n";
    else if (const auto *summary = std::get_if<VisitSummary>(&found->summary))
        link.stats = VisitSection(*summary, Range.from, Range.to);
    else
        parts_.LogStore(std::get<StoreError>(found->summary));
    return PageAnswer(200, PreviewPage(link));
}

} // namespace KurzoShare::Web

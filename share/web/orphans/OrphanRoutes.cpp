/*
 * Serves the admin-only orphan-visit counts as JSON and as an HTML page. Both handlers parse the
 * day range first, check that the caller is an admin, and then call Read. Read asks the store once
 * for every domain's bare and unknown-code codes and hands the result to ApiAnswer or PageOf. The
 * store answers on its own thread, so Read's callback holds only copies and the shared Domains.
 */
#include "web/orphans/OrphanRoutes.h"

#include "request/Html.h"
#include "request/Texts.h"
#include "web/links/Domains.h"
#include "web/reply/ApiError.h"
#include "web/reply/WebPage.h"
#include "web/routes/WebConfig.h"
#include "web/visits/OrphanVisits.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace KurzoShare::Web {
namespace {

using json = nlohmann::json;

constexpr std::string_view BadRange = "from 和 to 应是 YYYY-MM-DD 形式的日期，from 不晚于 to，最多 3660 天。";

// Sums the visits of the (day, visits) pairs; an empty list gives 0.
long long Total(const std::vector<std::pair<long long, long long>> &Days)
{
    long long total = 0;
    for (const auto &day : Days)
        total += day.second;
    return total;
}

json DaysJson(const std::vector<std::pair<long long, long long>> &Days)
{
    json days = json::array();
    for (const auto &[day, visits] : Days)
        days.push_back({{"day", DayText(day)}, {"visits", visits}});
    // Days without visits are not listed, so "total" is the sum of exactly the listed days.
    return json{{"total", Total(Days)}, {"days", std::move(days)}};
}

Answer ApiAnswer(const VisitRange &Range, const std::vector<OrphanDays> &Domains)
{
    json domains = json::array();
    for (const auto &domain : Domains)
        domains.push_back({{"domain", domain.domain},
                           {std::string(OrphanName(OrphanKind::Bare)), DaysJson(domain.bare)},
                           {std::string(OrphanName(OrphanKind::UnknownCode)), DaysJson(domain.unknownCode)}});
    Answer answer = MakeAnswer(200, json{{"from", DayText(Range.from)}, {"to", DayText(Range.to)},
                                         {"domains", std::move(domains)}}.dump() + "\n", Shield::Json);
    answer.contentType = JsonType;
    return answer;
}

// Builds one row per day and per kind for every domain, labelled by which of the two lists it came
// from. The result is empty when no domain has any visit.
std::string DayRows(const std::vector<OrphanDays> &Domains)
{
    std::string rows;
    for (const auto &domain : Domains)
        for (const auto *days : {&domain.bare, &domain.unknownCode})
            for (const auto &[day, visits] : *days)
                rows += "<tr><td>" + DayText(day) + "</td><td>" + EscapeHtml(domain.domain) + "</td><td>" +
                        (days == &domain.bare ? "裸地址" : "未知短码") + "</td><td class=\"num\">" +
                        std::to_string(visits) + "</td></tr>\n";
    return rows;
}

Answer PageOf(const VisitRange &Range, const std::vector<OrphanDays> &Domains)
{
    std::string body = "<h1>无主访问</h1>\n<p>访问了域名的裸地址或不存在的短码的访问，从 " + DayText(Range.from) + " 到 " +
                       DayText(Range.to) + "（UTC），不含爬虫。</p>\n"
                       "<form method=\"get\"><label>从 <input type=\"date\" name=\"from\" value=\"" + DayText(Range.from) +
                       "\"></label> <label>到 <input type=\"date\" name=\"to\" value=\"" + DayText(Range.to) +
                       "\"></label> <button>查看</button></form>\n"
                       "<table>\n<thead><tr><th>域名</th><th>裸地址</th><th>未知短码</th></tr></thead>\n<tbody>\n";
    for (const auto &domain : Domains)
        body += "<tr><td>" + EscapeHtml(domain.domain) + "</td><td class=\"num\">" + std::to_string(Total(domain.bare)) +
                "</td><td class=\"num\">" + std::to_string(Total(domain.unknownCode)) + "</td></tr>\n";
    body += "</tbody>\n</table>\n";
    // The daily table is left out when no day has visits, while the summary table above lists
    // every domain, even at 0.
    if (const std::string rows = DayRows(Domains); !rows.empty())
        body += "<h2>每日</h2>\n<table>\n<thead><tr><th>日期</th><th>域名</th><th>去向</th><th>访问</th></tr></thead>\n<tbody>\n" +
                rows + "</tbody>\n</table>\n";
    return PageAnswer(200, Layout("无主访问", body, false));
}

} // namespace

OrphanRoutes::OrphanRoutes(const WebParts &Parts)
    : parts_(Parts), asker_(Parts.config.apiToken, Parts.config.viewers, Parts.presence)
{
}

void OrphanRoutes::AddTo(RouteTable &Table)
{
    Table.Add(std::string(OrphanVisitsPath), After<&OrphanRoutes::Api>(*this));
    Table.Add(std::string(OrphanPagePath), After<&OrphanRoutes::Page>(*this));
}

void OrphanRoutes::Api(const Request &Req, AnswerDone Done)
{
    // The range is checked before the caller is, so a malformed range gets 400 even without
    // credentials. DayOf(now) is handed over as today's day.
    const auto range = VisitRangeOf(Req.query, DayOf(std::chrono::system_clock::now()));
    if (!range)
        return Done(JsonError(400, BadRange, "invalid_range"));
    // AsAdmin decides who may ask; only an admin's request reaches Read, with the checked range
    // copied into the lambda.
    asker_.AsAdmin(Req, std::move(Done), [this, range = *range](AnswerDone Done) { Read(range, &ApiAnswer, std::move(Done)); });
}

void OrphanRoutes::Page(const Request &Req, AnswerDone Done)
{
    const auto range = VisitRangeOf(Req.query, DayOf(std::chrono::system_clock::now()));
    if (!range)
        return Done(PageError(400, BadRange));
    // Without a viewer store no one can be signed in, so the page answers 404.
    if (!parts_.config.viewers)
        return Done(PageError(404, StatusTitle(404)));
    // The presence owner is taken before the asynchronous Look and carried into its callback; the
    // second function handed to Presence::Run answers 503.
    parts_.config.viewers->Look(Req, [this, owner = parts_.presence.Take(), range = *range,
                                      Done = std::move(Done)](ViewerSeen Seen) mutable {
        if (Seen.unavailable)
            return Done(PageError(503, Texts::CannotRead));
        // A viewer with no CSRF token is treated as not signed in and is redirected to the login
        // page.
        if (!Seen.viewer || Seen.viewer->csrf.empty())
            return Done(SeeOther("/login?next=" + std::string("%2Fadmin%2Forphan-visits")));
        if (!Seen.viewer->admin)
            return Done(PageError(403, "只有管理员可以查看无主访问。"));
        Presence::Run(
            owner, [&] { Read(range, &PageOf, std::move(Done)); }, [&] { Done(PageError(503, Texts::CannotRead)); });
    });
}

void OrphanRoutes::Read(const VisitRange &Range, Make Reply, AnswerDone Done)
{
    std::vector<LinkName> names;
    std::vector<OrphanDays> domains;
    // names and domains are built in step. Each domain adds its shown name to domains, and one
    // LinkName per orphan kind under its stored name, or under its shown name when StoredOf has
    // none.
    for (const auto &name : parts_.domains->names()) {
        const std::string stored = parts_.domains->StoredOf(name).value_or(name);
        domains.push_back(OrphanDays{name, {}, {}});
        for (const OrphanKind kind : OrphanKinds)
            names.emplace_back(stored, OrphanCode(kind));
    }
    // Answered on the store's read thread, maybe after the web face is gone: copies only.
    parts_.store.VisitDaysOf(std::move(names), Range.from, Range.to,
                             [Done = std::move(Done), Reply = std::move(Reply), Range, domains = std::move(domains),
                              stored = parts_.domains, log = parts_.log](StoreResult<VisitDaysByCode> Read) mutable {
        if (const auto *error = std::get_if<StoreError>(&Read)) {
            LogStore(log, *error);
            return Done(ErrorAnswer(503, Texts::CannotRead));
        }
        // Past the error case the variant holds VisitDaysByCode.
        auto &byKey = std::get<VisitDaysByCode>(Read);
        for (auto &domain : domains) {
            const std::string on = stored->StoredOf(domain.domain).value_or(domain.domain);
            for (const OrphanKind kind : OrphanKinds) {
                // The stored name is looked up again from the shared Domains to rebuild each key.
                // A kind with no entry leaves that list empty.
                const auto found = byKey.find(LinkName(on, OrphanCode(kind)).key());
                if (found != byKey.end())
                    (kind == OrphanKind::Bare ? domain.bare : domain.unknownCode) = std::move(found->second);
            }
        }
        // Reply gets the domains in the order names() gave them.
        Done(Reply(Range, domains));
    });
}

} // namespace KurzoShare::Web

// The visits of a link: counting a redirect's visit, and
// GET /api/v1/links/CODE/visits?from=YYYY-MM-DD&to=YYYY-MM-DD.

#include "web/WebService.h"

#include "request/ShortCode.h"
#include "web/reply/ApiError.h"
#include "request/Texts.h"
#include "web/visits/VisitDays.h"

#include <nlohmann/json.hpp>

namespace KurzoShare::Web {
namespace {

using json = nlohmann::json;

Answer Reply(int Status, const json &Body)
{
    Answer answer = MakeAnswer(Status, Body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", Shield::Json);
    answer.contentType = JsonType;
    return answer;
}

Answer Refuse(int Status, std::string_view Reason)
{
    return Reply(Status, json{{"error", Reason}});
}

json TopJson(const VisitSummary::Top &Top)
{
    json out = json::array();
    for (const auto &[value, visits] : Top)
        out.push_back({{"value", value}, {"visits", visits}});
    return out;
}

Answer VisitsReply(const std::string &Code, const VisitRange &Range, const VisitSummary &Summary)
{
    json days = json::array();
    auto next = Summary.days.begin();
    for (long long day = Range.from; day <= Range.to; ++day) {
        long long visits = 0;
        if (next != Summary.days.end() && next->first == day)
            visits = (next++)->second;
        days.push_back({{"day", DayText(day)}, {"visits", visits}});
    }
    return Reply(200, json{{"code", Code},
                           {"from", DayText(Range.from)},
                           {"to", DayText(Range.to)},
                           {"total", Summary.total},
                           {"days", std::move(days)},
                           {"referrers", TopJson(Summary.referrers)},
                           {"countries", TopJson(Summary.countries)},
                           {"browsers", TopJson(Summary.browsers)},
                           {"systems", TopJson(Summary.systems)},
                           {"devices", TopJson(Summary.devices)}});
}

} // namespace

void WebService::CountVisit(const Request &Req, std::string_view Code, bool InStore)
{
    if (!config_.countVisits)
        return;
    // Bounded, so that what waits unclassed in the counter's batch stays small;
    // the class and the host are in the first part of each.
    static constexpr std::size_t AgentBytes = 1024, RefererBytes = 2048;
    // The address is only needed for its country.
    const std::string client = config_.geoip ? ClientOf(Req) : std::string();
    const VisitSeen seen{Req.method, Req.header("User-Agent").substr(0, AgentBytes),
                         Req.header("Referer").substr(0, RefererBytes), client, std::chrono::system_clock::now()};
    std::optional<VisitFacts> facts;
    if (!facts_.IfKnown(seen, facts)) {
        // Classing a new user-agent runs the crawler list: the counter's thread does that.
        visits_.AddUnclassed(Code, seen, InStore);
        return;
    }
    if (facts)
        visits_.Add(Code, &*facts, InStore);
}

std::optional<VisitRange> VisitRangeOf(std::string_view Query, long long Today)
{
    auto pairs = ParseQuery(Query);
    if (!pairs)
        return std::nullopt;
    VisitRange range{Today - DefaultVisitDays + 1, Today};
    bool fromGiven = false;
    for (const auto &[key, value] : *pairs) {
        if (key != "from" && key != "to")
            continue;
        const auto day = ParseDay(value);
        if (!day)
            return std::nullopt;
        (key == "from" ? range.from : range.to) = *day;
        fromGiven = fromGiven || key == "from";
    }
    if (!fromGiven)
        range.from = range.to - DefaultVisitDays + 1;
    if (range.from > range.to || range.to - range.from >= MaxVisitDays)
        return std::nullopt;
    return range;
}

void WebService::ApiVisits(const Request &Req, AnswerDone Done)
{
    std::string_view code = Req.path.substr(LinksPath.size() + 1);
    code.remove_suffix(VisitsSuffix.size());
    if (!IsLinkCode(code))
        return Done(Refuse(404, Texts::NoSuchLink));
    if (Req.method != "GET" && Req.method != "HEAD") {
        Answer answer = Refuse(405, "只能用 GET 读取访问统计。");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return Done(std::move(answer));
    }
    const auto range = VisitRangeOf(Req.query, DayOf(std::chrono::system_clock::now()));
    if (!range)
        return Done(Refuse(400, "from 和 to 应是 YYYY-MM-DD 形式的日期，from 不晚于 to，最多 3660 天。"));
    auto key = KeyOfQuery(Req.query, code);
    if (!key)
        return Done(JsonError(422, "这个服务没有这个域名。", "unknown_domain"));
    ApiViewer(Req, std::move(Done), [this, key = std::move(*key), range = *range](std::optional<Viewer> Who,
                                                                                 AnswerDone Done) mutable {
        VisitsFor(std::move(Who), std::move(key), range, std::move(Done));
    });
}

void WebService::VisitsFor(std::optional<Viewer> Who, std::string Key, const VisitRange &Range, AnswerDone Done)
{
    // Answered on the store's read thread, maybe after this service is gone: nothing of it is used there.
    store_.ReadLinkVisits(std::move(Key), Range.from, Range.to,
                          [Done = std::move(Done), Who = std::move(Who), range = Range, log = log_](LinkVisitsResult Read) {
        const auto failed = [&](const StoreError &Error) {
            if (log)
                log("store: " + Error.message);
            Done(Refuse(503, Texts::CannotRead));
        };
        if (const auto *error = std::get_if<StoreError>(&Read))
            return failed(*error);
        const auto &found = std::get<std::optional<LinkVisits>>(Read);
        if (!found)
            return Done(Refuse(404, Texts::NoSuchLink));
        if (!MayDo(Who, GuardFactsOf(found->link), LinkAction::ReadStats))
            return Done(JsonError(403, Texts::StatsPrivate, "stats_private"));
        if (const auto *error = std::get_if<StoreError>(&found->summary))
            return failed(*error);
        Done(VisitsReply(found->link.code, range, std::get<VisitSummary>(found->summary)));
    });
}

} // namespace KurzoShare::Web

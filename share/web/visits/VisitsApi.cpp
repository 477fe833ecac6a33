/*
 * Answers the visit statistics of one link as JSON. The path gives the code, and the query gives
 * the range of days and the domain. The asker checks whether the caller may read the statistics,
 * and the store then reads the link and its summary, answering on its own thread. The reply lists
 * every day of the range, with 0 for days without visits, and the top values of each fact.
 */
#include "web/visits/VisitsApi.h"

#include "web/links/Domains.h"
#include "web/links/LinkAccess.h"
#include "web/routes/ApiPaths.h"
#include "web/routes/WebConfig.h"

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
    // The dump has no indent and keeps non-ASCII text as UTF-8, so the Chinese messages are sent
    // unescaped. Invalid UTF-8 is replaced rather than making dump throw.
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
        // Summary.days is walked in step with the range, so it must come in rising day order
        // within the range. Range 5..7 with {6: 3} gives visits 0, 3, 0.
        if (next != Summary.days.end() && next->first == day)
            visits = (next++)->second;
        days.push_back({{"day", DayText(day)}, {"visits", visits}});
    }
    return Reply(200, json{{"code", Code},
                           {"from", DayText(Range.from)},
                           {"to", DayText(Range.to)},
                           {"total", Summary.total},
                           {"scans", Summary.Scans()},
                           {"days", std::move(days)},
                           {"referrers", TopJson(Summary.referrers)},
                           {"countries", TopJson(Summary.countries)},
                           {"browsers", TopJson(Summary.browsers)},
                           {"systems", TopJson(Summary.systems)},
                           {"devices", TopJson(Summary.devices)},
                           {"rules", TopJson(Summary.routes)}});
}

} // namespace

VisitsApi::VisitsApi(const WebParts &Parts) : parts_(Parts), asker_(Parts.config.apiToken, Parts.config.viewers, Parts.presence, Parts.domains) {}



void VisitsApi::Visits(const Request &Req, AnswerDone Done)
{
    // Req.path must be LinksPath, a slash, the code and VisitsSuffix; the code is what lies
    // between them.
    std::string_view code = Req.path.substr(LinksPath.size() + 1);
    code.remove_suffix(VisitsSuffix.size());
    // A malformed code gets the same 404 as a missing link, before the method is looked at.
    if (!IsLinkCode(code))
        return Done(Refuse(404, Texts::NoSuchLink));
    // HEAD is allowed beside GET. The 405 answer names both in Allow.
    if (Req.method != "GET" && Req.method != "HEAD") {
        Answer answer = Refuse(405, "只能用 GET 读取访问统计。");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return Done(std::move(answer));
    }
    // Today is the current UTC day, as DayOf counts it, so the default range ends on it.
    const auto range = VisitRangeOf(Req.query, DayOf(std::chrono::system_clock::now()));
    if (!range)
        return Done(Refuse(400, "from 和 to 应是 YYYY-MM-DD 形式的日期，from 不晚于 to，最多 3660 天。"));
    auto name = parts_.domains->NameOfQuery(Req.query, code);
    // nullopt means that this service serves no such domain; the check runs before any store read.
    if (!name)
        return Done(JsonError(422, "这个服务没有这个域名。", "unknown_domain"));
    // The name and range are captured by value because the continuation runs after this call has
    // returned.
    asker_.Look(Req, std::move(Done), LinkAction::ReadStats, [this, name = std::move(*name), range = *range](std::optional<Viewer> Who,
                                                                                   AnswerDone Done) mutable {
        Read(std::move(Who), std::move(name), range, std::move(Done));
    });
}

void VisitsApi::Read(std::optional<Viewer> Who, LinkName Name, const VisitRange &Range, AnswerDone Done)
{
    // Answered on the store's read thread, maybe after the web face is gone: copies only.
    parts_.store.ReadLinkVisits(std::move(Name), Range.from, Range.to,
                          [Done = std::move(Done), Who = std::move(Who), range = Range, log = parts_.log](LinkVisitsResult Read) {
        // Any store error is logged and answered 503, whether it hit the lookup or the summary.
        const auto failed = [&](const StoreError &Error) {
            LogStore(log, Error);
            Done(Refuse(503, Texts::CannotRead));
        };
        if (const auto *error = std::get_if<StoreError>(&Read))
            return failed(*error);
        const auto &found = std::get<std::optional<LinkVisits>>(Read);
        // An absent link gets the same 404 as a malformed code.
        if (!found)
            return Done(Refuse(404, Texts::NoSuchLink));
        // Permission is decided here, against the link as it was read: a link that exists but may
        // not be read gives 403, while an absent one gives 404.
        if (!MayDo(Who, GuardFactsOf(found->link), LinkAction::ReadStats))
            return Done(JsonError(403, Texts::StatsPrivate, "stats_private"));
        // The summary can fail on its own after the link was found, and that failure is reported
        // as a store error too.
        if (const auto *error = std::get_if<StoreError>(&found->summary))
            return failed(*error);
        Done(VisitsReply(found->link.code, range, std::get<VisitSummary>(found->summary)));
    });
}

} // namespace KurzoShare::Web

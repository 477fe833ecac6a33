// GET /api/v1/links?q=&tag=&domain=&limit=&cursor=: one page of links, newest first,
// as {"links": [...], "nextCursor": TEXT or null}. The store reads a page at
// a time, so a page costs the same however many links there are.

#include "web/api/LinksApi.h"

#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/links/LinkJson.h"
#include "request/Texts.h"
#include "web/links/Domains.h"
#include "web/routes/WebConfig.h"

#include <charconv>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

constexpr std::size_t DefaultListLimit = 50;
constexpr std::size_t MaxQueryText = 256;

std::variant<ListQuery, Refusal> ListQueryOf(std::string_view RawQuery, const Domains &Names)
{
    auto pairs = ParseQuery(RawQuery);
    if (!pairs)
        return Refusal{400, std::string(Texts::BadQuery), "bad_query"};
    ListQuery query;
    query.limit = DefaultListLimit;
    for (auto &[key, value] : *pairs) {
        if (value.size() > MaxQueryText)
            return Refusal{400, "参数 " + key + " 太长。", "bad_query"};
        if (key == "q") {
            query.q = std::move(value);
        } else if (key == "tag") {
            query.tag = std::move(value);
        } else if (key == "domain") {
            query.domain = Names.StoredOf(value);
            if (!query.domain)
                return Refusal{400, "这个服务没有这个域名。", "unknown_domain"};
        } else if (key == "cursor") {
            query.cursor = std::move(value);
        } else if (key == "limit") {
            std::size_t limit = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
            if (error != std::errc() || end != value.data() + value.size() || limit < 1 || limit > MaxListLimit)
                return Refusal{400, "limit 须是 1 到 " + std::to_string(MaxListLimit) + " 之间的整数。", "invalid_limit"};
            query.limit = limit;
        } else {
            return Refusal{400, "不认识的参数：" + key + "。", "unknown_parameter"};
        }
    }
    return query;
}

} // namespace

void LinksApi::List(const Request &Req, AnswerDone Done)
{
    auto parsed = ListQueryOf(Req.query, *parts_.domains);
    if (const auto *refusal = std::get_if<Refusal>(&parsed))
        return Done(JsonError(400, refusal->reason, refusal->code));
    // Without accounts the list is open, as it always was; with them a key is needed, and a
    // user's key lists that user's links only.
    if (!parts_.config.viewers)
        return ListFrom(std::move(std::get<ListQuery>(parsed)), std::move(Done));
    asker_.Look(Req, std::move(Done), LinkAction::ReadTarget, [this, query = std::move(std::get<ListQuery>(parsed))](
                       std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (auto refusal = asker_.WriteRefusal(Who))
            return Done(std::move(*refusal));
        if (!Who->admin)
            query.owner = Who->account;
        if (Who->domain) {
            if (query.domain && *query.domain != *Who->domain)
                return Done(ApiAsker::OutsideDomain());
            query.domain = *Who->domain;
        }
        ListFrom(std::move(query), std::move(Done));
    });
}

void LinksApi::ListFrom(ListQuery Query, AnswerDone Done)
{
    parts_.store.List(std::move(Query),
                [Done = std::move(Done), names = parts_.domains, log = parts_.log](StoreResult<ListPage> Page) {
        if (const auto *error = std::get_if<StoreError>(&Page)) {
            LogStore(log, *error);
            // A cursor the store cannot read is the client's fault, not the store's.
            if (!error->unavailable && error->message.find("cursor") != std::string::npos)
                return Done(JsonError(400, "cursor 无效。", "invalid_cursor"));
            return Done(JsonError(503, Texts::CannotRead, "store_unavailable"));
        }
        const ListPage &page = std::get<ListPage>(Page);
        const long long now = NowSeconds();
        json links = json::array();
        // Committed counts: this answer may come after the service's own counter is gone.
        for (const LinkRecord &record : page.records)
            links.push_back(LinkRecordJson(record, *names, record.visits, now));
        Done(JsonReply(200, json{{"links", std::move(links)},
                                 {"nextCursor", page.nextCursor.empty() ? json(nullptr) : json(page.nextCursor)}}));
    });
}

} // namespace KurzoShare::Web

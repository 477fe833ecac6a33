// POST /api/v1/links/bulk: one request deletes, tags or untags many links,
// named by their codes or by a filter of the list, and answers what became of
// each. The body is checked whole before anything is changed.

#include "web/api/LinksApi.h"

#include "request/Texts.h"
#include "request/TimeText.h"
#include "request/Trim.h"
#include "web/links/Domains.h"
#include "web/links/LinkBulk.h"
#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/routes/WebConfig.h"
#include "web/visits/VisitCounter.h"

#include <algorithm>
#include <memory>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

// The checked bulk body. Exactly one of names or filter is filled, and tags stays empty for
// delete.
struct BulkAsk {
    BulkAction action = BulkAction::Delete;
    std::vector<LinkName> names;             // with codes
    std::optional<ListQuery> filter;         // or with a filter
    std::vector<std::string> tags;
};

// Code is a literal: a refusal holds it as a view.
Refusal Bad(std::string Reason, std::string_view Code = "invalid_bulk")
{
    return Refusal{422, std::move(Reason), Code};
}

// Fills Query from a JSON object one key at a time. Only q, tag, owner, domain and state are
// known, and each value must be text, except owner, which may also be an integer. The first bad
// key ends the read with a 422 refusal.
std::optional<Refusal> ReadFilter(const json &Filter, const Domains &Names, ListQuery &Query)
{
    if (!Filter.is_object())
        return Bad("filter 须是对象。");
    for (const auto &[key, value] : Filter.items()) {
        if (!value.is_string() && !(key == "owner" && value.is_number_integer()))
            return Bad("filter 的 " + key + " 须是文字。");
        if (key == "q") {
            Query.q = value.get<std::string>();
        } else if (key == "tag") {
            Query.tag = value.get<std::string>();
        } else if (key == "owner") {
            Query.owner = value.get<long long>();
        } else if (key == "domain") {
            // The domain given by name is mapped to its stored form. A name this service does not
            // serve is refused as "unknown_domain".
            Query.domain = Names.StoredOf(value.get<std::string>());
            if (!Query.domain)
                return Bad("这个服务没有这个域名。", "unknown_domain");
        } else if (key == "state") {
            const std::string state = value.get<std::string>();
            using S = ListQuery::State;
            // Names are matched exactly against this table by a linear search. For example, "gone"
            // gives S::Gone, while "Gone" matches nothing and is refused.
            const std::pair<std::string_view, S> states[] = {{"any", S::Any}, {"password", S::Password},
                {"expiring", S::Expiring}, {"limited", S::Limited}, {"gone", S::Gone}};
            const auto *found = std::find_if(std::begin(states), std::end(states), [&](const auto &P) { return P.first == state; });
            if (found == std::end(states))
                return Bad("state 须是 any、password、expiring、limited 或 gone。");
            Query.state = found->second;
        } else {
            return Bad("filter 里不认识的字段：" + key + "。");
        }
    }
    // No refusal means every key in the filter was accepted.
    return std::nullopt;
}

std::variant<BulkAsk, Refusal> ReadBulk(std::string_view Body, const Domains &Names)
{
    // Parsing without exceptions turns malformed JSON into a value that is not an object, so it is
    // answered 400 "invalid_json" below.
    const json body = json::parse(Body, nullptr, false);
    if (!body.is_object())
        return Refusal{400, "请求内容须是 JSON 对象。", "invalid_json"};
    BulkAsk ask;
    const auto action = body.find("action");
    std::optional<BulkAction> named;
    // The assignment inside the condition both tests and keeps the action's name. A missing,
    // non-text or unknown action is refused.
    if (action == body.end() || !action->is_string() || !(named = BulkActionNamed(action->get<std::string>())))
        return Bad("action 须是 delete、tag 或 untag。");
    ask.action = *named;
    const auto codes = body.find("codes");
    const auto filter = body.find("filter");
    // True when both keys are present or both are missing. For example,
    // {"codes":[...],"filter":{}} and a body with neither are refused alike.
    if ((codes == body.end()) == (filter == body.end()))
        return Bad("须给出 codes 或 filter，二者只取其一。");
    if (codes != body.end()) {
        // The array must hold from 1 to MaxBulkLinks entries before any entry is looked at.
        if (!codes->is_array() || codes->empty() || codes->size() > MaxBulkLinks)
            return Bad("codes 须是 1 到 " + std::to_string(MaxBulkLinks) + " 个短码的数组。");
        for (const json &code : *codes) {
            // A non-text entry gives no name, and the refusal then shows its JSON dump, so 42
            // appears as "42".
            auto name = code.is_string() ? BulkNameOf(code.get<std::string>(), Names) : std::nullopt;
            if (!name)
                return Bad("codes 里有无效的短码：" + (code.is_string() ? code.get<std::string>() : code.dump()) + "。", "invalid_code");
            // Duplicate names are dropped and the first occurrence is kept. The linear search
            // stays short because the list is capped at MaxBulkLinks.
            if (std::find(ask.names.begin(), ask.names.end(), *name) == ask.names.end())
                ask.names.push_back(std::move(*name));
        }
    } else {
        ask.filter.emplace();
        if (auto refusal = ReadFilter(*filter, Names, *ask.filter))
            return *refusal;
    }
    const auto tags = body.find("tags");
    // Tag and untag need a tags array of text. Each entry is trimmed of Blanks before
    // BulkTagsRefusal judges the list as a whole.
    if (ask.action != BulkAction::Delete) {
        if (tags == body.end() || !tags->is_array())
            return Bad("tag 和 untag 须给出 tags 数组。");
        for (const json &tag : *tags) {
            if (!tag.is_string())
                return Bad("tags 里须是文字。");
            ask.tags.emplace_back(Trim(tag.get<std::string>(), Blanks));
        }
        if (auto refusal = BulkTagsRefusal(ask.tags))
            return Bad(std::move(*refusal), "invalid_tags");
    } else if (tags != body.end()) {
        return Bad("delete 不接受 tags。");
    }
    return ask;
}

} // namespace

// The body is fully checked before the viewer is looked up, so a malformed request is refused
// without asking who sent it.
void LinksApi::Bulk(const Request &Req, AnswerDone Done)
{
    if (Req.method != "POST")
        return Done(JsonMethodNotAllowed("POST"));
    auto parsed = ReadBulk(Req.body, *parts_.domains);
    if (const auto *refusal = std::get_if<Refusal>(&parsed))
        return Done(JsonError(*refusal));
    asker_.Look(Req, std::move(Done), [this, ask = std::move(std::get<BulkAsk>(parsed))](std::optional<Viewer> Who,
                                                                                          AnswerDone Done) mutable {
        if (auto refusal = asker_.WriteRefusal(Who))
            return Done(std::move(*refusal));
        // Named codes go straight to the work. A filter is first turned into names by listing from
        // the store.
        if (!ask.filter)
            return RunBulkOf(std::move(ask.action), std::move(ask.names), std::move(ask.tags), *Who, false, std::move(Done));
        // Out of ask first: the work below takes ask along, and argument order is not fixed.
        ListQuery query = std::move(*ask.filter);
        ask.filter.reset();
        // A non-admin's filter is held to their own links, whatever owner the filter named.
        if (!Who->admin)
            query.owner = Who->account;
        // At most MaxBulkLinks links are taken from one listing. A next cursor in the page sets
        // "more" in the answer, so the client can send the request again for the rest.
        query.limit = MaxBulkLinks;
        query.now = NowSeconds();
        // The presence token lets the later callback test whether this group still exists.
        // Presence::Run runs the work only if it does, and otherwise answers 503.
        parts_.store.List(std::move(query), [this, owner = parts_.presence.Take(), ask = std::move(ask), Who = *Who,
                                             Done = std::move(Done)](StoreResult<ListPage> Page) mutable {
            if (const auto *error = std::get_if<StoreError>(&Page)) {
                LogStore(parts_.log, *error);
                return Done(JsonError(503, Texts::CannotRead, "store_unavailable"));
            }
            const ListPage &page = std::get<ListPage>(Page);
            std::vector<LinkName> names;
            for (const LinkRecord &record : page.records)
                names.emplace_back(record.domain, record.code);
            Presence::Run(
                owner, [&] { RunBulkOf(ask.action, std::move(names), std::move(ask.tags), Who, !page.nextCursor.empty(), std::move(Done)); },
                [&] { Done(JsonError(503, Texts::CannotSave, "store_unavailable")); });
        });
    });
}

// Packs the names, tags and viewer into a BulkJob and hands it to RunBulk. The job's forget hook
// clears pending visits for each key the work touches.
void LinksApi::RunBulkOf(BulkAction Action, std::vector<LinkName> Names, std::vector<std::string> Tags, const Viewer &Who,
                         bool More, AnswerDone Done)
{
    BulkJob job;
    job.action = Action;
    job.names = std::move(Names);
    job.tags = std::move(Tags);
    job.who = Who;
    job.log = parts_.log;
    // The counter is the web face's; the work may end after it is gone.
    job.forget = [visits = &parts_.visits, owner = parts_.presence.Take()](const std::string &Key) {
        // Once the group is gone, forgetting does nothing, rather than touching a counter that no
        // longer exists.
        Presence::Run(owner, [&] { visits->Forget(Key); }, [] {});
    };
    // The callback holds only Done, a copy of the domain names, the action and the more flag, and
    // no pointer to this group.
    RunBulk(parts_.store, std::move(job), [Done = std::move(Done), names = parts_.domains, Action, More](std::vector<BulkResult> Results) {
        json results = json::array();
        long long changed = 0;
        for (const BulkResult &result : Results) {
            // Only Deleted, Tagged and Untagged results count as changed. For example, three
            // results where two are Deleted and one is any other outcome give "changed": 2.
            const bool done = result.outcome == BulkOutcome::Deleted || result.outcome == BulkOutcome::Tagged ||
                              result.outcome == BulkOutcome::Untagged;
            changed += done ? 1 : 0;
            // Each result is reported with its code, its domain's public name and its outcome's
            // name.
            results.push_back(json{{"code", std::string(result.name.code())},
                                   {"domain", std::string(names->NameOf(result.name.domain()))},
                                   {"result", BulkOutcomeName(result.outcome)}});
        }
        const char *action = Action == BulkAction::Delete ? "delete" : Action == BulkAction::Tag ? "tag" : "untag";
        Done(JsonReply(200, json{{"action", action}, {"changed", changed}, {"more", More}, {"results", std::move(results)}}));
    });
}

} // namespace KurzoShare::Web

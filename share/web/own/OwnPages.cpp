// "/links" and what the viewer's own pages share: who is signed in, then a
// page of the list, then its rows' visit days, each step answered from the
// viewer source or the store's threads; none waits on a serving thread. A
// user lists only their own links, an admin everyone's.

#include "web/own/OwnPages.h"

#include "web/routes/WebParts.h"

#include "request/Html.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/own/LinksPage.h"
#include "web/own/QueryValue.h"
#include "web/visits/VisitDays.h"
#include "web/reply/WebPage.h"

#include <chrono>

namespace KurzoShare::Web {
namespace {

using Shared = std::shared_ptr<OwnPages>;
using DoneRef = std::shared_ptr<AnswerDone>;

constexpr std::size_t MaxListParam = 256;

struct ListAsk {
    std::string q, tag, after, before, deleted;
};

std::optional<ListAsk> ListAskOf(std::string_view Query)
{
    auto pairs = ParseQuery(Query);
    if (!pairs)
        return std::nullopt;
    ListAsk ask;
    for (auto &[key, value] : *pairs) {
        if (value.size() > MaxListParam)
            return std::nullopt;
        std::string *into = key == "q" ? &ask.q : key == "tag" ? &ask.tag : key == "after" ? &ask.after
                            : key == "before" ? &ask.before : key == "deleted" ? &ask.deleted : nullptr;
        if (into)
            *into = std::move(value);
    }
    return ask;
}

void ShowDays(const Shared &P, DoneRef Done, LinksView View)
{
    std::vector<LinkName> names;
    for (const LinkRow &row : View.rows)
        names.emplace_back(row.domain, row.code);
    const long long from = View.fromDay, to = View.toDay;
    P->store->VisitDaysOf(std::move(names), from, to, [P, Done, View = std::move(View)](StoreResult<VisitDaysByCode> Days) mutable {
        if (auto *days = std::get_if<VisitDaysByCode>(&Days)) {
            for (LinkRow &row : View.rows)
                if (auto found = days->find(LinkKeyOf(row.domain, row.code)); found != days->end())
                    row.days = std::move(found->second);
        } else {
            // The list is still worth showing without its lines.
            LogStore(P->log, std::get<StoreError>(Days));
            View.daysMissing = true;
        }
        (*Done)(PageAnswer(200, LinksPage(View)));
    });
}

void ListFor(const Shared &P, DoneRef Done, const ListAsk &Ask, const Viewer &Who)
{
    ListQuery query;
    if (!Who.admin)
        query.owner = Who.account;
    query.q = Ask.q;
    query.tag = Ask.tag;
    query.limit = LinksPageSize;
    query.backward = !Ask.before.empty();
    query.cursor = query.backward ? Ask.before : Ask.after;
    LinksView view;
    view.viewer = Who.name;
    view.admin = Who.admin;
    view.q = Ask.q;
    view.tag = Ask.tag;
    view.toDay = DayOf(std::chrono::system_clock::now());
    view.fromDay = view.toDay - SparklineDays + 1;
    if (IsLinkCode(Ask.deleted))
        view.notice = "已删除短网址 " + Ask.deleted + "。";
    P->store->List(std::move(query), [P, Done, view = std::move(view)](StoreResult<ListPage> Page) mutable {
        if (const auto *error = std::get_if<StoreError>(&Page)) {
            LogStore(P->log, *error);
            // A cursor the store cannot read came with the address, not from the store.
            if (!error->unavailable && error->message.find("cursor") != std::string::npos)
                return (*Done)(PageError(400, "翻页的位置无效，请从第一页开始。"));
            return (*Done)(PageError(503, Texts::CannotRead));
        }
        ListPage &page = std::get<ListPage>(Page);
        for (LinkRecord &record : page.records)
            view.rows.push_back(LinkRow{record.code, P->domains->ShortUrl(record.domain, record.code),
                                        std::move(record.longLink), record.domain, record.visits,
                                        std::move(record.tags), {}});
        view.nextCursor = std::move(page.nextCursor);
        view.previousCursor = std::move(page.previousCursor);
        ShowDays(P, Done, std::move(view));
    });
}

} // namespace

void WithViewer(const std::shared_ptr<OwnPages> &P, const Request &Req, std::shared_ptr<AnswerDone> Done,
                std::function<void(Viewer)> Then)
{
    std::string back(Req.path);
    if (Req.method != "POST" && !Req.query.empty())
        back += "?" + std::string(Req.query);
    auto toLogin = [back = std::move(back)] { return SeeOther("/login?next=" + EncodeQueryValue(back)); };
    if (!P->viewers)
        return (*Done)(toLogin());
    P->viewers->Look(Req, [Done, Then = std::move(Then), toLogin](ViewerSeen Seen) {
        if (Seen.unavailable)
            return (*Done)(PageError(503, Texts::CannotRead));
        if (!Seen.viewer)
            return (*Done)(toLogin());
        Then(std::move(*Seen.viewer));
    });
}

void AnswerLinks(std::shared_ptr<OwnPages> Pages, const Request &Req, AnswerDone Done)
{
    if (Req.method != "GET" && Req.method != "HEAD") {
        Answer refused = PageError(405, Texts::PageReadsOnly);
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return Done(std::move(refused));
    }
    auto ask = ListAskOf(Req.query);
    if (!ask)
        return Done(PageError(400, Texts::BadQuery));
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    WithViewer(Pages, Req, done, [Pages, done, ask = std::move(*ask)](Viewer Who) { ListFor(Pages, done, ask, Who); });
}

} // namespace KurzoShare::Web

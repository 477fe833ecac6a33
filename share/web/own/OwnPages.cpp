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

#include "request/TimeText.h"
#include "web/links/LinkBulk.h"

#include <charconv>
#include <chrono>

namespace KurzoShare::Web {
namespace {

using Shared = std::shared_ptr<OwnPages>;
using DoneRef = std::shared_ptr<AnswerDone>;

// A query with any value longer than this is refused as a whole, including values under keys that
// are otherwise ignored.
constexpr std::size_t MaxListParam = 256;

// The fields that shape the store query are kept apart from the three that only report the last
// bulk work (deleted, done, count).
struct ListAsk {
    LinksAsk list;
    std::string deleted, done, count;
};

// Gives nullopt when the query does not parse, when a value is too long, or when page is not a
// whole number from 1 to 1,000,000. A repeated key keeps its last value: "q=a&q=b" gives q "b".
std::optional<ListAsk> ListAskOf(std::string_view Query)
{
    auto pairs = ParseQuery(Query);
    if (!pairs)
        return std::nullopt;
    ListAsk ask;
    LinksAsk &list = ask.list;
    for (auto &[key, value] : *pairs) {
        if (value.size() > MaxListParam)
            return std::nullopt;
        if (key == "page") {
            long long page = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), page);
            // The whole value must be read. "3x" stops at 'x' and is refused; from_chars takes no
            // leading '+'; "-2" parses but fails page < 1; an empty page fails to parse.
            if (error != std::errc() || end != value.data() + value.size() || page < 1 || page > 1'000'000)
                return std::nullopt;
            list.page = page;
            continue;
        }
        // Maps each known key to the string it fills; nullptr drops unknown keys silently.
        std::string *into = key == "q" ? &list.q : key == "tag" ? &list.tag : key == "after" ? &list.after
                            : key == "before" ? &list.before : key == "state" ? &list.state : key == "owner" ? &list.owner
                            : key == "sort" ? &list.sort : key == "deleted" ? &ask.deleted : key == "done" ? &ask.done
                            : key == "count" ? &ask.count : nullptr;
        if (into)
            *into = std::move(value);
    }
    return ask;
}

// Empty means no state filter. An unknown name gives nullopt, which ListFor turns into a 400.
std::optional<ListQuery::State> StateOf(std::string_view Name)
{
    using S = ListQuery::State;
    if (Name.empty())
        return S::Any;
    if (Name == "password")
        return S::Password;
    if (Name == "expiring")
        return S::Expiring;
    if (Name == "limited")
        return S::Limited;
    if (Name == "gone")
        return S::Gone;
    return std::nullopt;
}

// What the last bulk work did, from the address it went on to.
std::string NoticeOf(const ListAsk &Ask)
{
    // A valid deleted code wins over done/count.
    if (IsLinkCode(Ask.deleted))
        return "已删除短网址 " + Ask.deleted + "。";
    // count must be 1 to 5 digits and is shown as written: "12" passes, "007" shows its zeros,
    // "123456" or "-1" gives no notice.
    if (Ask.count.empty() || Ask.count.size() > 5 || Ask.count.find_first_not_of("0123456789") != std::string::npos)
        return {};
    if (Ask.done == "delete")
        return "已删除 " + Ask.count + " 个短网址。";
    if (Ask.done == "tag")
        return "已给 " + Ask.count + " 个短网址加上标签。";
    if (Ask.done == "untag")
        return "已从 " + Ask.count + " 个短网址去掉标签。";
    return {};
}

// A second store call asks for each row's visit days between fromDay and toDay. A row with no
// entry in the answer keeps its default days. A failed call still answers 200, with daysMissing
// set.
void ShowDays(const Shared &P, DoneRef Done, LinksView View)
{
    std::vector<LinkName> names;
    for (const LinkRow &row : View.rows)
        names.emplace_back(row.domain, row.code);
    // fromDay and toDay are read before the call because View is moved into the callback in the
    // same call expression, whose argument order is unspecified.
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

// longLink and tags are moved out of Record; the other fields are copied.
LinkRow RowOf(const OwnPages &P, LinkRecord &Record, long long Now)
{
    LinkRow row;
    row.code = Record.code;
    row.shortUrl = P.domains->ShortUrl(Record.domain, Record.code);
    row.longLink = std::move(Record.longLink);
    row.domain = Record.domain;
    row.selection = BulkTextOf(LinkName(Record.domain, Record.code), *P.domains);
    row.visits = Record.visits;
    row.createdAt = Record.createdAt;
    row.owner = Record.owner;
    row.tags = std::move(Record.tags);
    row.password = !Record.rules.passwordHash.empty();
    row.expiresAt = Record.rules.expiresAt;
    row.maxVisits = Record.rules.maxVisits;
    // Gone when expiresAt is at or before Now, or visits have reached maxVisits. For example,
    // maxVisits 10 with 10 visits is gone, and expiresAt equal to Now is gone.
    row.gone = (row.expiresAt && *row.expiresAt <= Now) || (row.maxVisits && row.visits >= *row.maxVisits);
    return row;
}

// A non-admin is always limited to their own account, whatever owner the query names. An admin
// with no owner sees every owner.
void ListFor(const Shared &P, DoneRef Done, const ListAsk &Ask, const Viewer &Who)
{
    const LinksAsk &list = Ask.list;
    ListQuery query;
    if (!Who.admin)
        query.owner = Who.account;
    else if (!list.owner.empty()) {
        long long owner = 0;
        const auto [end, error] = std::from_chars(list.owner.data(), list.owner.data() + list.owner.size(), owner);
        // Any trailing characters, as in "12a", answer 400.
        if (error != std::errc() || end != list.owner.data() + list.owner.size())
            return (*Done)(PageError(400, "所有者编号须是整数。"));
        query.owner = owner;
    }
    const auto state = StateOf(list.state);
    // An empty sort orders by Newest.
    if (!state || (list.sort != "" && list.sort != "visits" && list.sort != "code"))
        return (*Done)(PageError(400, Texts::BadQuery));
    query.q = list.q;
    query.tag = list.tag;
    query.state = *state;
    // This one instant serves both the store's state filter and each row's gone flag, so the two
    // agree.
    query.now = NowSeconds();
    query.total = true;
    query.limit = LinksPageSize;
    query.order = list.sort == "visits" ? ListQuery::Order::MostVisited
                  : list.sort == "code" ? ListQuery::Order::Code : ListQuery::Order::Newest;
    // The multiplication is done as size_t after page has been checked to be at least 1. For
    // example, page 3 gives an offset of two page sizes.
    query.offset = static_cast<std::size_t>(list.page - 1) * LinksPageSize;
    query.backward = !list.before.empty();
    // When both before and after are given, before wins and the page is read backward.
    query.cursor = query.backward ? list.before : list.after;
    LinksView view;
    view.header = HeaderOf(Who);
    view.ask = list;
    view.toDay = DayOf(std::chrono::system_clock::now());
    // The window includes today. For example, with SparklineDays 30 and toDay 100, fromDay is 71,
    // and days 71 to 100 make 30 days.
    view.fromDay = view.toDay - SparklineDays + 1;
    view.notice = NoticeOf(Ask);
    const long long now = query.now;
    P->store->List(std::move(query), [P, Done, view = std::move(view), now](StoreResult<ListPage> Page) mutable {
        if (const auto *error = std::get_if<StoreError>(&Page)) {
            LogStore(P->log, *error);
            // A cursor the store cannot read came with the address, not from the store.
            if (!error->unavailable && error->message.find("cursor") != std::string::npos)
                return (*Done)(PageError(400, "翻页的位置无效，请从第一页开始。"));
            return (*Done)(PageError(503, Texts::CannotRead));
        }
        ListPage &page = std::get<ListPage>(Page);
        for (LinkRecord &record : page.records)
            view.rows.push_back(RowOf(*P, record, now));
        view.total = page.total;
        view.nextCursor = std::move(page.nextCursor);
        view.previousCursor = std::move(page.previousCursor);
        // Done is called from ShowDays's callback, not here.
        ShowDays(P, Done, std::move(view));
    });
}

} // namespace

// The path to come back to keeps its query only for non-POST requests. For example, GET
// /links?page=2 is sent to /login?next=%2Flinks%3Fpage%3D2.
void WithViewer(const std::shared_ptr<OwnPages> &P, const Request &Req, std::shared_ptr<AnswerDone> Done,
                std::function<void(Viewer)> Then)
{
    std::string back(Req.path);
    if (Req.method != "POST" && !Req.query.empty())
        back += "?" + std::string(Req.query);
    auto toLogin = [back = std::move(back)] { return SeeOther("/login?next=" + EncodeQueryValue(back)); };
    // Without a viewer source nobody can be signed in, so every request is sent to sign in.
    if (!P->viewers)
        return (*Done)(toLogin());
    // unavailable answers 503. No viewer is sent to sign in. Otherwise Then runs on the source's
    // thread.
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
    // A POST goes to AnswerBulk before the query is parsed.
    if (Req.method == "POST")
        return AnswerBulk(std::move(Pages), Req, std::move(Done));
    if (Req.method != "GET" && Req.method != "HEAD") {
        Answer refused = PageError(405, Texts::PageReadsOnly);
        refused.headers.emplace_back("Allow", "GET, HEAD, POST");
        return Done(std::move(refused));
    }
    // The query is checked before the viewer is looked up, so a bad query answers 400 without a
    // store call.
    auto ask = ListAskOf(Req.query);
    if (!ask)
        return Done(PageError(400, Texts::BadQuery));
    // Done is shared so the viewer callback and the later store callbacks can each hold it.
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    WithViewer(Pages, Req, done, [Pages, done, ask = std::move(*ask)](Viewer Who) { ListFor(Pages, done, ask, Who); });
}

} // namespace KurzoShare::Web

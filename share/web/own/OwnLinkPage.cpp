// "/links/CODE" and "/links/CODE/delete": one link of the viewer, shown,
// changed and deleted. The link is read first, so that another user's link
// is answered as no link at all, whatever is asked of it.

#include "web/links/LinkAccess.h"
#include "web/own/OwnPages.h"
#include "web/routes/WebParts.h"

#include "request/Html.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/secrets/AccountSecrets.h"
#include "web/own/LinkForm.h"
#include "web/links/LinkJson.h"
#include "web/own/LinksPage.h"
#include "web/guard/RequestGuard.h"
#include "web/visits/VisitChart.h"
#include "web/visits/VisitDays.h"
#include "web/reply/WebPage.h"
#include "web/qr/QrCode.h"
#include "web/visits/VisitDays.h"

#include <charconv>
#include <chrono>

namespace KurzoShare::Web {
namespace {

using Shared = std::shared_ptr<OwnPages>;
using DoneRef = std::shared_ptr<AnswerDone>;

// The same text for a cross-site post and for a wrong form token.
constexpr std::string_view StaleForm = "表单已过期或不是从本服务的页面发出的，请刷新页面后再试。";

struct Asked {
    // Starts empty and is set only once the domain from ?domain= is known.
    LinkName name{"", ""};
    bool remove = false; // "/delete"
    bool post = false;
    std::string body, query;
};

// The QR image is made only for links on a stored, non-default domain.
LinkEditView ViewOf(const OwnPages &P, const LinkRecord &Record, const Viewer &Who)
{
    LinkEditView view;
    view.code = Record.code;
    view.domain = Record.domain;
    view.shortUrl = P.domains->ShortUrl(Record.domain, Record.code);
    if (!Record.domain.empty())
        view.qrSvg = QrSvgOf(ScanAddress(view.shortUrl));
    view.csrf = Who.csrf;
    view.createdAt = Record.createdAt;
    view.visits = Record.visits;
    view.form = FormOf(Record);
    view.header = HeaderOf(Who);
    return view;
}

// The statistics' days: days=N (the last N days), else from= and to= as the API takes them.
std::optional<VisitRange> RangeOf(std::string_view Query, long long Today)
{
    const std::string days = QueryField(Query, "days");
    if (days.empty())
        return VisitRangeOf(Query, Today);
    long long count = 0;
    const auto [end, error] = std::from_chars(days.data(), days.data() + days.size(), count);
    if (error != std::errc() || end != days.data() + days.size() || count < 1 || count > MaxVisitDays)
        return std::nullopt;
    return VisitRange{Today - count + 1, Today};
}

// The visits of each day of the range, every day a line, for a spreadsheet.
Answer VisitsCsv(const VisitSummary &Summary, const VisitRange &Range, std::string_view Code)
{
    std::string csv = "day,visits\r\n";
    // Walks the range day by day with a cursor into Summary.days, which is expected to be in
    // ascending day order. Days that are absent are written as 0. For example, a three-day range
    // with visits on the middle day only gives 0, n, 0.
    auto at = Summary.days.begin();
    for (long long day = Range.from; day <= Range.to; ++day) {
        while (at != Summary.days.end() && at->first < day)
            ++at;
        csv += DayText(day) + "," + std::to_string(at != Summary.days.end() && at->first == day ? at->second : 0) + "\r\n";
    }
    Answer reply = MakeAnswer(200, std::move(csv), Shield::Json);
    reply.contentType = CsvType;
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"visits-" + std::string(Code) + "-" +
                                                          DayText(Range.from) + "-" + DayText(Range.to) + ".csv\"");
    return reply;
}

void Show(const Shared &P, DoneRef Done, const LinkRecord &Record, const Viewer &Who, bool Saved, std::string_view Query)
{
    const long long today = DayOf(std::chrono::system_clock::now());
    const auto range = RangeOf(Query, today);
    if (!range)
        return (*Done)(PageError(400, "日期范围无效：请用 YYYY-MM-DD，开始不晚于结束，最多 " + std::to_string(MaxVisitDays) + " 天。"));
    // With csv=1 the answer is the visits file instead of the page.
    const bool csv = QueryField(Query, "csv") == "1";
    LinkEditView view = ViewOf(*P, Record, Who);
    view.from = DayText(range->from);
    view.to = DayText(range->to);
    if (Saved)
        view.notice = "已保存。";
    // Adds visits the counter holds but has not yet written, so the shown count is current.
    P->WithService([&](PasswordWork *, VisitCounter *Visits) {
        if (Visits)
            view.visits = AddedVisits(view.visits, Visits->Pending(LinkName(Record.domain, Record.code).key()));
    });
    // The bounds are copied out first, because view is moved into the callback.
    const long long from = range->from, to = range->to;
    P->store->VisitSummaryOf(LinkName(Record.domain, Record.code), from, to,
                             [P, Done, view = std::move(view), from, to, csv](StoreResult<VisitSummary> Stats) mutable {
        // For the CSV, a read error is an error answer, unlike the page, which is still shown.
        if (csv) {
            if (const auto *summary = std::get_if<VisitSummary>(&Stats))
                return (*Done)(VisitsCsv(*summary, VisitRange{from, to}, view.code));
            LogStore(P->log, std::get<StoreError>(Stats));
            return (*Done)(PageError(503, Texts::CannotRead));
        }
        // The link is still shown when its statistics cannot be read.
        if (const auto *summary = std::get_if<VisitSummary>(&Stats))
            view.stats = VisitSection(*summary, from, to);
        else
            LogStore(P->log, std::get<StoreError>(Stats));
        (*Done)(PageAnswer(200, LinkEditPage(view)));
    });
}

void Store(const Shared &P, DoneRef Done, LinkName Name, LinkPatch Patch)
{
    P->store->Update(Name, std::move(Patch), [P, Done, Name](UpdateResult Result) {
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            LogStore(P->log, *error);
            return (*Done)(PageError(503, Texts::CannotSave));
        }
        // NoSuchCode answers as no link at all.
        if (std::holds_alternative<NoSuchCode>(Result))
            return (*Done)(PageError(404, Texts::NoSuchLink));
        // After a post, a page to get: reloading it sends nothing again.
        (*Done)(SeeOther(LinkPageHref(Name.code(), Name.domain()) + (Name.domain().empty() ? "?" : "&") + "saved=1"));
    });
}

void Edit(const Shared &P, DoneRef Done, const LinkRecord &Record, const Viewer &Who, const std::string &Body)
{
    auto post = ReadEditPost(Body);
    if (!post)
        return (*Done)(PageError(400, Texts::BadQuery));
    // Checked against the stored form, so a stored target or expiry that the rules now refuse does
    // not block the edit.
    auto checked = CheckEditPost(*post, FormOf(Record), P->rules, NowSeconds());
    if (const auto *refusal = std::get_if<Refusal>(&checked)) {
        LinkEditView view = ViewOf(*P, Record, Who);
        // The refused form is shown again with the posted values. Whether a password exists comes
        // from the record, since the post cannot tell.
        view.form = post->form;
        view.form.hasPassword = !Record.rules.passwordHash.empty();
        view.error = refusal->reason;
        return (*Done)(PageAnswer(refusal->status, LinkEditPage(view)));
    }
    LinkFields &fields = std::get<LinkFields>(checked);
    LinkPatch patch = PatchOf(fields);
    // When the fields carry no new password text, either absent or present without a value, the
    // patch is stored directly. Otherwise the password is hashed first.
    if (!fields.password || !*fields.password)
        return Store(P, Done, LinkName(Record.domain, Record.code), std::move(patch));
    bool queued = false;
    // queued stays false without a password service, and that case answers 503 below.
    P->WithService([&](PasswordWork *Passwords, VisitCounter *) {
        if (!Passwords)
            return;
        queued = true;
        Passwords->Hash(AccountWorkKey(Who.account), std::move(**fields.password),
                        [P, Done, name = LinkName(Record.domain, Record.code),
                         patch = std::move(patch)](std::optional<std::string> Hash) mutable {
            // A failed hash leaves the link as it was.
            if (!Hash)
                return (*Done)(PageError(503, "暂时无法处理密码，请稍后再试。"));
            patch.passwordHash = std::move(*Hash);
            Store(P, Done, std::move(name), std::move(patch));
        });
    });
    if (!queued)
        (*Done)(PageError(503, Texts::CannotSave));
}

void Delete(const Shared &P, DoneRef Done, const LinkName &Name)
{
    // Visits not yet written would otherwise be kept for a code that is gone.
    P->WithService([&](PasswordWork *, VisitCounter *Visits) {
        if (Visits)
            Visits->Forget(Name.key());
    });
    // A false result means there was nothing to remove, which answers 404.
    P->store->Remove(Name, [P, Done, Code = std::string(Name.code())](StoreResult<bool> Removed) {
        if (const auto *error = std::get_if<StoreError>(&Removed)) {
            LogStore(P->log, *error);
            return (*Done)(PageError(503, Texts::CannotDelete));
        }
        if (!std::get<bool>(Removed))
            return (*Done)(PageError(404, Texts::NoSuchLink));
        (*Done)(SeeOther(std::string(LinksPagePath) + "?deleted=" + Code));
    });
}

// GET or HEAD on "/delete" shows the question page, and otherwise the link page. A POST deletes on
// "/delete" and otherwise edits.
void Act(const Shared &P, DoneRef Done, const Asked &Ask, const Viewer &Who, const LinkRecord &Record)
{
    if (!Ask.post) {
        if (Ask.remove)
            return (*Done)(PageAnswer(200, DeleteAskPage(Record.code, Record.domain,
                                                          P->domains->ShortUrl(Record.domain, Record.code),
                                                          Record.longLink, Who.csrf, {}, HeaderOf(Who))));
        return Show(P, Done, Record, Who, QueryField(Ask.query, "saved") == "1", Ask.query);
    }
    if (Ask.remove)
        return Delete(P, Done, LinkName(Record.domain, Record.code));
    Edit(P, Done, Record, Who, Ask.body);
}

} // namespace

void AnswerLinkPage(std::shared_ptr<OwnPages> Pages, const Request &Req, AnswerDone Done)
{
    Asked ask;
    // What follows the prefix is the code, possibly with the delete suffix, which is cut off
    // below.
    std::string_view code = Req.path.substr(LinkPagePrefix.size());
    ask.remove = code.ends_with(DeleteSuffix);
    if (ask.remove)
        code.remove_suffix(DeleteSuffix.size());
    ask.post = Req.method == "POST";
    // Only GET, HEAD and POST are served, and Allow lists them.
    if (!ask.post && Req.method != "GET" && Req.method != "HEAD") {
        Answer refused = PageError(405, Texts::NewLinkMethods);
        refused.headers.emplace_back("Allow", "GET, HEAD, POST");
        return Done(std::move(refused));
    }
    if (!IsLinkCode(code))
        return Done(PageError(404, Texts::NoSuchLink));
    // Another site's page must not change links in the viewer's name, token or not.
    if (ask.post && IsCrossSite(Req, Pages->publicBase))
        return Done(PageError(403, StaleForm));
    // ?domain= names the link's domain when it is not the default's; a name not served here is no link.
    const std::string name = QueryField(Req.query, "domain");
    // An empty domain means the default, stored as "". A name that StoredOf does not know is
    // answered as no link.
    const auto stored = name.empty() ? std::optional<std::string>("") : Pages->domains->StoredOf(name);
    if (!stored)
        return Done(PageError(404, Texts::NoSuchLink));
    ask.name = LinkName(*stored, code);
    ask.body = Req.body;
    ask.query = Req.query;
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    WithViewer(Pages, Req, done, [Pages, done, ask = std::move(ask)](Viewer Who) {
        // The form token is checked before the store is read, so a stale form costs no read.
        if (ask.post && !SameSecret(CsrfOf(ask.body), Who.csrf))
            return (*done)(PageError(403, StaleForm));
        Pages->store->Get(ask.name, [Pages, done, ask, Who](StoreResult<std::optional<LinkRecord>> Read) {
            if (const auto *error = std::get_if<StoreError>(&Read)) {
                LogStore(Pages->log, *error);
                return (*done)(PageError(503, Texts::CannotRead));
            }
            const auto &record = std::get<std::optional<LinkRecord>>(Read);
            // The page shows and changes everything of the link: only who may change it sees it.
            const LinkAction action = ask.remove ? LinkAction::Delete : LinkAction::Edit;
            // A missing link and one the viewer may not change get the same 404.
            if (!record || !MayDo(Who, GuardFactsOf(*record), action))
                return (*done)(PageError(404, Texts::NoSuchLink));
            Act(Pages, done, ask, Who, *record);
        });
    });
}

} // namespace KurzoShare::Web

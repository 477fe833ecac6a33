// POST /unlock/CODE: the password form of a protected link. The password is
// checked on the password thread (Argon2id costs tens of milliseconds),
// queued under its link; attempts are limited per client address and wrong
// ones per link, each answered past its limit with a wait (429); a password
// is never logged (the request log has the path only).

#include "web/redirect/RedirectRoutes.h"

#include "request/Html.h"
#include "request/ShareRequest.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/links/Domains.h"
#include "web/links/LinkJson.h"
#include "web/redirect/LinkPages.h"
#include "web/reply/WebPage.h"
#include "web/routes/WebConfig.h"
#include "web/secrets/PasswordWork.h"
#include "web/visits/VisitCounter.h"

#include <memory>

namespace KurzoShare::Web {

void RedirectRoutes::Unlock(const Request &Req, AnswerDone Done)
{
    const std::string code(Req.path.substr(UnlockPrefix.size()));
    if (!IsLinkCode(code))
        return Done(PageError(404, Texts::NoSuchLink));
    if (Req.method != "POST") {
        Answer reply = PageError(405, "这个地址只接受表单提交（POST）。");
        reply.headers.emplace_back("Allow", "POST");
        return Done(std::move(reply));
    }
    // Req stays until Done is called; the web face maybe not.
    // The link of the code on the domain the Host picks, as the redirect found it.
    LinkName name = parts_.domains->NameOfHost(Req, code);
    std::string key = name.key();
    parts_.store.FindTarget(std::move(name), [this, owner = parts_.presence.Take(), &Req, key, Done = std::move(Done)](FindResult Found) {
        Presence::Run(
            owner, [&] { UnlockFound(Req, key, Found, std::move(Done)); },
            [&] { Done(PageError(503, Texts::CannotRead)); });
    });
}

void RedirectRoutes::UnlockFound(const Request &Req, const std::string &Key, const FindResult &Found, AnswerDone Done)
{
    if (std::holds_alternative<StoreError>(Found))
        return Done(PageError(503, Texts::CannotRead));
    const auto &link = std::get<std::optional<LinkTarget>>(Found);
    if (!link)
        return Done(PageError(404, Texts::NoSuchLink));
    if (const auto gone = GoneReason(link->rules, AddedVisits(link->visits, parts_.visits.Pending(Key)), NowSeconds()))
        return Done(Gone(Key, *gone));
    if (link->rules.passwordHash.empty())
        return ForwardCounted(Req, Key, *link, std::move(Done));
    const std::string code(SplitLinkKey(Key).code);
    // Per address first: an address past its own limit spends nothing of the link's.
    auto wait = unlocks_.Take(parts_.ClientOf(Req));
    if (!wait)
        wait = unlockLinks_.Take(Key);
    if (wait)
        return Done(UnlockWait(code, Req.query, *wait));
    const auto pairs = ParseQuery(Req.body);
    std::string password;
    if (pairs)
        for (const auto &[key, value] : *pairs)
            if (key == "password")
                password = value;
    // The answer is made on the password thread; the query is copied, the request is gone by then.
    // Queued under the link, so that a flood against it waits behind itself only.
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    parts_.passwords.Check(LinkWorkKey(Key), std::move(password), link->rules.passwordHash,
                     [this, owner = parts_.presence.Take(), shared, Key, code, query = std::string(Req.query),
                      target = *link](PasswordCheck Checked) {
        Presence::Run(
            owner, [&] { AfterCheck(Checked, shared, Key, code, query, target); },
            [&] { (*shared)(PageAnswer(503, PasswordPage(code, query, "暂时无法核对密码，请稍后再试。"))); });
    });
}

void RedirectRoutes::AfterCheck(PasswordCheck Checked, const std::shared_ptr<AnswerDone> &Done, const std::string &Key,
                                const std::string &Code, const std::string &Query, const LinkTarget &Target)
{
    // Only wrong passwords count against the link: many people may share a right one.
    if (Checked != PasswordCheck::Mismatch)
        unlockLinks_.Give(Key);
    if (Checked == PasswordCheck::Busy)
        return (*Done)(UnlockWait(Code, Query, PasswordWork::BusyWait));
    if (Checked == PasswordCheck::Stopped)
        return (*Done)(PageAnswer(503, PasswordPage(Code, Query, "暂时无法核对密码，请稍后再试。")));
    if (Checked == PasswordCheck::Mismatch)
        return (*Done)(PageAnswer(403, PasswordPage(Code, Query, "密码不正确。")));
    // Only a right password takes a visit of a limited link, and the store's count decides.
    auto kept = std::make_shared<std::pair<std::string, Request>>(Query, Request{});
    kept->second.query = kept->first;
    ForwardCounted(kept->second, Key, Target, [Done, kept](Answer Reply) { (*Done)(std::move(Reply)); });
}

Answer RedirectRoutes::UnlockWait(std::string_view Code, std::string_view Query, long long Seconds)
{
    Answer reply = PageAnswer(429, PasswordPage(Code, Query, "尝试太频繁了，请 " + std::to_string(Seconds) +
                                                                 " 秒后再试。"));
    reply.headers.emplace_back("Retry-After", std::to_string(Seconds));
    return reply;
}

} // namespace KurzoShare::Web

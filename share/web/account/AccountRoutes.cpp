/*
 * Serves the account page and receives its forms. Page and Form both resolve the viewer through
 * WithSessionViewer. It answers 503 when sign-in cannot tell who is asking, and redirects to login
 * when there is no viewer or the viewer has no csrf token. Page turns a "done" query into a notice
 * and calls ShowAccount, which reads the account, keys, sessions and recovery count on the account
 * store's thread and renders AccountPage. Form checks the method, the origin and the posted csrf
 * token in that order, then hands the path remainder and body to TakeAccountForm. Done is wrapped
 * in a shared_ptr so that the nested callbacks can each hold it.
 */
#include "web/account/AccountRoutes.h"

#include "request/ShareRequest.h"
#include "request/TimeText.h"
#include "web/account/AccountPage.h"
#include "web/guard/RequestGuard.h"
#include "web/reply/WebPage.h"
#include "web/secrets/AccountSecrets.h"

namespace KurzoShare::Web {
namespace {

constexpr std::size_t MaxAccountForm = 4096; // three passwords of 256 bytes each as %XX, a name, the token
constexpr std::string_view CannotRead = "暂时无法读取账户，请稍后再试。";

// The notices a form's 303 names in "?done=", so that a reload shows them and repeats nothing.
std::string NoticeOf(std::string_view Done)
{
    if (Done == "key-revoked")
        return "密钥已吊销。";
    if (Done == "session-ended")
        return "会话已退出。";
    if (Done == "others-ended")
        return "其他所有会话都已退出。";
    if (Done == "2fa-off")
        return "两步验证已关闭。";
    return {};
}

} // namespace

std::string SessionDigestOf(const Request &Req)
{
    // Only a cookie value with the session prefix and at most 128 bytes is hashed; anything else
    // gives an empty digest.
    const std::string_view token = CookieValue(Req.header("Cookie"), SessionCookie);
    return token.starts_with(SessionPrefix) && token.size() <= 128 ? SecretDigest(token) : std::string();
}

void WithSessionViewer(const WorkRef &Work, const Request &Req, DoneRef Done, std::function<void(Viewer)> Then)
{
    Work->signIn->Look(Req, [Done, Then = std::move(Then)](ViewerSeen Seen) {
        if (Seen.unavailable)
            return (*Done)(PageError(503, CannotRead));
        // A viewer without a csrf token cannot submit these forms and is sent to sign in, with
        // "/account" as the place to return to.
        if (!Seen.viewer || Seen.viewer->csrf.empty())
            return (*Done)(SeeOther("/login?next=%2Faccount"));
        Then(std::move(*Seen.viewer));
    });
}

void ShowAccount(const WorkRef &Work, DoneRef Done, const Viewer &Who, std::string SessionDigest, std::string Notice,
                 std::string Error, int Status)
{
    // The store work runs later on the account thread, so everything it needs is captured by
    // value. A null Db means the store cannot be used and is answered with 503.
    Work->signIn->PostAccounts([Done, Who, digest = std::move(SessionDigest), Notice = std::move(Notice),
                                Error = std::move(Error), Status](AccountDb *Db) {
        if (!Db)
            return (*Done)(PageError(503, CannotRead));
        AccountView view;
        view.name = Who.name;
        view.csrf = Who.csrf;
        view.admin = Who.admin;
        view.notice = Notice;
        view.error = Error;
        // All four reads run before any is checked. A store error in any of them, or a missing
        // account, gives the same 503.
        auto account = Db->AccountNamed(Who.name);
        auto keys = Db->KeysOf(Who.account);
        auto sessions = Db->SessionsOf(Who.account, NowSeconds());
        auto left = Db->RecoveryCodesLeft(Who.account);
        const auto *found = std::get_if<std::optional<Account>>(&account);
        if (!found || !*found || !std::holds_alternative<std::vector<ApiKeyRow>>(keys) ||
            !std::holds_alternative<std::vector<SessionRow>>(sessions) || !std::holds_alternative<long long>(left))
            return (*Done)(PageError(503, CannotRead));
        // The second factor counts as on exactly when the account has a non-empty TOTP secret.
        view.secondFactor = !(*found)->totpSecret.empty();
        view.recoveryLeft = std::get<long long>(left);
        view.keys = std::get<std::vector<ApiKeyRow>>(std::move(keys));
        for (SessionRow &row : std::get<std::vector<SessionRow>>(sessions)) {
            // A session is marked current when its handle is a prefix of the digest of this
            // request's session cookie.
            const bool current = digest.starts_with(row.handle);
            view.sessions.push_back(AccountSession{std::move(row), current});
        }
        (*Done)(PageAnswer(Status, AccountPage(view)));
    });
}

AccountRoutes::AccountRoutes(AccountWork Work) : work_(std::make_shared<const AccountWork>(std::move(Work))) {}

void AccountRoutes::AddTo(RouteTable &Table)
{
    Table.Add(std::string(AccountPath), After<&AccountRoutes::Page>(*this, Methods::ReadPage));
    Route form = After<&AccountRoutes::Form>(*this, Methods::Any);
    // Form bodies larger than MaxAccountForm bytes are not accepted for these routes.
    form.postBody = MaxAccountForm;
    // Another site's form is refused on its head, before its body is read.
    form.beforeBody = [](void *Self, const Request &Req) -> std::optional<Answer> {
        if (!IsCrossSite(Req, static_cast<AccountRoutes *>(Self)->work_->publicBase))
            return std::nullopt;
        return PageError(403, "表单不是从本服务的页面发出的。");
    };
    Table.AddPrefix(std::string(AccountPrefix), form);
}

void AccountRoutes::Page(const Request &Req, AnswerDone Done)
{
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    std::string notice = NoticeOf(QueryField(Req.query, "done"));
    // The session digest is computed now, while Req is still in reach, and carried into the
    // callback.
    WithSessionViewer(work_, Req, done, [work = work_, done, notice = std::move(notice), digest = SessionDigestOf(Req)](Viewer Who) {
        ShowAccount(work, done, Who, digest, notice, {});
    });
}

void AccountRoutes::Form(const Request &Req, AnswerDone Done)
{
    // Only POST is accepted; any other method gets 405 with an Allow header naming POST.
    if (Req.method != "POST") {
        Answer refused = PageError(405, "这个地址只接受表单提交（POST）。");
        refused.headers.emplace_back("Allow", "POST");
        return Done(std::move(refused));
    }
    // The origin is checked again here, on the full request, as well as in beforeBody.
    if (IsCrossSite(Req, work_->publicBase))
        return Done(PageError(403, "表单不是从本服务的页面发出的。"));
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    // "/account/keys/revoke" gives the form name "keys/revoke".
    std::string what(Req.path.substr(AccountPrefix.size()));
    // The body is copied into the callback because it runs after sign-in's lookup completes.
    WithSessionViewer(work_, Req, done, [work = work_, done, what = std::move(what), body = std::string(Req.body),
                                         digest = SessionDigestOf(Req)](Viewer Who) mutable {
        // The token is compared with SameSecret, and a mismatch is answered with 403 before any
        // change is made.
        if (!SameSecret(QueryField(body, "csrf"), Who.csrf))
            return (*done)(PageError(403, "表单已过期或不是从本服务的页面发出的，请刷新页面后再试。"));
        TakeAccountForm(work, done, Who, std::move(what), std::move(body), std::move(digest));
    });
}

} // namespace KurzoShare::Web

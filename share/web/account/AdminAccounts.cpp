/*
 * Serves the admin page that lists accounts and receives its forms to add an account, disable,
 * enable or remove one, or reset its password. WithAdmin resolves the viewer: 503 when sign-in
 * cannot tell, a login redirect without a session viewer, and 404 for a viewer who is not an
 * admin. Form checks the method, the origin and the csrf token, then dispatches on the path
 * remainder. AdminAsk bundles the work, the shared Done, the viewer and the body, and is copied
 * into each callback. A successful change answers 303 to the page with "?done=" so that a reload
 * repeats nothing. A refused one renders the list again through Show, with an error and a status.
 */
#include "web/account/AdminAccounts.h"

#include "request/ShareRequest.h"
#include "request/TimeText.h"
#include "web/account/AdminPage.h"
#include "web/guard/RequestGuard.h"
#include "web/reply/WebPage.h"
#include "web/secrets/AccountSecrets.h"

#include <cctype>

namespace KurzoShare::Web {
namespace {

constexpr std::size_t MaxAdminForm = 2048;
constexpr std::string_view NoPage = "没有这个页面。";
constexpr std::string_view CannotChange = "暂时无法修改账户，请稍后再试。";

// As the commands take them: 1 to 64 ASCII letters, digits, '.', '_' or '-'.
bool AccountNameOk(std::string_view Name)
{
    // The byte length must be 1 to 64.
    if (Name.empty() || Name.size() > 64)
        return false;
    // Bytes of 0x80 and above are refused even if the current locale calls them alphanumeric, so
    // only ASCII passes.
    for (const unsigned char c : Name)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-') || c >= 0x80)
            return false;
    return true;
}

// Each key is the value that Back names after "?done="; an unknown key gives no notice.
std::string NoticeOf(std::string_view Done)
{
    if (Done == "added")
        return "账户已添加。";
    if (Done == "disabled")
        return "账户已停用，它的会话都已退出。";
    if (Done == "enabled")
        return "账户已启用。";
    if (Done == "removed")
        return "账户已删除。";
    if (Done == "password")
        return "密码已重设，这个账户的会话都已退出。";
    return {};
}

// The bundle is copied by value into every asynchronous step, so each step owns its own viewer and
// body.
struct AdminAsk {
    WorkRef work;
    DoneRef done;
    Viewer who;
    std::string body;

    // Reads one field of the URL-encoded form body.
    std::string Field(std::string_view Name) const { return QueryField(body, Name); }
    void Back(std::string_view Notice) const
    {
        (*done)(SeeOther(std::string(AdminAccountsPath) + "?done=" + std::string(Notice)));
    }
    // Store failures, a stopped store and a failed hash all end here with 503.
    void Failed() const { (*done)(PageError(503, CannotChange)); }
    void Show(std::string Notice, std::string Error, int Status) const;
};

void AdminAsk::Show(std::string Notice, std::string Error, int Status) const
{
    work->signIn->PostAccounts([done = done, who = who, Notice = std::move(Notice), Error = std::move(Error), Status](AccountDb *Db) {
        // A null Db is treated like a store error.
        auto all = Db ? Db->Accounts() : StoreResult<std::vector<Account>>(StoreError{"stopped"});
        if (std::holds_alternative<StoreError>(all))
            return (*done)(PageError(503, "暂时无法读取账户，请稍后再试。"));
        AdminView view{who.name, who.csrf, std::get<std::vector<Account>>(std::move(all)), Notice, Error};
        (*done)(PageAnswer(Status, AdminAccountsPage(view)));
    });
}

// The admin of Req's session, or Done answered: sign in, or no such page.
void WithAdmin(const WorkRef &Work, const Request &Req, DoneRef Done, std::function<void(Viewer)> Then)
{
    // Non-admins get 404 rather than 403, the same answer as an unknown path.
    Work->signIn->Look(Req, [Done, Then = std::move(Then)](ViewerSeen Seen) {
        if (Seen.unavailable)
            return (*Done)(PageError(503, "暂时无法读取账户，请稍后再试。"));
        if (!Seen.viewer || Seen.viewer->csrf.empty())
            return (*Done)(SeeOther("/login?next=%2Fadmin%2Faccounts"));
        if (!Seen.viewer->admin)
            return (*Done)(PageError(404, NoPage));
        Then(std::move(*Seen.viewer));
    });
}

void WithHash(const AdminAsk &A, std::string Password, std::function<void(std::string)> Then)
{
    // The length is checked in bytes before any hashing. For example, a password one byte below
    // MinPasswordBytes gets 400 and the list shown again.
    if (Password.size() < MinPasswordBytes || Password.size() > MaxPasswordBytes)
        return A.Show({}, "密码须为 " + std::to_string(MinPasswordBytes) + " 到 " + std::to_string(MaxPasswordBytes) +
                              " 个字节。", 400);
    // The hash work is keyed by the acting admin's account, not by the account being changed.
    A.work->signIn->Hash(AccountWorkKey(A.who.account), std::move(Password), [A, Then = std::move(Then)](std::optional<std::string> Hash) {
        if (!Hash)
            return A.Failed();
        Then(std::move(*Hash));
    });
}

void Add(const AdminAsk &A)
{
    std::string name = A.Field("name");
    if (!AccountNameOk(name))
        return A.Show({}, "账户名须为 1 到 64 个字母、数字、“.”、“_”或“-”。", 400);
    // The new account is an admin only when the field is exactly "1".
    const bool admin = A.Field("admin") == "1";
    WithHash(A, A.Field("password"), [A, name, admin](std::string Hash) {
        A.work->signIn->PostAccounts([A, name, admin, hash = std::move(Hash)](AccountDb *Db) {
            auto added = Db ? Db->AddAccount(Account{0, name, hash, admin, NowSeconds()}) : AddAccountResult(StoreError{"stopped"});
            if (std::holds_alternative<StoreError>(added))
                return A.Failed();
            // A name already in use gives 409 and the list shown again; only success redirects.
            if (std::holds_alternative<NameTaken>(added))
                return A.Show({}, "已经有名为“" + name + "”的账户了。", 409);
            A.Back("added");
        });
    });
}

void Change(const AdminAsk &A, const std::string &What)
{
    std::string name = A.Field("name");
    // An invalid name is answered as an unknown account, 404.
    if (!AccountNameOk(name))
        return A.Show({}, "没有这个账户。", 404);
    // An admin cannot lock themselves out here; the commands can.
    if (name == A.who.name)
        return A.Show({}, "不能在这里停用、删除自己的账户或重设自己的密码。", 409);
    // The store result decides the answer: an error gives 503, false (no such account) gives 404,
    // and true redirects with the notice.
    const auto finish = [A](StoreResult<bool> Done, std::string_view Notice) {
        if (std::holds_alternative<StoreError>(Done))
            return A.Failed();
        if (!std::get<bool>(Done))
            return A.Show({}, "没有这个账户。", 404);
        A.Back(Notice);
    };
    // A password reset first hashes the new password off this path and then stores the hash,
    // returning so that the generic change below does not run.
    if (What == "password")
        return WithHash(A, A.Field("password"), [A, name, finish](std::string Hash) {
            A.work->signIn->PostAccounts([name, hash = std::move(Hash), finish](AccountDb *Db) {
                finish(Db ? Db->SetPassword(name, hash) : StoreResult<bool>(StoreError{"stopped"}), "password");
            });
        });
    A.work->signIn->PostAccounts([What, name, finish](AccountDb *Db) {
        if (!Db)
            return finish(StoreError{"stopped"}, {});
        if (What == "remove")
            return finish(Db->RemoveAccount(name), "removed");
        // Form only sends "disable", "enable", "remove" or "password" here, so anything not
        // "remove" at this point is disable or enable.
        const bool off = What == "disable";
        finish(Db->SetDisabled(name, off), off ? "disabled" : "enabled");
    });
}

} // namespace

AdminAccounts::AdminAccounts(AccountWork Work) : work_(std::make_shared<const AccountWork>(std::move(Work))) {}

void AdminAccounts::AddTo(RouteTable &Table)
{
    Table.Add(std::string(AdminAccountsPath), After<&AdminAccounts::Page>(*this, Methods::ReadPage));
    Route form = After<&AdminAccounts::Form>(*this, Methods::Any);
    // Admin form bodies are capped at MaxAdminForm bytes.
    form.postBody = MaxAdminForm;
    form.beforeBody = [](void *Self, const Request &Req) -> std::optional<Answer> {
        if (!IsCrossSite(Req, static_cast<AdminAccounts *>(Self)->work_->publicBase))
            return std::nullopt;
        return PageError(403, "表单不是从本服务的页面发出的。");
    };
    Table.AddPrefix(std::string(AdminAccountsPrefix), form);
}

void AdminAccounts::Page(const Request &Req, AnswerDone Done)
{
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    WithAdmin(work_, Req, done, [work = work_, done, notice = NoticeOf(QueryField(Req.query, "done"))](Viewer Who) {
        AdminAsk{work, done, std::move(Who), {}}.Show(notice, {}, 200);
    });
}

void AdminAccounts::Form(const Request &Req, AnswerDone Done)
{
    if (Req.method != "POST") {
        Answer refused = PageError(405, "这个地址只接受表单提交（POST）。");
        refused.headers.emplace_back("Allow", "POST");
        return Done(std::move(refused));
    }
    if (IsCrossSite(Req, work_->publicBase))
        return Done(PageError(403, "表单不是从本服务的页面发出的。"));
    auto done = std::make_shared<AnswerDone>(std::move(Done));
    // "/admin/accounts/add"-style paths reduce to the action name after AdminAccountsPrefix.
    std::string what(Req.path.substr(AdminAccountsPrefix.size()));
    WithAdmin(work_, Req, done, [work = work_, done, what = std::move(what), body = std::string(Req.body)](Viewer Who) mutable {
        const AdminAsk asked{work, done, std::move(Who), std::move(body)};
        if (!SameSecret(asked.Field("csrf"), asked.who.csrf))
            return (*done)(PageError(403, "表单已过期或不是从本服务的页面发出的，请刷新页面后再试。"));
        // Only "add" and the four change actions are served; any other name gets 404, after the
        // csrf check has passed.
        if (what == "add")
            return Add(asked);
        if (what == "disable" || what == "enable" || what == "remove" || what == "password")
            return Change(asked, what);
        (*done)(PageError(404, NoPage));
    });
}

} // namespace KurzoShare::Web

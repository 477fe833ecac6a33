// The account page's forms: each checks what it was given, does its work on
// sign-in's threads, and answers with the page again (a refusal, with what
// was wrong), a 303 to it (done, so that a reload repeats nothing), or the
// page that shows a new secret once.

#include "web/account/AccountRoutes.h"

#include "request/ShareRequest.h"
#include "request/TimeText.h"
#include "request/Trim.h"
#include "web/account/AccountPage.h"
#include "web/accounts/KeyScopes.h"
#include "web/links/Domains.h"
#include "web/reply/WebPage.h"
#include "web/secrets/AccountSecrets.h"
#include "web/secrets/SecondFactor.h"

#include <charconv>

namespace KurzoShare::Web {
namespace {

constexpr std::string_view CannotChange = "暂时无法修改账户，请稍后再试。";
constexpr std::string_view WrongCode = "验证码不正确。";

struct Asked {
    WorkRef work;
    DoneRef done;
    Viewer who;
    std::string body, digest;

    std::string Field(std::string_view Name) const { return QueryField(body, Name); }
    void Again(std::string Error, int Status = 400) const { ShowAccount(work, done, who, digest, {}, std::move(Error), Status); }
    void Failed() const { (*done)(PageError(503, CannotChange)); }
    void Back(std::string_view Notice) const { (*done)(SeeOther(std::string(AccountPath) + "?done=" + std::string(Notice))); }
    // Signed out here: the cookie cleared, on to sign in.
    void SignedOut() const
    {
        Answer reply = SeeOther("/login?next=%2Faccount");
        reply.headers.emplace_back("Set-Cookie", work->signIn->SessionCookieLine("", 0));
        (*done)(std::move(reply));
    }
};

template <class T>
bool Failed(const StoreResult<T> &Result)
{
    return std::holds_alternative<StoreError>(Result);
}

void SetNewPassword(const Asked &A, std::string New)
{
    A.work->signIn->Hash(AccountWorkKey(A.who.account), std::move(New), [A](std::optional<std::string> Hash) {
        if (!Hash)
            return A.Failed();
        A.work->signIn->PostAccounts([A, hash = std::move(*Hash)](AccountDb *Db) {
            // Every session ends with it, this one too: whoever had taken one is out.
            auto set = Db ? Db->SetPassword(A.who.name, hash) : StoreResult<bool>(StoreError{"stopped"});
            if (Failed(set) || !std::get<bool>(set))
                return A.Failed();
            Answer reply = PageAnswer(200, PasswordChangedPage());
            reply.headers.emplace_back("Set-Cookie", A.work->signIn->SessionCookieLine("", 0));
            (*A.done)(std::move(reply));
        });
    });
}

void ChangePassword(const Asked &A)
{
    std::string old = A.Field("old"), now = A.Field("new");
    if (now.size() < MinPasswordBytes || now.size() > MaxPasswordBytes)
        return A.Again("新密码须为 " + std::to_string(MinPasswordBytes) + " 到 " + std::to_string(MaxPasswordBytes) +
                       " 个字节。");
    if (now != A.Field("again"))
        return A.Again("两次输入的新密码不一样。");
    if (old.empty() || old.size() > MaxPasswordBytes)
        return A.Again("当前密码不正确。", 403);
    A.work->signIn->PostAccounts([A, old = std::move(old), now = std::move(now)](AccountDb *Db) mutable {
        auto found = Db ? Db->AccountNamed(A.who.name) : StoreResult<std::optional<Account>>(StoreError{"stopped"});
        if (Failed(found) || !std::get<std::optional<Account>>(found))
            return A.Failed();
        std::string hash = std::get<std::optional<Account>>(found)->passwordHash;
        // Under the name, as sign-in's checks are: guessing here waits behind guessing there.
        A.work->signIn->Check(A.who.name, std::move(old), std::move(hash), [A, now = std::move(now)](PasswordCheck Checked) mutable {
            if (Checked == PasswordCheck::Busy)
                return A.Again("请求太频繁了，请稍后再试。", 429);
            if (Checked != PasswordCheck::Match)
                return Checked == PasswordCheck::Mismatch ? A.Again("当前密码不正确。", 403) : A.Failed();
            SetNewPassword(A, std::move(now));
        });
    });
}

// What the key form asks a new key to be held to: the scopes checked (one at least), a domain
// (as the command takes it), an end in days from now; or what is wrong with it.
std::variant<KeyGrant, std::string> GrantOfForm(const Asked &A)
{
    KeyGrant grant;
    KeyScopes scopes = KeyScopes::None();
    std::string days;
    for (const auto &[field, value] : ParseQuery(A.body).value_or(QueryPairs{})) {
        if (field == "scope" && !KeyScopes::AddNames(value, scopes))
            return std::string("没有这项权限。");
        if (field == "domain" && !Trim(value).empty()) {
            auto name = DomainName(Trim(value));
            if (!name)
                return std::string("域名无效，请填写如 s.example.com 的主机名，或者不填。");
            grant.domain = std::move(*name);
        }
        if (field == "expires")
            days = value;
    }
    if (scopes.Empty())
        return std::string("请至少选择一项权限。");
    grant.scopes = scopes.Text();
    if (!days.empty()) {
        int count = 0;
        const auto [end, error] = std::from_chars(days.data(), days.data() + days.size(), count);
        if (error != std::errc() || end != days.data() + days.size() || count < 1 || count > 366)
            return std::string("有效期无效。");
        grant.expiresAt = NowSeconds() + count * 24LL * 3600;
    }
    return grant;
}

void MakeKey(const Asked &A)
{
    std::string name(Trim(A.Field("name")));
    if (name.empty() || name.size() > 64)
        return A.Again("密钥的名字须为 1 到 64 个字节。");
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return A.Again("密钥的名字不能含控制字符。");
    auto grant = GrantOfForm(A);
    if (auto *error = std::get_if<std::string>(&grant))
        return A.Again(*error);
    std::string key = NewSecret(KeyPrefix);
    A.work->signIn->PostAccounts([A, name = std::move(name), key = std::move(key),
                                  grant = std::get<KeyGrant>(std::move(grant))](AccountDb *Db) {
        auto added = Db ? Db->AddKey(A.who.account, name, SecretDigest(key), NowSeconds(), grant)
                        : StoreResult<long long>(StoreError{"stopped"});
        if (Failed(added))
            return A.Failed();
        Answer reply = PageAnswer(200, NewKeyPage(name, key));
        (*A.done)(std::move(reply));
    });
}

void RevokeKey(const Asked &A)
{
    const std::string id = A.Field("id");
    long long keyId = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), keyId);
    if (error != std::errc() || end != id.data() + id.size() || keyId <= 0)
        return A.Again("没有这个密钥。", 404);
    A.work->signIn->PostAccounts([A, keyId](AccountDb *Db) {
        // Only the viewer's own: another's key is no key here.
        auto revoked = Db ? Db->RevokeKeyOf(A.who.account, keyId) : StoreResult<bool>(StoreError{"stopped"});
        if (Failed(revoked))
            return A.Failed();
        if (!std::get<bool>(revoked))
            return A.Again("没有这个密钥。", 404);
        A.Back("key-revoked");
    });
}

void EndSessions(const Asked &A, std::string_view What)
{
    std::string handle = A.Field("session");
    A.work->signIn->PostAccounts([A, what = std::string(What), handle = std::move(handle)](AccountDb *Db) {
        if (!Db)
            return A.Failed();
        if (what == "sessions/end") {
            auto ended = Db->EndSession(A.who.account, handle);
            if (Failed(ended))
                return A.Failed();
            if (!std::get<bool>(ended))
                return A.Again("没有这个会话。", 404);
            return A.digest.starts_with(handle) ? A.SignedOut() : A.Back("session-ended");
        }
        auto ended = Db->EndSessions(A.who.account, what == "sessions/others" ? A.digest : std::string());
        if (Failed(ended))
            return A.Failed();
        return what == "sessions/others" ? A.Back("others-ended") : A.SignedOut();
    });
}

std::string SetupUri(const Asked &A, std::string_view Secret)
{
    return OtpAuthUri(A.work->issuer, A.who.name, Secret);
}

void StartTotp(const Asked &A)
{
    std::string secret = NewTotpSecret();
    A.work->signIn->PostAccounts([A, secret = std::move(secret)](AccountDb *Db) {
        auto found = Db ? Db->AccountNamed(A.who.name) : StoreResult<std::optional<Account>>(StoreError{"stopped"});
        if (Failed(found) || !std::get<std::optional<Account>>(found))
            return A.Failed();
        if (!std::get<std::optional<Account>>(found)->totpSecret.empty())
            return A.Again("两步验证已经开启了。", 409);
        if (Failed(Db->SetPendingTotp(A.who.account, secret)))
            return A.Failed();
        (*A.done)(PageAnswer(200, TotpSetupPage(A.who.csrf, SetupUri(A, secret), TotpSecretText(secret), {})));
    });
}

void ConfirmTotp(const Asked &A)
{
    A.work->signIn->PostAccounts([A, code = A.Field("code")](AccountDb *Db) {
        auto pending = Db ? Db->PendingTotp(A.who.account) : StoreResult<std::string>(StoreError{"stopped"});
        if (Failed(pending))
            return A.Failed();
        const std::string &secret = std::get<std::string>(pending);
        if (secret.empty())
            return A.Again("没有正在开启的两步验证，请重新开始。", 409);
        const auto step = code.size() <= 16 ? TotpStepOf(secret, code, NowSeconds()) : std::nullopt;
        if (!step)
            return (*A.done)(PageAnswer(400, TotpSetupPage(A.who.csrf, SetupUri(A, secret), TotpSecretText(secret),
                                                             std::string(WrongCode) + "请看应用里最新的验证码再试。")));
        std::vector<std::string> codes = NewRecoveryCodes();
        std::vector<std::string> digests;
        for (const std::string &one : codes)
            digests.push_back(RecoveryDigest(A.who.account, one));
        auto enabled = Db->EnableTotp(A.who.account, digests);
        if (Failed(enabled))
            return A.Failed();
        if (!std::get<bool>(enabled))
            return A.Again("没有正在开启的两步验证，请重新开始。", 409);
        // The confirming code is spent: it cannot sign anyone in after.
        Db->TakeTotpStep(A.who.account, *step);
        (*A.done)(PageAnswer(200, RecoveryCodesPage(codes)));
    });
}

void TotpOff(const Asked &A)
{
    A.work->signIn->PostAccounts([A, code = A.Field("code")](AccountDb *Db) {
        auto found = Db ? Db->AccountNamed(A.who.name) : StoreResult<std::optional<Account>>(StoreError{"stopped"});
        if (Failed(found) || !std::get<std::optional<Account>>(found))
            return A.Failed();
        const Account &who = *std::get<std::optional<Account>>(found);
        if (who.totpSecret.empty())
            return A.Back("2fa-off");
        StoreResult<bool> right = false;
        if (code.size() <= 32 && LooksLikeTotp(code)) {
            const auto step = TotpStepOf(who.totpSecret, code, NowSeconds());
            right = step ? Db->TakeTotpStep(who.id, *step) : StoreResult<bool>(false);
        } else if (!code.empty() && code.size() <= 32) {
            right = Db->TakeRecoveryCode(who.id, RecoveryDigest(who.id, code));
        }
        if (Failed(right))
            return A.Failed();
        if (!std::get<bool>(right))
            return A.Again(std::string(WrongCode) + "两步验证仍然开启。", 403);
        if (Failed(Db->DisableTotp(who.name)))
            return A.Failed();
        A.Back("2fa-off");
    });
}

} // namespace

void TakeAccountForm(const WorkRef &Work, DoneRef Done, const Viewer &Who, std::string What, std::string Body,
                     std::string SessionDigest)
{
    const Asked asked{Work, std::move(Done), Who, std::move(Body), std::move(SessionDigest)};
    if (What == "password")
        return ChangePassword(asked);
    if (What == "keys")
        return MakeKey(asked);
    if (What == "keys/revoke")
        return RevokeKey(asked);
    if (What == "sessions/end" || What == "sessions/others" || What == "sessions/all")
        return EndSessions(asked, What);
    if (What == "2fa/start")
        return StartTotp(asked);
    if (What == "2fa/confirm")
        return ConfirmTotp(asked);
    if (What == "2fa/off")
        return TotpOff(asked);
    (*asked.done)(PageError(404, "没有这个页面。"));
}

} // namespace KurzoShare::Web

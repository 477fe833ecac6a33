// The second step of signing in, for an account with a second factor: once
// the password is right a waiting sign-in is kept in the store under a random
// token (so that any instance on the same database can take the code), which
// the code form carries; it lives a few minutes and takes a few codes, each
// also counted against the client's address. A code of the authenticator is
// taken once (its time step is remembered); a recovery code is used up.

#include "web/accounts/SignIn.h"

#include "request/TimeText.h"
#include "web/accounts/SignInPage.h"
#include "web/reply/WebPage.h"
#include "web/secrets/AccountSecrets.h"
#include "web/secrets/SecondFactor.h"

namespace KurzoShare::Web {
namespace {

constexpr std::string_view PendingPrefix = "kzp_";
constexpr long long PendingLife = 5 * 60;
constexpr int MaxCodeAttempts = 5;
constexpr std::size_t MaxCodeBytes = 64;

constexpr std::string_view WrongCode = "验证码不正确。";
constexpr std::string_view StepGone = "验证已过期或错误次数太多，请重新输入账户名和密码。";
constexpr std::string_view CannotCheck = "暂时无法验证，请稍后再试。";

Answer Page(int Status, std::string Html)
{
    return PageAnswer(Status, std::move(Html));
}

// Whether Code is right for Who, taking it: a code's time step, or a recovery code.
StoreResult<bool> TakeCode(AccountDb &Db, const Account &Who, std::string_view Code, long long Now)
{
    if (LooksLikeTotp(Code)) {
        const auto step = TotpStepOf(Who.totpSecret, Code, Now);
        if (!step)
            return false;
        return Db.TakeTotpStep(Who.id, *step);
    }
    return Db.TakeRecoveryCode(Who.id, RecoveryDigest(Who.id, Code));
}

} // namespace

void SignIn::StartSecondStep(const Account &Who, StepForm Form, std::shared_ptr<AnswerDone> Done)
{
    std::string pending = NewSecret(PendingPrefix);
    const long long now = NowSeconds();
    PostAccounts([this, pending = std::move(pending), id = Who.id, now, Form = std::move(Form), Done](AccountDb *Db) {
        auto added = Db ? Db->AddPendingSignIn(SecretDigest(pending), id, now, now + PendingLife)
                        : StoreResult<std::monostate>(StoreError{"no connection"});
        if (const auto *error = std::get_if<StoreError>(&added)) {
            if (log_)
                log_("accounts: " + error->message);
            return (*Done)(PageAnswer(503, std::string()));
        }
        (*Done)(Page(200, SecondFactorPage(pending, Form.formToken, {}, Form.next)));
    });
}

void SignIn::SecondStep(std::string Pending, std::string Code, StepForm Form, std::shared_ptr<AnswerDone> Done)
{
    if (Pending.size() > 128 || !Pending.starts_with(PendingPrefix))
        return (*Done)(Page(401, SignInPage({}, Form.formToken, StepGone, Form.next)));
    if (Code.size() > MaxCodeBytes)
        Code.clear();
    PostAccounts([this, pending = std::move(Pending), code = std::move(Code), Form = std::move(Form), Done](AccountDb *Db) {
        const auto failed = [this, &Done](const StoreError &Error) {
            if (log_)
                log_("accounts: " + Error.message);
            (*Done)(PageError(503, CannotCheck));
        };
        if (!Db)
            return failed(StoreError{"no connection"});
        const std::string digest = SecretDigest(pending);
        const long long now = NowSeconds();
        auto taken = Db->TakePendingAttempt(digest, now, MaxCodeAttempts);
        if (const auto *error = std::get_if<StoreError>(&taken))
            return failed(*error);
        auto &waiting = std::get<std::optional<PendingSignIn>>(taken);
        if (!waiting)
            return (*Done)(Page(401, SignInPage({}, Form.formToken, StepGone, Form.next)));
        auto right = code.empty() ? StoreResult<bool>(false) : TakeCode(*Db, waiting->account, code, now);
        if (const auto *error = std::get_if<StoreError>(&right))
            return failed(*error);
        if (!std::get<bool>(right)) {
            const int left = MaxCodeAttempts - waiting->attempts;
            if (left <= 0) {
                Db->RemovePendingSignIn(digest);
                return (*Done)(Page(401, SignInPage({}, Form.formToken, StepGone, Form.next)));
            }
            const std::string said = std::string(WrongCode) + "还可以再试 " + std::to_string(left) + " 次。";
            return (*Done)(Page(401, SecondFactorPage(pending, Form.formToken, said, Form.next)));
        }
        Db->RemovePendingSignIn(digest);
        StartSession(waiting->account, Done);
    });
}

} // namespace KurzoShare::Web

#pragma once
// Signing in and who is signed in: the pages at /login and /logout, the
// session cookie, and the viewer of a request (its session cookie or its
// "Authorization: Bearer" key, or the API token file's key, an admin's).
// Every look-up runs on the account store's threads and every password
// check on the password thread; a serving thread only hands work over.

#include "request/RouteTable.h"
#include "store/AccountStore.h"
#include "web/secrets/ApiToken.h"
#include "web/secrets/PasswordWork.h"
#include "web/guard/RateLimiter.h"
#include "web/accounts/Viewer.h"
#include "web/routes/RouteGroup.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace KurzoShare::Web {

inline constexpr std::string_view SessionCookie = "kurzo_session";
inline constexpr std::string_view FormCookie = "kurzo_form"; // before sign-in: what the login form's token is made of

struct SignInConfig {
    std::string location;                                   // the store, as the link store's
    std::optional<ApiToken> apiToken;                       // the bare token: an admin's key
    bool secureCookie = false;                              // under --public-scheme https
    bool trustForwardedFor = false;
    std::chrono::seconds sessionLife = std::chrono::hours(24 * 14);
    RateLimit perAddress{.perMinute = 10, .burst = 10};     // sign-in attempts
    RateLimit perAccount{.perMinute = 10, .burst = 10};
};

// The value of cookie Name in a Cookie header, or empty.
std::string_view CookieValue(std::string_view Header, std::string_view Name);

class SignIn : public ViewerSource, public RouteGroup {
public:
    using Log = std::function<void(const std::string &)>;
    explicit SignIn(SignInConfig Config, Log LogLine = {});
    ~SignIn() override;

    void ViewerOf(const Request &Req, ViewerDone Done) override;
    void Look(const Request &Req, ViewerSeenDone Done) override;
    void AddTo(RouteTable &Table) override;
    // Answers what is queued (as nobody signed in, or busy) and takes no more; before the
    // owners of the answers go.
    void Stop();

    // For the account pages: work on the account store's threads (null when stopped or
    // unreachable), passwords on sign-in's own password threads, and the session cookie.
    void PostAccounts(AccountStore::Job Work);
    void Hash(const std::string &Key, std::string Password, PasswordWork::HashDone Done);
    void Check(const std::string &Key, std::string Password, std::string Hash, PasswordWork::CheckDone Done);
    std::string SessionCookieLine(std::string_view Value, long long MaxAge) const;
    const SignInConfig &Config() const { return config_; }

private:
    void Login(const Request &Req, AnswerDone Done);
    void Logout(const Request &Req, AnswerDone Done);
    void LoginForm(const Request &Req, AnswerDone Done);
    // What a sign-in form's next page carries on.
    struct StepForm {
        std::string formToken, next;
    };
    void CheckPassword(std::string Name, std::string Password, StepForm Form, std::shared_ptr<AnswerDone> Done);
    void StartSession(const Account &Who, std::shared_ptr<AnswerDone> Done);
    // The second step of an account with a second factor (SecondStep.cpp): a waiting sign-in
    // under a random token the code form carries, then its code or a recovery code.
    void StartSecondStep(const Account &Who, StepForm Form, std::shared_ptr<AnswerDone> Done);
    void SecondStep(std::string Pending, std::string Code, StepForm Form, std::shared_ptr<AnswerDone> Done);

    SignInConfig config_;
    Log log_;
    RateLimiter perAddress_;
    RateLimiter perAccount_;
    // Checked when the name is unknown, so that both cost the same; made on the
    // password threads while the service starts, not before it listens.
    struct StandInHash;
    std::shared_ptr<StandInHash> dummyHash_;
    std::unique_ptr<AccountStore> store_;
    std::unique_ptr<PasswordWork> passwords_; // gone first: its last answers still reach the store
};

} // namespace KurzoShare::Web

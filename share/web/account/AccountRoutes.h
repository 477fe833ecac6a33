#pragma once
// The signed-in viewer's account in the browser: "/account" shows it, and
// "/account/..." takes its forms (the password, keys, sessions, the second
// factor; AccountForms.cpp). Everything runs on sign-in's account store and
// password threads, which sign-in stops before it goes, and every answer's
// work holds the group's shared part, so none outlives what it uses.

#include "web/accounts/SignIn.h"
#include "web/routes/RouteGroup.h"

#include <memory>
#include <string>

namespace KurzoShare::Web {

struct AccountWork {
    std::shared_ptr<SignIn> signIn;
    std::string publicBase; // this service's origin: a form from any other is refused
    std::string issuer;     // what an authenticator app calls this service
};

class AccountRoutes : public RouteGroup {
public:
    explicit AccountRoutes(AccountWork Work);
    void AddTo(RouteTable &Table) override;

private:
    void Page(const Request &Req, AnswerDone Done);
    void Form(const Request &Req, AnswerDone Done);

    std::shared_ptr<const AccountWork> work_;
};

// Shared by the page and its forms (AccountForms.cpp).
using WorkRef = std::shared_ptr<const AccountWork>;
using DoneRef = std::shared_ptr<AnswerDone>;
// The viewer of a session (an API key has no forms), or Done answered with the way to sign in.
void WithSessionViewer(const WorkRef &Work, const Request &Req, DoneRef Done, std::function<void(Viewer)> Then);
// The account page of Who, with a notice or an error.
void ShowAccount(const WorkRef &Work, DoneRef Done, const Viewer &Who, std::string SessionDigest, std::string Notice,
                 std::string Error, int Status = 200);
// A form posted to "/account/" + What by Who, its body Body.
void TakeAccountForm(const WorkRef &Work, DoneRef Done, const Viewer &Who, std::string What, std::string Body,
                     std::string SessionDigest);
// The digest of Req's session cookie, or empty.
std::string SessionDigestOf(const Request &Req);

} // namespace KurzoShare::Web

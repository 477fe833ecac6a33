#pragma once
// The admin's page of accounts: "/admin/accounts" lists them, and
// "/admin/accounts/..." adds, disables, enables, removes one or gives it a
// new password. Only an admin's session sees it; anyone else signed in gets
// no such page (404), nobody signed in is sent to sign in. It runs on
// sign-in's threads as the account page does.

#include "web/account/AccountRoutes.h"

namespace KurzoShare::Web {

class AdminAccounts : public RouteGroup {
public:
    explicit AdminAccounts(AccountWork Work);
    void AddTo(RouteTable &Table) override;

private:
    void Page(const Request &Req, AnswerDone Done);
    void Form(const Request &Req, AnswerDone Done);

    std::shared_ptr<const AccountWork> work_;
};

} // namespace KurzoShare::Web

// "kurzo-share user add NAME [--admin] | list | remove NAME | password NAME | 2fa-off NAME":
// the accounts that may sign in. A password comes from standard input, never
// from the command line, where other users could read it.

#include "admin/Commands.h"
#include "admin/OpenAccounts.h"
#include "admin/Password.h"
#include "web/secrets/PasswordWork.h"
#include "web/reply/WebPage.h"

#include "request/TimeText.h"

#include <chrono>
#include <cstdio>

namespace KurzoShare::Admin {
namespace {

constexpr std::string_view Usage = "usage: kurzo-share user add NAME [--admin] | list | remove NAME | password NAME"
                                   " | 2fa-off NAME [--db PATH|URI]";

std::optional<std::string> NewHash(int &Status)
{
    std::string error;
    auto password = ReadNewPassword(error);
    if (!password) {
        Status = Fail(1, error);
        return std::nullopt;
    }
    auto hash = Web::HashPassword(*password);
    if (!hash)
        Status = Fail(1, "cannot hash the password (out of memory?)");
    return hash;
}

int Add(AccountDb &Db, std::string_view Name, bool Admin)
{
    int status = 0;
    auto hash = NewHash(status);
    if (!hash)
        return status;
    auto added = Db.AddAccount(Account{0, std::string(Name), std::move(*hash), Admin, NowSeconds()});
    if (auto *error = std::get_if<StoreError>(&added))
        return Fail(1, error->message);
    if (std::holds_alternative<NameTaken>(added))
        return Fail(1, "there is an account named " + std::string(Name) + " already");
    std::printf("account %s added (id %lld%s)\n", std::string(Name).c_str(), std::get<long long>(added),
                Admin ? ", admin" : "");
    return 0;
}

int List(AccountDb &Db)
{
    auto all = Db.Accounts();
    if (auto *error = std::get_if<StoreError>(&all))
        return Fail(1, error->message);
    for (const auto &account : std::get<std::vector<Account>>(all))
        std::printf("%lld\t%s\t%s\t%s\n", account.id, account.name.c_str(), account.admin ? "admin" : "user",
                    IsoTime(account.createdAt).c_str());
    return 0;
}

int Password(AccountDb &Db, std::string_view Name)
{
    auto found = Db.AccountNamed(Name);
    if (auto *error = std::get_if<StoreError>(&found))
        return Fail(1, error->message);
    if (!std::get<std::optional<Account>>(found))
        return Fail(1, "no account named " + std::string(Name));
    int status = 0;
    auto hash = NewHash(status);
    if (!hash)
        return status;
    auto set = Db.SetPassword(Name, *hash);
    if (auto *error = std::get_if<StoreError>(&set))
        return Fail(1, error->message);
    if (!std::get<bool>(set))
        return Fail(1, "no account named " + std::string(Name));
    std::printf("password of %s changed; its sessions are ended\n", std::string(Name).c_str());
    return 0;
}

int Remove(AccountDb &Db, std::string_view Name)
{
    auto removed = Db.RemoveAccount(Name);
    if (auto *error = std::get_if<StoreError>(&removed))
        return Fail(1, error->message);
    if (!std::get<bool>(removed))
        return Fail(1, "no account named " + std::string(Name));
    std::printf("account %s removed with its keys and sessions\n", std::string(Name).c_str());
    return 0;
}

// For a user locked out of their second factor: sign-in asks for the password alone again.
int SecondFactorOff(AccountDb &Db, std::string_view Name)
{
    auto off = Db.DisableTotp(Name);
    if (auto *error = std::get_if<StoreError>(&off))
        return Fail(1, error->message);
    if (!std::get<bool>(off))
        return Fail(1, "no account named " + std::string(Name));
    std::printf("second factor of %s turned off; its recovery codes are gone\n", std::string(Name).c_str());
    return 0;
}

} // namespace

int UserCommand(const Args &Given)
{
    Args rest = Given;
    bool admin = false;
    std::erase_if(rest, [&](std::string_view Arg) { return Arg == "--admin" && (admin = true); });
    std::string error;
    const auto location = TakeDb(rest, error);
    if (!location)
        return Fail(2, error);
    const std::string_view verb = rest.empty() ? std::string_view() : rest[0];
    const bool list = verb == "list" && rest.size() == 1 && !admin;
    if (!list && (rest.size() != 2 || (verb != "add" && verb != "remove" && verb != "password" && verb != "2fa-off") ||
                  (admin && verb != "add")))
        return Fail(2, Usage);
    if (!list && !IsAccountName(rest[1]))
        return Fail(2, "an account name is 1 to 64 letters, digits, '.', '_' or '-'");
    auto db = OpenAccounts(*location, verb == "add" ? IfMissing::Create : IfMissing::Refuse);
    if (!db)
        return 1;
    if (list)
        return List(*db);
    if (verb == "add")
        return Add(*db, rest[1], admin);
    if (verb == "remove")
        return Remove(*db, rest[1]);
    if (verb == "2fa-off")
        return SecondFactorOff(*db, rest[1]);
    return Password(*db, rest[1]);
}

} // namespace KurzoShare::Admin

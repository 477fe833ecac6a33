// "kurzo-share key create NAME | list | revoke ID": the API keys of accounts.
// A new key is printed once; the store keeps only its digest, so a lost key
// is revoked and made again, never shown a second time.

#include "admin/Commands.h"
#include "admin/OpenAccounts.h"
#include "web/secrets/AccountSecrets.h"
#include "web/reply/WebPage.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace KurzoShare::Admin {
namespace {

constexpr std::string_view Usage = "usage: kurzo-share key create ACCOUNT [--name LABEL] | list | revoke ID"
                                   " [--db PATH|URI]";

int Create(AccountDb &Db, std::string_view Name, std::string_view Label)
{
    auto found = Db.AccountNamed(Name);
    if (auto *error = std::get_if<StoreError>(&found))
        return Fail(1, error->message);
    const auto &account = std::get<std::optional<Account>>(found);
    if (!account)
        return Fail(1, "no account named " + std::string(Name));
    const std::string key = Web::NewSecret(Web::KeyPrefix);
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto added = Db.AddKey(account->id, Label.empty() ? Name : Label, Web::SecretDigest(key), now);
    if (auto *error = std::get_if<StoreError>(&added))
        return Fail(1, error->message);
    std::fprintf(stderr, "key %lld for %s; it is shown this once, keep it now:\n", std::get<long long>(added),
                 account->name.c_str());
    std::printf("%s\n", key.c_str());
    return 0;
}

int List(AccountDb &Db)
{
    auto all = Db.Keys();
    if (auto *error = std::get_if<StoreError>(&all))
        return Fail(1, error->message);
    for (const auto &key : std::get<std::vector<ApiKeyRow>>(all))
        std::printf("%lld\t%s\t%s\t%s\n", key.id, key.accountName.c_str(), key.name.c_str(),
                    IsoTime(key.createdAt).c_str());
    return 0;
}

int Revoke(AccountDb &Db, long long Id)
{
    auto revoked = Db.RevokeKey(Id);
    if (auto *error = std::get_if<StoreError>(&revoked))
        return Fail(1, error->message);
    if (!std::get<bool>(revoked))
        return Fail(1, "no key " + std::to_string(Id));
    std::printf("key %lld revoked\n", Id);
    return 0;
}

std::optional<long long> IdOf(std::string_view Text)
{
    long long id = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), id);
    if (error != std::errc() || end != Text.data() + Text.size() || id < 1)
        return std::nullopt;
    return id;
}

} // namespace

int KeyCommand(const Args &Given)
{
    Args rest = Given;
    std::string error;
    const auto location = TakeDb(rest, error);
    if (!location)
        return Fail(2, error);
    std::string_view label;
    for (std::size_t i = 0; i + 1 < rest.size(); ++i)
        if (rest[i] == "--name") {
            label = rest[i + 1];
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.begin() + static_cast<std::ptrdiff_t>(i + 2));
            break;
        }
    const std::string_view verb = rest.empty() ? std::string_view() : rest[0];
    std::optional<long long> id;
    if (verb == "revoke" && rest.size() == 2 && !(id = IdOf(rest[1])))
        return Fail(2, "a key's ID is the number key list shows");
    const bool fits = (verb == "list" && rest.size() == 1) || (verb == "revoke" && id) ||
                      (verb == "create" && rest.size() == 2 && IsAccountName(rest[1]));
    if (!fits || (!label.empty() && verb != "create") || label.size() > 200)
        return Fail(2, Usage);
    auto db = OpenAccounts(*location);
    if (!db)
        return 1;
    if (verb == "list")
        return List(*db);
    if (verb == "revoke")
        return Revoke(*db, *id);
    return Create(*db, rest[1], label);
}

} // namespace KurzoShare::Admin

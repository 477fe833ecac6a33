// "kurzo-share key create ACCOUNT [--name LABEL] [--scope S]... [--domain D]
// [--expires WHEN] | list | revoke ID": the API keys of accounts. A new key
// is printed once; the store keeps only its digest, so a lost key is revoked
// and made again, never shown a second time.

#include "admin/Commands.h"
#include "admin/OpenAccounts.h"
#include "request/TimeText.h"
#include "web/accounts/KeyScopes.h"
#include "web/links/Domains.h"
#include "web/secrets/AccountSecrets.h"
#include "web/reply/WebPage.h"

#include <charconv>
#include <cstdio>

namespace KurzoShare::Admin {
namespace {

using Web::KeyScopes;

constexpr std::string_view Usage =
    "usage: kurzo-share key create ACCOUNT [--name LABEL] [--scope SCOPE[,SCOPE]]... [--domain DOMAIN]"
    " [--expires DATE|TIME|30d] | list | revoke ID [--db PATH|URI]";

// What create takes beside the account: the key's label and its grant.
struct KeyAsked {
    std::string label;
    std::optional<KeyScopes> scopes;
    KeyGrant grant;
};

std::optional<long long> IdOf(std::string_view Text)
{
    long long id = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), id);
    if (error != std::errc() || end != Text.data() + Text.size() || id < 1)
        return std::nullopt;
    return id;
}

// "30d", "12h", "90m", "2w" from Now; "2027-01-01" (its midnight, UTC) or an ISO time with a zone.
std::optional<long long> EndOf(std::string_view Text, long long Now)
{
    static constexpr std::pair<char, long long> Units[] = {{'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 7 * 86400}};
    for (const auto &[unit, seconds] : Units)
        if (Text.size() > 1 && Text.back() == unit) {
            const auto count = IdOf(Text.substr(0, Text.size() - 1));
            if (!count || *count > 100LL * 365 * 86400 / seconds)
                return std::nullopt;
            return Now + *count * seconds;
        }
    if (Text.size() == 10)
        return ParseIsoTime(std::string(Text) + "T00:00:00Z");
    return ParseIsoTime(Text);
}

// One option of create into Asked; an error to say, or "" when it is taken.
std::string TakeOption(std::string_view Option, std::string_view Value, KeyAsked &Asked)
{
    if (Option == "--name") {
        if (Value.empty() || Value.size() > 200)
            return "--name wants a label of 1 to 200 bytes";
        Asked.label = Value;
    } else if (Option == "--scope") {
        KeyScopes scopes = Asked.scopes.value_or(KeyScopes::None());
        std::string unknown;
        if (!KeyScopes::AddNames(Value, scopes, &unknown))
            return "no scope named " + unknown + "; the scopes are " + KeyScopes::All().Text();
        Asked.scopes = scopes;
    } else if (Option == "--domain") {
        auto name = Web::DomainName(Value);
        if (!name)
            return "--domain wants a host name such as s.example.com";
        Asked.grant.domain = std::move(*name);
    } else if (Option == "--expires") {
        const long long now = NowSeconds();
        const auto end = EndOf(Value, now);
        if (!end)
            return "--expires wants a date (2027-01-31), a time with its zone (2027-01-31T12:00:00Z) or a span"
                   " such as 30d, 12h or 2w";
        if (*end <= now)
            return "--expires is in the past";
        Asked.grant.expiresAt = *end;
    } else {
        return std::string(Usage);
    }
    return {};
}

int Create(AccountDb &Db, std::string_view Name, KeyAsked Asked)
{
    auto found = Db.AccountNamed(Name);
    if (auto *error = std::get_if<StoreError>(&found))
        return Fail(1, error->message);
    const auto &account = std::get<std::optional<Account>>(found);
    if (!account)
        return Fail(1, "no account named " + std::string(Name));
    if (Asked.scopes && Asked.scopes->Has(Web::Scope::Admin) && !account->admin)
        return Fail(1, account->name + " is no admin; a key of theirs cannot have the admin scope");
    if (Asked.scopes)
        Asked.grant.scopes = Asked.scopes->Text();
    const std::string key = Web::NewSecret(Web::KeyPrefix);
    auto added = Db.AddKey(account->id, Asked.label.empty() ? Name : Asked.label, Web::SecretDigest(key), NowSeconds(),
                           Asked.grant);
    if (auto *error = std::get_if<StoreError>(&added))
        return Fail(1, error->message);
    std::fprintf(stderr, "key %lld for %s; it is shown this once, keep it now:\n", std::get<long long>(added),
                 account->name.c_str());
    std::printf("%s\n", key.c_str());
    return 0;
}

// ID, account, label, made, scopes ("all"), domain ("any"), end ("never"), tab-separated.
int List(AccountDb &Db)
{
    auto all = Db.Keys();
    if (auto *error = std::get_if<StoreError>(&all))
        return Fail(1, error->message);
    for (const auto &key : std::get<std::vector<ApiKeyRow>>(all)) {
        const Web::KeyScopes scopes = Web::KeyScopes::OfStored(key.grant.scopes);
        std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\n", key.id, key.accountName.c_str(), key.name.c_str(),
                    IsoTime(key.createdAt).c_str(), scopes.IsAll() ? "all" : scopes.Text().c_str(),
                    key.grant.domain ? key.grant.domain->c_str() : "any",
                    key.grant.expiresAt ? IsoTime(*key.grant.expiresAt).c_str() : "never");
    }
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

} // namespace

int KeyCommand(const Args &Given)
{
    Args rest = Given;
    std::string error;
    const auto location = TakeDb(rest, error);
    if (!location)
        return Fail(2, error);
    KeyAsked asked;
    bool options = false;
    for (std::size_t i = 0; i < rest.size();) {
        if (!rest[i].starts_with("--")) {
            ++i;
            continue;
        }
        const auto equals = rest[i].find('=');
        const bool inline_ = equals != std::string_view::npos;
        if (!inline_ && i + 1 == rest.size())
            return Fail(2, Usage);
        const std::string_view option = rest[i].substr(0, equals);
        const std::string_view value = inline_ ? rest[i].substr(equals + 1) : rest[i + 1];
        if (auto refused = TakeOption(option, value, asked); !refused.empty())
            return Fail(2, refused);
        options = true;
        const std::size_t taken = inline_ ? 1 : 2;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.begin() + static_cast<std::ptrdiff_t>(i + taken));
    }
    if (asked.scopes && asked.scopes->Empty())
        return Fail(2, "--scope wants at least one of " + Web::KeyScopes::All().Text());
    const std::string_view verb = rest.empty() ? std::string_view() : rest[0];
    std::optional<long long> id;
    if (verb == "revoke" && rest.size() == 2 && !(id = IdOf(rest[1])))
        return Fail(2, "a key's ID is the number key list shows");
    const bool fits = (verb == "list" && rest.size() == 1) || (verb == "revoke" && id) ||
                      (verb == "create" && rest.size() == 2 && IsAccountName(rest[1]));
    if (!fits || (options && verb != "create"))
        return Fail(2, Usage);
    auto db = OpenAccounts(*location);
    if (!db)
        return 1;
    if (verb == "list")
        return List(*db);
    if (verb == "revoke")
        return Revoke(*db, *id);
    return Create(*db, rest[1], std::move(asked));
}

} // namespace KurzoShare::Admin

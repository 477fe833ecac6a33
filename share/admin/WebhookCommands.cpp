// "kurzo-share webhook add URL --events LIST [--account NAME] | list | remove ID":
// the webhook endpoints. A new endpoint's secret is printed once; the
// service keeps it to sign with and never shows it again.

#include "admin/Commands.h"
#include "admin/OpenAccounts.h"
#include "events/HookSigning.h"
#include "events/PeerAddress.h"
#include "store/HookDb.h"
#include "store/HookEvents.h"
#include "web/reply/WebPage.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace KurzoShare::Admin {
namespace {

constexpr std::string_view Usage =
    "usage: kurzo-share webhook add URL --events link.created,link.updated,link.deleted,link.visited"
    " [--account NAME] | list | remove ID [--db PATH|URI]";

std::vector<std::string> Split(std::string_view Text)
{
    std::vector<std::string> out;
    while (!Text.empty()) {
        const auto comma = Text.find(',');
        out.emplace_back(Text.substr(0, comma));
        Text = comma == std::string_view::npos ? std::string_view() : Text.substr(comma + 1);
    }
    return out;
}

std::optional<long long> IdOf(std::string_view Text)
{
    long long id = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), id);
    if (error != std::errc() || end != Text.data() + Text.size() || id < 1)
        return std::nullopt;
    return id;
}

// The value after Flag in Rest, taken out of it; empty when it is not there.
std::string TakeOption(Args &Rest, std::string_view Flag)
{
    for (std::size_t i = 0; i + 1 < Rest.size(); ++i)
        if (Rest[i] == Flag) {
            std::string value(Rest[i + 1]);
            Rest.erase(Rest.begin() + static_cast<std::ptrdiff_t>(i), Rest.begin() + static_cast<std::ptrdiff_t>(i + 2));
            return value;
        }
    return {};
}

std::unique_ptr<HookDb> OpenHooks(const std::string &Location)
{
    auto opened = OpenHookDb(Location);
    if (auto *error = std::get_if<StoreError>(&opened)) {
        Fail(1, "database " + DescribeLocation(Location) + ": " + error->message);
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<HookDb>>(opened));
}

int Add(const std::string &Location, std::string_view Url, int Kinds, const std::string &AccountName)
{
    HookEndpoint endpoint;
    if (!AccountName.empty()) {
        auto accounts = OpenAccounts(Location);
        if (!accounts)
            return 1;
        auto found = accounts->AccountNamed(AccountName);
        if (auto *error = std::get_if<StoreError>(&found))
            return Fail(1, error->message);
        const auto &account = std::get<std::optional<Account>>(found);
        if (!account)
            return Fail(1, "no account named " + AccountName);
        endpoint.owner = account->id;
    }
    auto db = OpenHooks(Location);
    if (!db)
        return 1;
    endpoint.url = std::string(Url);
    endpoint.kinds = Kinds;
    endpoint.secret = Events::NewHookSecret();
    endpoint.createdAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto added = db->AddEndpoint(endpoint);
    if (auto *error = std::get_if<StoreError>(&added))
        return Fail(1, error->message);
    std::fprintf(stderr, "webhook %lld; its secret is shown this once, keep it now:\n", std::get<long long>(added));
    std::printf("%s\n", endpoint.secret.c_str());
    return 0;
}

int List(const std::string &Location)
{
    auto db = OpenHooks(Location);
    if (!db)
        return 1;
    auto all = db->Endpoints(std::nullopt);
    if (auto *error = std::get_if<StoreError>(&all))
        return Fail(1, error->message);
    for (const auto &endpoint : std::get<std::vector<HookEndpoint>>(all)) {
        std::string kinds;
        for (const auto &name : HookKindNames(endpoint.kinds))
            kinds += (kinds.empty() ? "" : ",") + name;
        std::printf("%lld\t%s\t%s\t%s\t%s\t%s\n", endpoint.id, endpoint.url.c_str(), kinds.c_str(),
                    endpoint.owner ? std::to_string(*endpoint.owner).c_str() : "all",
                    IsoTime(endpoint.createdAt).c_str(), endpoint.pausedAt ? "paused" : "active");
    }
    return 0;
}

int Remove(const std::string &Location, long long Id)
{
    auto db = OpenHooks(Location);
    if (!db)
        return 1;
    auto removed = db->RemoveEndpoint(Id);
    if (auto *error = std::get_if<StoreError>(&removed))
        return Fail(1, error->message);
    if (!std::get<bool>(removed))
        return Fail(1, "no webhook " + std::to_string(Id));
    std::printf("webhook %lld removed\n", Id);
    return 0;
}

} // namespace

int WebhookCommand(const Args &Given)
{
    Args rest = Given;
    std::string error;
    const auto location = TakeDb(rest, error);
    if (!location)
        return Fail(2, error);
    const std::string events = TakeOption(rest, "--events");
    const std::string account = TakeOption(rest, "--account");
    const std::string_view verb = rest.empty() ? std::string_view() : rest[0];
    if (verb == "list" && rest.size() == 1 && events.empty() && account.empty())
        return List(*location);
    if (verb == "remove" && rest.size() == 2 && events.empty() && account.empty()) {
        const auto id = IdOf(rest[1]);
        if (!id)
            return Fail(2, "a webhook's ID is the number webhook list shows");
        return Remove(*location, *id);
    }
    if (verb != "add" || rest.size() != 2 || events.empty())
        return Fail(2, Usage);
    const auto kinds = HookKindsOf(Split(events));
    if (!kinds)
        return Fail(2, "--events takes link.created, link.updated, link.deleted and link.visited, comma-separated");
    // Plain http is taken here: the service delivers to it only with --webhook-allow-private.
    if (auto problem = Events::EndpointUrlProblem(rest[1], true))
        return Fail(2, *problem);
    if (!account.empty() && !IsAccountName(account))
        return Fail(2, "no account named " + account);
    return Add(*location, rest[1], *kinds, account);
}

} // namespace KurzoShare::Admin

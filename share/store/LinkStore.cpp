#include "store/LinkStore.h"

#include "store/postgresql/PgConnection.h"
#include "store/postgresql/PgLinkStore.h"
#include "store/sqlite/SqliteLinkStore.h"

#include <algorithm>

namespace KurzoShare {

bool IsPostgresLocation(std::string_view Location)
{
    return Location.starts_with("postgresql://") || Location.starts_with("postgres://");
}

std::string DescribeLocation(const std::string &Location)
{
    return IsPostgresLocation(Location) ? Pg::DescribeUri(Location) : "sqlite " + Location;
}

StoreResult<std::unique_ptr<LinkStore>> LinkStore::Open(StoreOptions Options)
{
    if (IsPostgresLocation(Options.location))
        return OpenPgStore(std::move(Options));
    return OpenSqliteStore(std::move(Options));
}

std::string LinkKeyOf(std::string_view Domain, std::string_view Code)
{
    if (Domain.empty())
        return std::string(Code);
    std::string key;
    key.reserve(Domain.size() + 1 + Code.size());
    key.append(Domain).push_back(LinkKeySeparator);
    key.append(Code);
    return key;
}

LinkKeyParts SplitLinkKey(std::string_view Key)
{
    const std::size_t at = Key.find(LinkKeySeparator);
    if (at == std::string_view::npos)
        return {{}, Key};
    return {Key.substr(0, at), Key.substr(at + 1)};
}

LinkKey::LinkKey(std::string_view Domain, std::string_view Code)
{
    if (Domain.empty()) {
        view_ = Code;
        return;
    }
    const std::size_t size = Domain.size() + 1 + Code.size();
    if (size > inline_.size()) {
        spilled_ = LinkKeyOf(Domain, Code);
        view_ = spilled_;
        return;
    }
    char *at = std::copy(Domain.begin(), Domain.end(), inline_.data());
    *at++ = LinkKeySeparator;
    std::copy(Code.begin(), Code.end(), at);
    view_ = std::string_view(inline_.data(), size);
}

LinkStore::~LinkStore() = default;

} // namespace KurzoShare

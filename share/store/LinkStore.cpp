/*
 * Picks the backend for a location by its URI scheme, and turns link names into the keys the
 * backends' calls take.
 */
#include "store/LinkStore.h"

#include "store/postgresql/PgConnection.h"
#include "store/postgresql/PgLinkStore.h"
#include "store/sqlite/SqliteLinkStore.h"

#include <algorithm>

namespace KurzoShare {

bool IsPostgresLocation(std::string_view Location)
{
    // Only these two prefixes count, compared case-sensitively; anything else, a relative path
    // included, is opened as an SQLite file.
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

LinkStore::~LinkStore() = default;

void LinkStore::VisitDaysOf(std::vector<LinkName> Names, long long FromDay, long long ToDay, DaysDone Done)
{
    std::vector<std::string> keys;
    keys.reserve(Names.size());
    // Each name is moved from, so its key string is taken rather than copied.
    for (auto &name : Names)
        keys.push_back(std::move(name).key());
    VisitDaysByKeys(std::move(keys), FromDay, ToDay, std::move(Done));
}

} // namespace KurzoShare

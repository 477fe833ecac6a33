#include "store/LinkStore.h"

#include "store/postgresql/PgConnection.h"
#include "store/postgresql/PgLinkStore.h"
#include "store/sqlite/SqliteLinkStore.h"

#include <future>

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

LinkStore::~LinkStore() = default;

StoreResult<std::monostate> LinkStore::RecordVisits(const std::vector<std::pair<std::string, long long>> &Counts,
                                                    const std::vector<VisitRow> &)
{
    return AddVisits(Counts);
}

StoreResult<VisitSummary> LinkStore::VisitsOf(std::string_view, long long, long long)
{
    return StoreError{"this store keeps no visit statistics"};
}

ShortenResult LinkStore::ShortenNow(std::string_view LongLink, std::optional<std::string> Alias)
{
    std::promise<ShortenResult> answer;
    auto future = answer.get_future();
    Shorten(std::string(LongLink), std::move(Alias), [&answer](ShortenResult Result) {
        answer.set_value(std::move(Result));
    });
    return future.get();
}

} // namespace KurzoShare

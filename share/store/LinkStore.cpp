#include "store/LinkStore.h"

#include "store/postgresql/PgConnection.h"
#include "store/postgresql/PgLinkStore.h"
#include "store/sqlite/SqliteLinkStore.h"

#include <algorithm>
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

StoreResult<std::monostate> LinkStore::RecordVisitDays(const std::vector<std::pair<std::string, long long>> &Counts,
                                                       const std::vector<VisitDay> &)
{
    return AddVisits(Counts);
}

StoreResult<std::monostate> LinkStore::RecordVisits(const std::vector<std::pair<std::string, long long>> &Counts,
                                                    const std::vector<VisitRow> &Rows)
{
    return RecordVisitDays(Counts, DaysOfRows(Rows));
}

StoreResult<VisitSummary> LinkStore::VisitsOf(std::string_view, long long, long long)
{
    return StoreError{"this store keeps no visit statistics"};
}

// A store without read threads answers on the caller's thread, as its FindTarget does.
void LinkStore::VisitSummaryOf(std::string Code, long long FromDay, long long ToDay, SummaryDone Done)
{
    Done(VisitsOf(Code, FromDay, ToDay));
}

void LinkStore::VisitDaysOf(std::vector<std::string> Codes, long long FromDay, long long ToDay, DaysDone Done)
{
    VisitDaysByCode days;
    for (const std::string &code : Codes) {
        auto summary = VisitsOf(code, FromDay, ToDay);
        if (auto *error = std::get_if<StoreError>(&summary))
            return Done(*error);
        if (auto &found = std::get<VisitSummary>(summary).days; !found.empty())
            days[code] = std::move(found);
    }
    Done(std::move(days));
}

LinkVisitsResult LinkStore::LinkVisitsNow(std::string_view Code, long long FromDay, long long ToDay)
{
    auto info = Info(Code);
    if (auto *error = std::get_if<StoreError>(&info))
        return std::move(*error);
    auto &link = std::get<std::optional<LinkInfo>>(info);
    if (!link)
        return std::optional<LinkVisits>();
    return std::optional<LinkVisits>(LinkVisits{std::move(*link), VisitsOf(Code, FromDay, ToDay)});
}

void LinkStore::ReadLinkVisits(std::string Code, long long FromDay, long long ToDay, LinkVisitsDone Done)
{
    Done(LinkVisitsNow(Code, FromDay, ToDay));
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

StoreResult<bool> LinkStore::Remove(std::string_view Code)
{
    std::promise<StoreResult<bool>> answer;
    auto future = answer.get_future();
    Remove(std::string(Code), [&answer](StoreResult<bool> Result) { answer.set_value(std::move(Result)); });
    return future.get();
}

namespace {
StoreError NotHere() { return StoreError{"this store cannot do that"}; }
} // namespace

void LinkStore::FindTarget(std::string Code, FindDone Done)
{
    auto found = Find(Code);
    if (auto *error = std::get_if<StoreError>(&found))
        return Done(*error);
    auto &link = std::get<std::optional<std::string>>(found);
    if (!link)
        return Done(std::optional<LinkTarget>());
    LinkTarget target;
    target.longLink = std::move(*link);
    Done(std::optional<LinkTarget>(std::move(target)));
}
std::optional<FindResult> LinkStore::FindCached(std::string_view) { return std::nullopt; }
void LinkStore::Create(NewLink, ShortenDone Done) { Done(NotHere()); }
void LinkStore::Update(std::string, LinkPatch, UpdateDone Done) { Done(NotHere()); }
void LinkStore::Remove(std::string, RemoveDone Done) { Done(NotHere()); }
void LinkStore::Get(std::string, RecordDone Done) { Done(NotHere()); }
void LinkStore::List(ListQuery, ListDone Done) { Done(NotHere()); }
void LinkStore::ExportAll(ExportRow, ExportDone Done) { Done(NotHere()); }
void LinkStore::ImportRecords(std::vector<LinkRecord>, RowCheck, ImportDone Done) { Done(NotHere()); }
void LinkStore::TakeVisit(std::string, TakeDone Done) { Done(NotHere()); }
void LinkStore::AddVisitsAsync(std::vector<std::pair<std::string, long long>> Counts, VisitsDone Done)
{
    Done(AddVisits(Counts));
}

} // namespace KurzoShare

#pragma once
// The link store's answers waited for, for tests and benchmarks. Each call is
// made of the calls the service itself makes, and waits a bounded time, so
// that a lost answer fails instead of hanging.

#include "store/LinkStore.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace KurzoTest {

inline constexpr auto StoreAnswerBound = std::chrono::seconds(30);

// Begin starts one of the store's calls with the callback it is given. The answer that callback
// gets, or a StoreError when none came within the bound (a late one is then dropped).
// R is the answer's type, one that can hold a StoreError.
template <class R, class Start>
R AwaitStore(Start &&Begin)
{
    auto answer = std::make_shared<std::promise<R>>();
    auto future = answer->get_future();
    Begin([answer](R Result) { answer->set_value(std::move(Result)); });
    if (future.wait_for(StoreAnswerBound) != std::future_status::ready)
        return R(KurzoShare::StoreError{"the store gave no answer in time"});
    return future.get();
}

inline KurzoShare::ShortenResult ShortenNow(KurzoShare::LinkStore &Store, std::string_view LongLink,
                                            std::optional<std::string> Alias = {})
{
    return AwaitStore<KurzoShare::ShortenResult>([&](auto Done) {
        Store.Shorten(std::string(LongLink), std::move(Alias), std::move(Done));
    });
}

// Key's long link, as a redirect finds it: from the caches, else from the store's read threads.
inline KurzoShare::StoreResult<std::optional<std::string>> FindNow(KurzoShare::LinkStore &Store, std::string_view Key)
{
    auto found = Store.FindCached(Key);
    if (!found)
        found = AwaitStore<KurzoShare::FindResult>([&](auto Done) { Store.FindTarget(KurzoShare::LinkName::OfKey(Key), std::move(Done)); });
    if (auto *error = std::get_if<KurzoShare::StoreError>(&*found))
        return std::move(*error);
    auto &target = std::get<std::optional<KurzoShare::LinkTarget>>(*found);
    if (!target)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(target->longLink));
}

inline KurzoShare::StoreResult<std::optional<KurzoShare::LinkInfo>> InfoNow(KurzoShare::LinkStore &Store,
                                                                           std::string_view Key)
{
    auto read = AwaitStore<KurzoShare::LinkVisitsResult>(
        [&](auto Done) { Store.ReadLinkVisits(KurzoShare::LinkName::OfKey(Key), 0, 0, std::move(Done)); });
    if (auto *error = std::get_if<KurzoShare::StoreError>(&read))
        return std::move(*error);
    auto &found = std::get<std::optional<KurzoShare::LinkVisits>>(read);
    if (!found)
        return std::optional<KurzoShare::LinkInfo>();
    return std::optional<KurzoShare::LinkInfo>(std::move(found->link));
}

inline KurzoShare::StoreResult<KurzoShare::VisitSummary> VisitsOfNow(KurzoShare::LinkStore &Store, std::string_view Key,
                                                                     long long FromDay, long long ToDay)
{
    return AwaitStore<KurzoShare::StoreResult<KurzoShare::VisitSummary>>(
        [&](auto Done) { Store.VisitSummaryOf(KurzoShare::LinkName::OfKey(Key), FromDay, ToDay, std::move(Done)); });
}

// How many links the store holds: the rows an export gives.
inline KurzoShare::StoreResult<long long> CountNow(KurzoShare::LinkStore &Store)
{
    return AwaitStore<KurzoShare::StoreResult<long long>>(
        [&](auto Done) { Store.ExportAll([](KurzoShare::LinkRecord &&) { return true; }, std::move(Done)); });
}

inline KurzoShare::StoreResult<bool> RemoveNow(KurzoShare::LinkStore &Store, std::string_view Key)
{
    return AwaitStore<KurzoShare::StoreResult<bool>>(
        [&](auto Done) { Store.Remove(KurzoShare::LinkName::OfKey(Key), std::move(Done)); });
}

// Visit totals alone, as a flush with no facts writes them.
inline KurzoShare::StoreResult<std::monostate> AddVisitsNow(KurzoShare::LinkStore &Store,
                                                           const std::vector<std::pair<std::string, long long>> &Counts)
{
    return Store.RecordVisitDays(Counts, {});
}

// The totals and the facts of whole visits, grouped by day as the visit counter does.
inline KurzoShare::StoreResult<std::monostate> RecordVisitsNow(KurzoShare::LinkStore &Store,
                                                              const std::vector<std::pair<std::string, long long>> &Counts,
                                                              const std::vector<KurzoShare::VisitRow> &Rows)
{
    return Store.RecordVisitDays(Counts, KurzoShare::DaysOfRows(Rows));
}

inline bool Healthy(const KurzoShare::LinkStore &Store) { return !Store.HealthProblem(); }

} // namespace KurzoTest

#pragma once
// The visits in an SQLite store: the totals in the links table, each link's
// visits per day in visit_totals and each fact's values per link and day in
// visit_facts (bounded: VisitValuesKept values and "(other)"), written by
// statements the writer prepares once and steps once per code, day and value.

#include "store/LinkStore.h"
#include "store/VisitStats.h"
#include "store/sqlite/SqliteHandles.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoShare::Sqlite {

// The tables of schema 6 (the upgrade fills them from the older visit_days).
std::optional<StoreError> MakeVisitSchema(sqlite3 *Db);
// The writer's statements for WriteVisits, kept for its connection's life.
struct VisitWrites {
    StmtPtr total, day, addToValue, addValue, countValues, foldIntoOther, dropFolded;
};
// Both prepared, or nullopt (the connection's error says why).
std::optional<VisitWrites> PrepareVisitWrites(sqlite3 *Db);
// One transaction: Counts into links.visits, Days into the days and facts.
std::optional<StoreError> WriteVisits(sqlite3 *Db, VisitWrites &Statements,
                                      const std::vector<std::pair<std::string, long long>> &Counts,
                                      const std::vector<VisitDay> &Days);
StoreResult<VisitSummary> ReadVisits(sqlite3 *Db, std::string_view Key, long long FromDay, long long ToDay);
// Each code's visits per day, in one statement whatever the number of codes.
StoreResult<VisitDaysByCode> ReadVisitDays(sqlite3 *Db, const std::vector<std::string> &Keys, long long FromDay,
                                           long long ToDay);
// A removed link's facts go with it, so that a code made again starts afresh.
bool ForgetVisits(sqlite3 *Db, std::string_view Key);

} // namespace KurzoShare::Sqlite

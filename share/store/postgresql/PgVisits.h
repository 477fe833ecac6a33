#pragma once
// The visits in a PostgreSQL store: the totals in the links table and the
// facts per day in a table of their own, both written by one statement per
// batch (and so in one transaction and one round trip).

#include "store/postgresql/PgConnection.h"
#include "store/LinkStore.h"
#include "store/VisitStats.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KurzoShare::Pg {

// The visits table; made under the schema's lock, so that instances starting at once never race.
extern const char *const VisitSchemaSql;

extern const char *const RecordVisitsSql;
// RecordVisitsSql's parameters, rows merged and sorted so that instances
// writing the same rows take them in one order and cannot deadlock.
std::vector<std::string> RecordVisitsParams(const std::vector<std::pair<std::string, long long>> &Counts,
                                            const std::vector<VisitRow> &Rows);

// $1 code, $2 first day, $3 last day, $4 top size.
extern const char *const VisitSummarySql;
VisitSummary SummaryOf(PGresult *Rows);
// $1 the codes as a text array, $2 first day, $3 last day: code, day, visits.
extern const char *const VisitDaysSql;
VisitDaysByCode DaysOf(PGresult *Rows);

} // namespace KurzoShare::Pg

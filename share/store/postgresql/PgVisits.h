#pragma once
// The visits in a PostgreSQL store: the totals in the links table, each
// link's visits per day in visit_totals and each fact's values per link and
// day in visit_facts (bounded: VisitValuesKept values and "(other)"). A batch
// is one transaction of three statements whatever the number of codes: the
// totals first, whose rows of visit_totals hold every other writer of the
// same link and day (also on other instances) till the commit, then the
// values, then the fold of what is past the kept ones where a value is new.

#include "store/postgresql/PgConnection.h"
#include "store/LinkStore.h"
#include "store/VisitStats.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KurzoShare::Pg {

// The visit tables of schema 6, made under the schema's lock.
extern const char *const VisitSchemaSql[2];

// The first two statements' parameters, rows merged and sorted so that
// writers of the same rows take them in one order; the fold's come from
// what the second answers.
struct VisitBatch {
    std::vector<std::string> totals, values;
    std::vector<std::pair<std::string, long long>> counts; // as given, for the webhooks' event
};
extern const char *const VisitTotalsSql;
extern const char *const VisitValuesSql;
extern const char *const VisitFoldSql;
VisitBatch VisitBatchOf(const std::vector<std::pair<std::string, long long>> &Counts,
                        const std::vector<VisitDay> &Days);
// The batch in one transaction on Conn (rolled back on a failure).
std::optional<StoreError> WriteVisitBatch(Connection &Conn, const VisitBatch &Batch);

// $1 code, $2 first day, $3 last day.
extern const char *const VisitSummarySql;
VisitSummary SummaryOf(PGresult *Rows);
// $1 the codes as a text array, $2 first day, $3 last day: code, day, visits.
extern const char *const VisitDaysSql;
VisitDaysByCode DaysOf(PGresult *Rows);

} // namespace KurzoShare::Pg

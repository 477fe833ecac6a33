#include "store/postgresql/PgVisits.h"
#include "store/postgresql/PgOutbox.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace KurzoShare::Pg {

const char *const VisitSchemaSql[2] = {
    "CREATE TABLE visit_totals (code text NOT NULL, day bigint NOT NULL, visits bigint NOT NULL,"
    " PRIMARY KEY (code, day))",
    "CREATE TABLE visit_facts (code text NOT NULL, day bigint NOT NULL, kind text NOT NULL, value text NOT NULL,"
    " visits bigint NOT NULL, PRIMARY KEY (code, day, kind, value))",
};

// A total stops at MaxVisitCount (2^53 - 1) rather than overflow.
static_assert(MaxVisitCount == 9007199254740991, "the SQL below spells the bound out");
const char *const VisitTotalsSql =
    "WITH totals AS (UPDATE links SET visits = least(links.visits, 9007199254740991 - u.n) + u.n"
    "  FROM unnest($1::text[], $2::bigint[]) AS u(c, n) WHERE links.code = u.c RETURNING 1),"
    " days AS (INSERT INTO visit_totals (code, day, visits)"
    "  SELECT * FROM unnest($3::text[], $4::bigint[], $5::bigint[])"
    "  ON CONFLICT (code, day) DO UPDATE SET visits = visit_totals.visits + excluded.visits RETURNING 1)"
    " SELECT (SELECT count(*) FROM totals), (SELECT count(*) FROM days)";

// Answers each link, day and fact that got a new value (xmax is 0 only on a
// row this statement inserted): only those may be past the kept ones.
const char *const VisitValuesSql =
    "WITH written AS (INSERT INTO visit_facts (code, day, kind, value, visits)"
    "  SELECT * FROM unnest($1::text[], $2::bigint[], $3::text[], $4::text[], $5::bigint[])"
    "  ON CONFLICT (code, day, kind, value) DO UPDATE SET visits = visit_facts.visits + excluded.visits"
    "  RETURNING code, day, kind, value, xmax = 0 AS inserted)"
    " SELECT code, day, kind FROM written WHERE inserted AND value NOT IN ('', '(other)')"
    " GROUP BY code, day, kind ORDER BY code, day, kind";

// Of each link, day and fact given, the values past the $4 with the most
// visits (then the first by value) are summed into "(other)" and dropped.
const char *const VisitFoldSql =
    "WITH g AS (SELECT * FROM unnest($1::text[], $2::bigint[], $3::text[]) AS g(code, day, kind)),"
    " ranked AS (SELECT f.code, f.day, f.kind, f.value, row_number() OVER"
    "  (PARTITION BY f.code, f.day, f.kind ORDER BY f.visits DESC, f.value COLLATE \"C\") AS place"
    "  FROM visit_facts f JOIN g ON f.code = g.code AND f.day = g.day AND f.kind = g.kind"
    "  WHERE f.value NOT IN ('', '(other)')),"
    " gone AS (DELETE FROM visit_facts f USING ranked r WHERE r.place > $4::bigint AND f.code = r.code"
    "  AND f.day = r.day AND f.kind = r.kind AND f.value = r.value RETURNING f.code, f.day, f.kind, f.visits)"
    " INSERT INTO visit_facts (code, day, kind, value, visits)"
    " SELECT code, day, kind, '(other)', sum(visits) FROM gone GROUP BY code, day, kind"
    " ON CONFLICT (code, day, kind, value) DO UPDATE SET visits = visit_facts.visits + excluded.visits";

const char *const VisitSummarySql =
    "SELECT 'day', day::text, visits FROM visit_totals WHERE code = $1 AND day BETWEEN $2::bigint AND $3::bigint"
    " UNION ALL SELECT kind, value, sum(visits) FROM visit_facts"
    "  WHERE code = $1 AND day BETWEEN $2::bigint AND $3::bigint AND value <> '' GROUP BY kind, value";

const char *const VisitDaysSql =
    "SELECT code, day, visits FROM visit_totals"
    " WHERE code = ANY($1::text[]) AND day BETWEEN $2::bigint AND $3::bigint ORDER BY code, day";

VisitBatch VisitBatchOf(const std::vector<std::pair<std::string, long long>> &Counts,
                        const std::vector<VisitDay> &Days)
{
    std::map<std::string, long long> totals;
    for (const auto &[code, visits] : Counts)
        totals[code] += visits;
    std::map<std::pair<std::string, long long>, long long> days;
    using Key = std::tuple<std::string, long long, std::string_view, std::string>;
    std::map<Key, long long> values;
    for (const VisitDay &day : Days) {
        days[{day.code, day.day}] += day.visits;
        for (std::size_t fact = 0; fact < VisitFactCount; ++fact)
            for (const auto &[value, visits] : day.facts[fact])
                values[Key{day.code, day.day, VisitFactNames[fact], value}] += visits;
    }
    // Bounded here too, whoever made the batch: each group's values as BoundValues leaves them.
    std::map<std::tuple<std::string, long long, std::string_view>, VisitValues> groups;
    for (auto &[key, visits] : values)
        groups[{std::get<0>(key), std::get<1>(key), std::get<2>(key)}].emplace_back(std::get<3>(key), visits);
    std::vector<std::vector<std::string>> columns(8);
    for (const auto &[code, visits] : totals) {
        columns[0].push_back(code);
        columns[1].push_back(std::to_string(visits));
    }
    for (const auto &[key, visits] : days) {
        columns[2].push_back(key.first);
        columns[3].push_back(std::to_string(key.second));
        columns[4].push_back(std::to_string(visits));
    }
    std::vector<std::vector<std::string>> rows(5);
    for (auto &[group, list] : groups) {
        const auto &[code, day, fact] = group;
        BoundValues(list);
        std::sort(list.begin(), list.end());
        for (const auto &[value, visits] : list) {
            rows[0].push_back(code);
            rows[1].push_back(std::to_string(day));
            rows[2].push_back(std::string(fact));
            rows[3].push_back(value);
            rows[4].push_back(std::to_string(visits));
        }
    }
    VisitBatch batch;
    batch.counts = Counts;
    batch.totals = {TextArray(columns[0]), PlainArray(columns[1]), TextArray(columns[2]), PlainArray(columns[3]),
                    PlainArray(columns[4])};
    batch.values = {TextArray(rows[0]), PlainArray(rows[1]), TextArray(rows[2]), TextArray(rows[3]),
                    PlainArray(rows[4])};
    return batch;
}

namespace {

// The groups VisitValuesSql answered, as VisitFoldSql's parameters.
std::vector<std::string> FoldParams(PGresult *Grown)
{
    std::vector<std::vector<std::string>> columns(3);
    for (int row = 0; row < PQntuples(Grown); ++row)
        for (int column = 0; column < 3; ++column)
            columns[static_cast<std::size_t>(column)].push_back(Text(Grown, row, column));
    return {TextArray(columns[0]), PlainArray(columns[1]), TextArray(columns[2]), std::to_string(VisitValuesKept)};
}

std::optional<StoreError> WriteAll(Connection &Conn, const VisitBatch &Batch)
{
    if (auto done = Conn.Run(VisitTotalsSql, Batch.totals); auto *error = std::get_if<StoreError>(&done))
        return *error;
    auto grown = Conn.Run(VisitValuesSql, Batch.values);
    if (auto *error = std::get_if<StoreError>(&grown))
        return *error;
    if (PGresult *groups = std::get<ResultPtr>(grown).get(); PQntuples(groups) > 0)
        if (auto done = Conn.Run(VisitFoldSql, FoldParams(groups)); auto *error = std::get_if<StoreError>(&done))
            return *error;
    // The flush's counts ride in its own transaction: one event, not one per visit.
    if (auto error = WriteVisitEvents(Conn, Batch.counts))
        return error;
    if (auto committed = Conn.Run("COMMIT"); auto *error = std::get_if<StoreError>(&committed))
        return *error;
    return std::nullopt;
}

} // namespace

std::optional<StoreError> WriteVisitBatch(Connection &Conn, const VisitBatch &Batch)
{
    if (auto begun = Conn.Run("BEGIN"); auto *error = std::get_if<StoreError>(&begun))
        return *error;
    auto failure = WriteAll(Conn, Batch);
    if (failure && !Conn.Broken())
        Conn.Run("ROLLBACK");
    return failure;
}

VisitSummary SummaryOf(PGresult *Rows)
{
    VisitSummaryBuilder summary;
    for (int row = 0; row < PQntuples(Rows); ++row) {
        const std::string kind = Text(Rows, row, 0);
        const long long visits = Int(Rows, row, 2);
        if (kind == "day")
            summary.Day(Int(Rows, row, 1), visits);
        else
            summary.Value(kind, Text(Rows, row, 1), visits);
    }
    return summary.Done();
}

VisitDaysByCode DaysOf(PGresult *Rows)
{
    VisitDaysByCode days;
    for (int row = 0; row < PQntuples(Rows); ++row)
        days[Text(Rows, row, 0)].emplace_back(Int(Rows, row, 1), Int(Rows, row, 2));
    return days;
}

} // namespace KurzoShare::Pg

#include "store/sqlite/SqliteVisits.h"

#include "store/sqlite/SqliteHandles.h"
#include "store/sqlite/SqliteSchema.h"

#include <nlohmann/json.hpp>

namespace KurzoShare::Sqlite {
namespace {

// A batch is a few statements stepped many times, each row bound as it is:
// no text to build or parse a row (SQLite's own B-tree work is what is left).
static_assert(MaxVisitCount == 9007199254740991, "the SQL below spells the bound out");
// A total stops at MaxVisitCount (2^53 - 1) rather than overflow.
constexpr const char *AddTotal = "UPDATE links SET visits = min(visits, 9007199254740991 - ?2) + ?2 WHERE code = ?1";
constexpr const char *AddFacts =
    "INSERT INTO visit_days (code, day, referrer, browser, system, device, country, visits)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
    " ON CONFLICT (code, day, referrer, browser, system, device, country)"
    " DO UPDATE SET visits = visits + excluded.visits";

// Every list in one query: the kind, the value and the visits.
constexpr const char *Summary =
    "WITH v AS (SELECT * FROM visit_days WHERE code = ?1 AND day BETWEEN ?2 AND ?3)"
    " SELECT * FROM (SELECT 'day', day, sum(visits) FROM v GROUP BY day ORDER BY day)"
    " UNION ALL SELECT * FROM (SELECT 'referrer', referrer, sum(visits) AS n FROM v WHERE referrer <> ''"
    "  GROUP BY referrer ORDER BY n DESC, referrer LIMIT ?4)"
    " UNION ALL SELECT * FROM (SELECT 'country', country, sum(visits) AS n FROM v WHERE country <> ''"
    "  GROUP BY country ORDER BY n DESC, country LIMIT ?4)"
    " UNION ALL SELECT * FROM (SELECT 'browser', browser, sum(visits) AS n FROM v WHERE browser <> ''"
    "  GROUP BY browser ORDER BY n DESC, browser LIMIT ?4)"
    " UNION ALL SELECT * FROM (SELECT 'system', system, sum(visits) AS n FROM v WHERE system <> ''"
    "  GROUP BY system ORDER BY n DESC, system LIMIT ?4)"
    " UNION ALL SELECT * FROM (SELECT 'device', device, sum(visits) AS n FROM v WHERE device <> ''"
    "  GROUP BY device ORDER BY n DESC, device LIMIT ?4)";

// The codes go in as one JSON array; the key's (code, day) prefix finds each code's days.
constexpr const char *DaysOfCodes =
    "SELECT code, day, sum(visits) FROM visit_days"
    " WHERE code IN (SELECT value FROM json_each(?1)) AND day BETWEEN ?2 AND ?3"
    " GROUP BY code, day ORDER BY code, day";

// The text stays the caller's until the statement is reset: no copy.
bool BindKept(sqlite3_stmt *Stmt, int Index, std::string_view Text)
{
    return sqlite3_bind_text(Stmt, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC) == SQLITE_OK;
}

bool StepOnce(sqlite3_stmt *Stmt) { return sqlite3_step(Stmt) == SQLITE_DONE; }

std::optional<StoreError> WriteBoth(sqlite3 *Db, VisitWrites &Statements,
                                    const std::vector<std::pair<std::string, long long>> &Counts,
                                    const std::vector<VisitRow> &Rows)
{
    for (const auto &[code, visits] : Counts) {
        StmtUse total(Statements.total.get());
        if (!BindKept(total.get(), 1, code) || sqlite3_bind_int64(total.get(), 2, visits) != SQLITE_OK ||
            !StepOnce(total.get()))
            return ErrorOf(Db, "cannot count visits");
    }
    for (const VisitRow &row : Rows) {
        const VisitFacts &f = row.facts;
        StmtUse facts(Statements.facts.get());
        sqlite3_stmt *s = facts.get();
        if (!BindKept(s, 1, row.code) || sqlite3_bind_int64(s, 2, f.day) != SQLITE_OK || !BindKept(s, 3, f.referrer) ||
            !BindKept(s, 4, f.browser) || !BindKept(s, 5, f.system) || !BindKept(s, 6, f.device) ||
            !BindKept(s, 7, f.country) || sqlite3_bind_int64(s, 8, row.visits) != SQLITE_OK || !StepOnce(s))
            return ErrorOf(Db, "cannot keep the visits' facts");
    }
    return std::nullopt;
}

} // namespace

std::optional<StoreError> MakeVisitSchema(sqlite3 *Db)
{
    if (!Exec(Db, "CREATE TABLE IF NOT EXISTS visit_days ("
                  " code TEXT NOT NULL, day INTEGER NOT NULL, referrer TEXT NOT NULL, browser TEXT NOT NULL,"
                  " system TEXT NOT NULL, device TEXT NOT NULL, country TEXT NOT NULL,"
                  " visits INTEGER NOT NULL,"
                  " PRIMARY KEY (code, day, referrer, browser, system, device, country)) WITHOUT ROWID"))
        return ErrorOf(Db, "cannot set up the visits table");
    return std::nullopt;
}

std::optional<VisitWrites> PrepareVisitWrites(sqlite3 *Db)
{
    VisitWrites made{Prepare(Db, AddTotal), Prepare(Db, AddFacts)};
    if (!made.total || !made.facts)
        return std::nullopt;
    return made;
}

std::optional<StoreError> WriteVisits(sqlite3 *Db, VisitWrites &Statements,
                                      const std::vector<std::pair<std::string, long long>> &Counts,
                                      const std::vector<VisitRow> &Rows)
{
    if (Counts.empty() && Rows.empty())
        return std::nullopt;
    if (!Exec(Db, "BEGIN IMMEDIATE"))
        return ErrorOf(Db, "begin");
    if (auto error = WriteBoth(Db, Statements, Counts, Rows)) {
        Exec(Db, "ROLLBACK");
        return error;
    }
    if (!Exec(Db, "COMMIT")) {
        auto error = ErrorOf(Db, "commit");
        Exec(Db, "ROLLBACK");
        return error;
    }
    return std::nullopt;
}

StoreResult<VisitSummary> ReadVisits(sqlite3 *Db, std::string_view Code, long long FromDay, long long ToDay)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(Db, Summary, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return ErrorOf(Db, "cannot read the visits");
    }
    StmtPtr statement(raw);
    if (!BindText(statement.get(), 1, Code) || sqlite3_bind_int64(statement.get(), 2, FromDay) != SQLITE_OK ||
        sqlite3_bind_int64(statement.get(), 3, ToDay) != SQLITE_OK ||
        sqlite3_bind_int64(statement.get(), 4, static_cast<long long>(VisitTopSize)) != SQLITE_OK)
        return ErrorOf(Db, "bind");
    VisitSummary summary;
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const std::string kind = ColumnText(statement.get(), 0);
        const long long visits = sqlite3_column_int64(statement.get(), 2);
        if (kind == "day") {
            summary.days.emplace_back(sqlite3_column_int64(statement.get(), 1), visits);
            summary.total += visits;
            continue;
        }
        VisitSummary::Top &top = kind == "referrer" ? summary.referrers
                                 : kind == "country" ? summary.countries
                                 : kind == "browser" ? summary.browsers
                                 : kind == "system"  ? summary.systems
                                                     : summary.devices;
        top.emplace_back(ColumnText(statement.get(), 1), visits);
    }
    if (rc != SQLITE_DONE)
        return ErrorOf(Db, "cannot read the visits");
    return summary;
}

StoreResult<VisitDaysByCode> ReadVisitDays(sqlite3 *Db, const std::vector<std::string> &Codes, long long FromDay,
                                           long long ToDay)
{
    VisitDaysByCode days;
    if (Codes.empty())
        return days;
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(Db, DaysOfCodes, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return ErrorOf(Db, "cannot read the visits");
    }
    StmtPtr statement(raw);
    const std::string codes = nlohmann::json(Codes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!BindText(statement.get(), 1, codes) || sqlite3_bind_int64(statement.get(), 2, FromDay) != SQLITE_OK ||
        sqlite3_bind_int64(statement.get(), 3, ToDay) != SQLITE_OK)
        return ErrorOf(Db, "bind");
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
        days[ColumnText(statement.get(), 0)].emplace_back(sqlite3_column_int64(statement.get(), 1),
                                                          sqlite3_column_int64(statement.get(), 2));
    if (rc != SQLITE_DONE)
        return ErrorOf(Db, "cannot read the visits");
    return days;
}

bool ForgetVisits(sqlite3 *Db, std::string_view Code)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(Db, "DELETE FROM visit_days WHERE code = ?1", -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    StmtPtr statement(raw);
    return BindText(statement.get(), 1, Code) && sqlite3_step(statement.get()) == SQLITE_DONE;
}

} // namespace KurzoShare::Sqlite

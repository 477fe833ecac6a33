/*
 * Writes batches of visits and reads them back. WriteVisits runs one batch in one IMMEDIATE
 * transaction: it adds to each link's total, upserts each day's total and each fact's values for
 * that day, and notes the counts for webhooks. A fact that gets a new value has its values past
 * VisitValuesKept folded into "(other)". Any failure rolls the whole batch back.
 * PrepareVisitWrites prepares the seven write statements once, and each use binds and steps them
 * inside a StmtUse. The reads prepare their own statements: one key's summary over a range of
 * days, or the day totals of many keys.
 */
#include "store/sqlite/SqliteVisits.h"

#include "store/sqlite/SqliteHandles.h"
#include "store/sqlite/SqliteOutbox.h"
#include "store/sqlite/SqliteSchema.h"

#include <nlohmann/json.hpp>

namespace KurzoShare::Sqlite {
namespace {

// A batch is a few statements stepped many times, each row bound as it is:
// no text to build or parse a row (SQLite's own B-tree work is what is left).
static_assert(MaxVisitCount == 9007199254740991, "the SQL below spells the bound out");
// A total stops at MaxVisitCount (2^53 - 1) rather than overflow.
constexpr const char *AddTotal = "UPDATE links SET visits = min(visits, 9007199254740991 - ?2) + ?2 WHERE code = ?1";
// Keeps one row per key and day; a repeat adds to that row instead of failing on the primary key.
constexpr const char *AddDay = "INSERT INTO visit_totals (code, day, visits) VALUES (?1, ?2, ?3)"
                               " ON CONFLICT (code, day) DO UPDATE SET visits = visits + excluded.visits";
// A value seen before is added to; only a new one is inserted, and only then may its fact need folding.
constexpr const char *AddToValue =
    "UPDATE visit_facts SET visits = visits + ?5 WHERE code = ?1 AND day = ?2 AND kind = ?3 AND value = ?4";
// Also used for the empty value and VisitOtherValue, which never count against the kept values and
// so never trigger a fold.
constexpr const char *AddValue =
    "INSERT INTO visit_facts (code, day, kind, value, visits) VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT (code, day, kind, value) DO UPDATE SET visits = visits + excluded.visits";
// Counts only ordinary values, leaving out the empty value and "(other)", for comparison with
// VisitValuesKept.
constexpr const char *CountValues = "SELECT count(*) FROM visit_facts WHERE code = ?1 AND day = ?2 AND kind = ?3"
                                    " AND value NOT IN ('', '(other)')";
// The values past the kept ones (the fewest visits, then the last by value) go into "(other)".
constexpr const char *FoldIntoOther =
    "INSERT INTO visit_facts (code, day, kind, value, visits)"
    " SELECT ?1, ?2, ?3, '(other)', coalesce(sum(visits), 0) FROM (SELECT visits FROM visit_facts"
    "  WHERE code = ?1 AND day = ?2 AND kind = ?3 AND value NOT IN ('', '(other)')"
    "  ORDER BY visits DESC, value LIMIT -1 OFFSET ?4) WHERE true"
    " ON CONFLICT (code, day, kind, value) DO UPDATE SET visits = visits + excluded.visits";
// Picks the same rows FoldIntoOther summed, by the same order and offset, so it must run after
// FoldIntoOther; run first, their visits would be lost.
constexpr const char *DropFolded =
    "DELETE FROM visit_facts WHERE code = ?1 AND day = ?2 AND kind = ?3 AND value IN (SELECT value FROM visit_facts"
    "  WHERE code = ?1 AND day = ?2 AND kind = ?3 AND value NOT IN ('', '(other)')"
    "  ORDER BY visits DESC, value LIMIT -1 OFFSET ?4)";

// Each day's visits, and each fact's values summed over the days: at most
// VisitValuesKept and two more per fact and day, whatever was sent.
constexpr const char *Summary =
    "SELECT 'day', day, visits FROM visit_totals WHERE code = ?1 AND day BETWEEN ?2 AND ?3"
    " UNION ALL SELECT kind, value, sum(visits) FROM visit_facts"
    "  WHERE code = ?1 AND day BETWEEN ?2 AND ?3 AND value <> '' GROUP BY kind, value";

// The codes go in as one JSON array; the key's (code, day) finds each code's days.
constexpr const char *DaysOfCodes =
    "SELECT code, day, visits FROM visit_totals"
    " WHERE code IN (SELECT value FROM json_each(?1)) AND day BETWEEN ?2 AND ?3 ORDER BY code, day";

// The text stays the caller's until the statement is reset: no copy.
bool BindKept(sqlite3_stmt *Stmt, int Index, std::string_view Text)
{
    // The length is passed, so the text needs no closing zero byte and may hold char(31).
    return sqlite3_bind_text(Stmt, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC) == SQLITE_OK;
}

// True only when the statement finished without giving a row.
bool StepOnce(sqlite3_stmt *Stmt) { return sqlite3_step(Stmt) == SQLITE_DONE; }

// Code, day and fact: the first three parameters of every fact statement.
bool BindGroup(sqlite3_stmt *Stmt, const VisitDay &Day, std::string_view Fact)
{
    // Day.code and Fact are bound without a copy, so they must outlive the statement's use.
    return BindKept(Stmt, 1, Day.code) && sqlite3_bind_int64(Stmt, 2, Day.day) == SQLITE_OK && BindKept(Stmt, 3, Fact);
}

// One value of one fact; Grown is set when it is new and an ordinary value.
bool WriteValue(sqlite3 *Db, VisitWrites &Statements, const VisitDay &Day, std::string_view Fact,
                const std::pair<std::string, long long> &Value, bool &Grown)
{
    // Empty values and VisitOtherValue skip the update and go straight to the upsert, never
    // setting Grown.
    const bool listed = !Value.first.empty() && Value.first != VisitOtherValue;
    if (listed) {
        StmtUse add(Statements.addToValue.get());
        if (!BindGroup(add.get(), Day, Fact) || !BindKept(add.get(), 4, Value.first) ||
            sqlite3_bind_int64(add.get(), 5, Value.second) != SQLITE_OK || !StepOnce(add.get()))
            return false;
        // A changed row means the value was already stored, so nothing grew.
        if (sqlite3_changes(Db) > 0)
            return true;
        Grown = true;
    }
    // Reached for a new ordinary value or for an empty or other value; the upsert adds to a row
    // that already exists.
    StmtUse insert(Statements.addValue.get());
    return BindGroup(insert.get(), Day, Fact) && BindKept(insert.get(), 4, Value.first) &&
           sqlite3_bind_int64(insert.get(), 5, Value.second) == SQLITE_OK && StepOnce(insert.get());
}

// A fact that got a new value keeps VisitValuesKept of them; the rest go into "(other)".
bool FoldFact(VisitWrites &Statements, const VisitDay &Day, std::string_view Fact)
{
    // The count is taken after the write, so it includes the value just added.
    StmtUse count(Statements.countValues.get());
    if (!BindGroup(count.get(), Day, Fact) || sqlite3_step(count.get()) != SQLITE_ROW)
        return false;
    // Example: with K values kept and K + 2 ordinary values stored, offset K picks the two with
    // the fewest visits (ties going to the later value). Their sum is added to "(other)" and they
    // are deleted, leaving K.
    if (sqlite3_column_int64(count.get(), 0) <= static_cast<long long>(VisitValuesKept))
        return true;
    // The fold runs before the drop. FoldIntoOther's SELECT ends in WHERE true because SQLite
    // needs a WHERE before ON CONFLICT in an INSERT ... SELECT.
    for (sqlite3_stmt *statement : {Statements.foldIntoOther.get(), Statements.dropFolded.get()}) {
        StmtUse use(statement);
        if (!BindGroup(statement, Day, Fact) ||
            sqlite3_bind_int64(statement, 4, static_cast<long long>(VisitValuesKept)) != SQLITE_OK ||
            !StepOnce(statement))
            return false;
    }
    return true;
}

// The day's total goes in first, then each fact in VisitFactNames order. A false return leaves the
// rollback to WriteVisits.
bool WriteDay(sqlite3 *Db, VisitWrites &Statements, const VisitDay &Day)
{
    StmtUse total(Statements.day.get());
    if (!BindKept(total.get(), 1, Day.code) || sqlite3_bind_int64(total.get(), 2, Day.day) != SQLITE_OK ||
        sqlite3_bind_int64(total.get(), 3, Day.visits) != SQLITE_OK || !StepOnce(total.get()))
        return false;
    for (std::size_t fact = 0; fact < VisitFactCount; ++fact) {
        // Bounded here too, whoever made the batch.
        VisitValues values = Day.facts[fact];
        BoundValues(values);
        // Set by any new value of this fact, so the fold runs at most once per fact and day.
        bool grown = false;
        for (const auto &value : values)
            if (!WriteValue(Db, Statements, Day, VisitFactNames[fact], value, grown))
                return false;
        if (grown && !FoldFact(Statements, Day, VisitFactNames[fact]))
            return false;
    }
    return true;
}

std::optional<StoreError> WriteBoth(sqlite3 *Db, VisitWrites &Statements,
                                    const std::vector<std::pair<std::string, long long>> &Counts,
                                    const std::vector<VisitDay> &Days)
{
    // AddTotal caps each total: with visits at MaxVisitCount - 1 and 5 added, min gives
    // MaxVisitCount - 5, and the sum is MaxVisitCount.
    for (const auto &[code, visits] : Counts) {
        StmtUse total(Statements.total.get());
        if (!BindKept(total.get(), 1, code) || sqlite3_bind_int64(total.get(), 2, visits) != SQLITE_OK ||
            !StepOnce(total.get()))
            return ErrorOf(Db, "cannot count visits");
    }
    // The day facts follow the totals in the same transaction; the first failure stops the batch
    // with the connection's error.
    for (const VisitDay &day : Days)
        if (!WriteDay(Db, Statements, day))
            return ErrorOf(Db, "cannot keep the visits' facts");
    // The flush's counts ride in its own transaction: one event, not one per visit.
    if (!WriteVisitEvents(Db, Counts))
        return ErrorOf(Db, "cannot note the visits for webhooks");
    return std::nullopt;
}

} // namespace

// Plain CREATE TABLE fails if either table exists, so this is only for a file that has neither
// yet.
std::optional<StoreError> MakeVisitSchema(sqlite3 *Db)
{
    if (!Exec(Db, "CREATE TABLE visit_totals (code TEXT NOT NULL, day INTEGER NOT NULL, visits INTEGER NOT NULL,"
                  " PRIMARY KEY (code, day)) STRICT, WITHOUT ROWID") ||
        !Exec(Db, "CREATE TABLE visit_facts (code TEXT NOT NULL, day INTEGER NOT NULL, kind TEXT NOT NULL,"
                  " value TEXT NOT NULL, visits INTEGER NOT NULL,"
                  " PRIMARY KEY (code, day, kind, value)) STRICT, WITHOUT ROWID"))
        return ErrorOf(Db, "cannot set up the visits tables");
    return std::nullopt;
}

// Returns all seven statements or none; a partly prepared set is dropped, and each StmtPtr
// finalizes its own.
std::optional<VisitWrites> PrepareVisitWrites(sqlite3 *Db)
{
    VisitWrites made{Prepare(Db, AddTotal),      Prepare(Db, AddDay),        Prepare(Db, AddToValue),
                     Prepare(Db, AddValue),      Prepare(Db, CountValues),   Prepare(Db, FoldIntoOther),
                     Prepare(Db, DropFolded)};
    if (!made.total || !made.day || !made.addToValue || !made.addValue || !made.countValues || !made.foldIntoOther ||
        !made.dropFolded)
        return std::nullopt;
    return made;
}

std::optional<StoreError> WriteVisits(sqlite3 *Db, VisitWrites &Statements,
                                      const std::vector<std::pair<std::string, long long>> &Counts,
                                      const std::vector<VisitDay> &Days)
{
    // An empty batch opens no transaction and notes no event.
    if (Counts.empty() && Days.empty())
        return std::nullopt;
    // IMMEDIATE takes the write lock before the first statement, so a busy file fails here rather
    // than halfway through the batch.
    if (!Exec(Db, "BEGIN IMMEDIATE"))
        return ErrorOf(Db, "begin");
    if (auto error = WriteBoth(Db, Statements, Counts, Days)) {
        Exec(Db, "ROLLBACK");
        return error;
    }
    // A failed commit is rolled back too, so the connection is not left inside a transaction.
    if (!Exec(Db, "COMMIT")) {
        auto error = ErrorOf(Db, "commit");
        Exec(Db, "ROLLBACK");
        return error;
    }
    return std::nullopt;
}

StoreResult<VisitSummary> ReadVisits(sqlite3 *Db, std::string_view Key, long long FromDay, long long ToDay)
{
    sqlite3_stmt *raw = nullptr;
    // Prepared for this call only; finalizing the pointer a failed prepare left is harmless.
    if (sqlite3_prepare_v2(Db, Summary, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return ErrorOf(Db, "cannot read the visits");
    }
    StmtPtr statement(raw);
    if (!BindText(statement.get(), 1, Key) || sqlite3_bind_int64(statement.get(), 2, FromDay) != SQLITE_OK ||
        sqlite3_bind_int64(statement.get(), 3, ToDay) != SQLITE_OK)
        return ErrorOf(Db, "bind");
    VisitSummaryBuilder summary;
    int rc;
    // Rows tagged 'day' hold a day number in column 1. Every other row holds a fact's kind and, in
    // column 1, a value summed over the days in range.
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const std::string kind = ColumnText(statement.get(), 0);
        const long long visits = sqlite3_column_int64(statement.get(), 2);
        if (kind == "day")
            summary.Day(sqlite3_column_int64(statement.get(), 1), visits);
        else
            summary.Value(kind, ColumnText(statement.get(), 1), visits);
    }
    if (rc != SQLITE_DONE)
        return ErrorOf(Db, "cannot read the visits");
    return summary.Done();
}

StoreResult<VisitDaysByCode> ReadVisitDays(sqlite3 *Db, const std::vector<std::string> &Keys, long long FromDay,
                                           long long ToDay)
{
    VisitDaysByCode days;
    // No keys gives an empty map without touching the file.
    if (Keys.empty())
        return days;
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(Db, DaysOfCodes, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return ErrorOf(Db, "cannot read the visits");
    }
    StmtPtr statement(raw);
    // One JSON array holds every key, so any number of keys binds as one parameter. Invalid UTF-8
    // in a key is replaced instead of throwing.
    const std::string codes = nlohmann::json(Keys).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!BindText(statement.get(), 1, codes) || sqlite3_bind_int64(statement.get(), 2, FromDay) != SQLITE_OK ||
        sqlite3_bind_int64(statement.get(), 3, ToDay) != SQLITE_OK)
        return ErrorOf(Db, "bind");
    int rc;
    // Rows arrive ordered by key and day, so each key's days are appended in day order. A key with
    // no days in range gets no entry.
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
        days[ColumnText(statement.get(), 0)].emplace_back(sqlite3_column_int64(statement.get(), 1),
                                                          sqlite3_column_int64(statement.get(), 2));
    if (rc != SQLITE_DONE)
        return ErrorOf(Db, "cannot read the visits");
    return days;
}

bool ForgetVisits(sqlite3 *Db, std::string_view Key)
{
    // Removes both the day totals and the facts of Key, stopping with false at the first statement
    // that fails.
    for (const char *sql : {"DELETE FROM visit_totals WHERE code = ?1", "DELETE FROM visit_facts WHERE code = ?1"}) {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(Db, sql, -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return false;
        }
        StmtPtr statement(raw);
        if (!BindText(statement.get(), 1, Key) || sqlite3_step(statement.get()) != SQLITE_DONE)
            return false;
    }
    return true;
}

} // namespace KurzoShare::Sqlite

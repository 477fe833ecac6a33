/*
 * Counts one visit of a link against its visit limit, telling a counted visit apart from a used-up
 * limit and from an unknown key. The update both tests and counts. Only when it changes no row
 * does a second query ask whether the key exists.
 */
#include "store/sqlite/SqliteVisitTake.h"

#include "store/sqlite/SqliteSchema.h"

namespace KurzoShare::Sqlite {
namespace {

// A link whose limit was lifted meanwhile takes the visit as well: it is a visit all the same.
constexpr const char *TakeSql = "UPDATE links SET visits = visits + 1"
                                " WHERE code = ?1 AND (max_visits IS NULL OR visits < max_visits) RETURNING visits";
constexpr const char *ExistsSql = "SELECT 1 FROM links WHERE code = ?1";

} // namespace

TakeResult TakeVisit(sqlite3 *Db, std::string_view Key)
{
    StmtPtr take = Prepare(Db, TakeSql);
    if (!take || !BindText(take.get(), 1, Key))
        return ErrorOf(Db, "cannot count a visit");
    // The RETURNING row comes first, and stepping again brings the update to SQLITE_DONE; any
    // other result is an error.
    int rc = sqlite3_step(take.get());
    std::optional<long long> visits;
    if (rc == SQLITE_ROW) {
        visits = sqlite3_column_int64(take.get(), 0);
        rc = sqlite3_step(take.get());
    }
    if (rc != SQLITE_DONE)
        return ErrorOf(Db, "cannot count a visit");
    if (visits)
        return VisitTaken{*visits};
    // No row was updated: either the link exists with its limit reached, or no link has this key.
    StmtPtr exists = Prepare(Db, ExistsSql);
    if (!exists || !BindText(exists.get(), 1, Key))
        return ErrorOf(Db, "cannot count a visit");
    rc = sqlite3_step(exists.get());
    if (rc == SQLITE_ROW)
        return VisitsUsedUp{};
    if (rc == SQLITE_DONE)
        return NoSuchCode{};
    return ErrorOf(Db, "cannot count a visit");
}

} // namespace KurzoShare::Sqlite

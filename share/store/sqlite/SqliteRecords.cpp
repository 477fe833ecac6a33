/*
 * Turns rows of the links table into LinkRecords and LinkTargets for four reads: the redirect's
 * look-up of one key, one record, a page of records, and an export of every row. ReadTarget steps
 * a statement the caller made with PrepareTarget; the other reads prepare their own on the
 * caller's connection. Every record query selects KURZO_RECORD_COLUMNS, so RecordOf can read any
 * of them by column position. The page statements share one filter and bind the same numbered
 * parameters whatever their order. They ask for one row past the limit, so ReadPage can tell
 * whether more rows follow.
 */
#include "store/sqlite/SqliteRecords.h"

#include "store/Records.h"
#include "store/sqlite/SqliteSchema.h"

#include <algorithm>

namespace KurzoShare::Sqlite {
namespace {

// Every record query selects these, in this order.
#define KURZO_RECORD_COLUMNS                                                                                          \
    "code, long_url, created_at, visits, alias, expires_at, max_visits, password_hash, redirect_status,"             \
    " forward_query, domain, owner, public_stats,"                                                                   \
    " (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM link_tags t WHERE t.code = links.code ORDER BY tag)),"   \
    " rules, split, title, description"

// A NULL column gives nullopt, so an unset expiry, visit limit or owner stays apart from a stored
// 0.
std::optional<long long> OptionalInt(sqlite3_stmt *Stmt, int Column)
{
    if (sqlite3_column_type(Stmt, Column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(Stmt, Column);
}

// Reads each column at the position KURZO_RECORD_COLUMNS gives it, so reordering that list means
// changing every index here. Column 0 holds the stored key, and only the code part SplitLinkKey
// gives back is kept. Column 13 holds the link's tags joined by char(31) in tag order, or NULL
// when it has none.
LinkRecord RecordOf(sqlite3_stmt *Stmt)
{
    LinkRecord record;
    record.code = std::string(SplitLinkKey(ColumnText(Stmt, 0)).code);
    record.longLink = ColumnText(Stmt, 1);
    record.createdAt = sqlite3_column_int64(Stmt, 2);
    record.visits = sqlite3_column_int64(Stmt, 3);
    record.alias = sqlite3_column_int(Stmt, 4) != 0;
    record.rules.expiresAt = OptionalInt(Stmt, 5);
    record.rules.maxVisits = OptionalInt(Stmt, 6);
    record.rules.passwordHash = ColumnText(Stmt, 7);
    record.rules.redirectStatus = sqlite3_column_int(Stmt, 8);
    record.rules.forwardQuery = sqlite3_column_int(Stmt, 9) != 0;
    record.domain = ColumnText(Stmt, 10);
    record.owner = OptionalInt(Stmt, 11);
    record.publicStats = sqlite3_column_int(Stmt, 12) != 0;
    record.tags = SplitTags(ColumnText(Stmt, 13));
    SetRoutingTexts(record.rules, ColumnText(Stmt, 14), ColumnText(Stmt, 15)); // written checked
    record.title = ColumnText(Stmt, 16);
    record.description = ColumnText(Stmt, 17);
    return record;
}

// The statement lives only for one call and is finalized when the StmtPtr goes. sqlite3_finalize
// on the null pointer a failed prepare may leave is a no-op. A null result lets the caller report
// the connection's error.
StmtPtr PrepareOnce(sqlite3 *Db, const char *Sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return StmtPtr(raw);
}

// Parameters: ?1 owner, ?2 search text, ?3 tag, ?4 domain, ?8 state, ?9 now. A NULL or empty one
// lets every row through. The search looks in the long link and in the code after the key's
// char(31); for a default-domain key instr gives 0, so substr starts at 1 and searches the whole
// code. State 1 keeps links with a password, 2 those expiring after now, 3 those with a visit
// limit, and 4 those expired or with their visits used up.
#define KURZO_PAGE_WHERE                                                                                              \
    " FROM links"                                                                                                     \
    " WHERE (?1 IS NULL OR owner = ?1)"                                                                              \
    " AND (?2 = '' OR instr(long_url, ?2) > 0 OR instr(substr(code, instr(code, char(31)) + 1), ?2) > 0)"             \
    " AND (?3 = '' OR EXISTS (SELECT 1 FROM link_tags t WHERE t.code = links.code AND t.tag = ?3))"                  \
    " AND (?4 IS NULL OR domain = ?4)"                                                                                \
    " AND (?8 = 0 OR (?8 = 1 AND password_hash <> '') OR (?8 = 2 AND expires_at > ?9)"                               \
    "      OR (?8 = 3 AND max_visits IS NOT NULL) OR (?8 = 4 AND (expires_at <= ?9 OR visits >= max_visits)))"
// PageSql keeps the rows after the cursor (createdAt T, code C) in newest-first order: older than
// T, or made at T with a later code. With ?5 NULL, every row is kept.
#define KURZO_PAGE_FILTER "SELECT " KURZO_RECORD_COLUMNS KURZO_PAGE_WHERE
// Every page statement names ?10, so that each binds the same parameters.
constexpr const char *PageSql =
    KURZO_PAGE_FILTER " AND (?5 IS NULL OR created_at < ?5 OR (created_at = ?5 AND code > ?6))"
    " ORDER BY created_at DESC, code LIMIT ?7 OFFSET ?10";
// The page before a cursor, nearest first; given back newest first.
constexpr const char *PageBeforeSql =
    KURZO_PAGE_FILTER " AND (created_at > ?5 OR (created_at = ?5 AND code < ?6))"
    " ORDER BY created_at ASC, code DESC LIMIT ?7 OFFSET ?10";
// Orders other than newest page by OFFSET ?10 and leave ?5 and ?6 unused. The code tie-break makes
// the order total, so an offset lands on the same rows each time.
constexpr const char *PageByVisitsSql = KURZO_PAGE_FILTER " ORDER BY visits DESC, code LIMIT ?7 OFFSET ?10";
// Sorts by the code as shown, without the domain part of its key, then by the whole key.
constexpr const char *PageByCodeSql =
    KURZO_PAGE_FILTER " ORDER BY substr(code, instr(code, char(31)) + 1), code LIMIT ?7 OFFSET ?10";
// Counts the same filtered rows as a page, but stops at 1001, so the total is never more than 1001
// however many rows match. It binds only the filter's parameters.
constexpr const char *CountSql = "SELECT count(*) FROM (SELECT 1" KURZO_PAGE_WHERE " LIMIT 1001)";

// Only the newest order has a backward statement; the other orders ignore Backward.
const char *PageStatement(const ListQuery &Query, bool Backward)
{
    switch (Query.order) {
    case ListQuery::Order::MostVisited: return PageByVisitsSql;
    case ListQuery::Order::Code: return PageByCodeSql;
    case ListQuery::Order::Newest: break;
    }
    return Backward ? PageBeforeSql : PageSql;
}

// Binds the parameters KURZO_PAGE_WHERE names, shared by the page and count statements. Owner and
// domain bind NULL when absent. q and tag always bind their text, where empty means no filter.
bool BindFilter(sqlite3_stmt *S, const ListQuery &Query)
{
    return (Query.owner ? sqlite3_bind_int64(S, 1, *Query.owner) : sqlite3_bind_null(S, 1)) == SQLITE_OK &&
           BindText(S, 2, Query.q) && BindText(S, 3, Query.tag) &&
           (Query.domain ? BindText(S, 4, *Query.domain) : sqlite3_bind_null(S, 4) == SQLITE_OK) &&
           sqlite3_bind_int(S, 8, static_cast<int>(Query.state)) == SQLITE_OK &&
           sqlite3_bind_int64(S, 9, Query.now) == SQLITE_OK;
}

// Asks for Limit + 1 rows: with Limit 20 the query may return 21, and the 21st only tells ReadPage
// that more follow. Without a cursor ?5 is NULL, which PageSql reads as the start of the list. The
// newest order pages by cursor, so its offset is bound as 0.
bool BindPage(sqlite3_stmt *S, const ListQuery &Query, const std::optional<ListPosition> &After, std::size_t Limit)
{
    const bool paged = Query.order != ListQuery::Order::Newest;
    return BindFilter(S, Query) &&
           (After ? sqlite3_bind_int64(S, 5, After->createdAt) : sqlite3_bind_null(S, 5)) == SQLITE_OK &&
           BindText(S, 6, After ? After->code : std::string()) &&
           sqlite3_bind_int64(S, 7, static_cast<long long>(Limit) + 1) == SQLITE_OK &&
           sqlite3_bind_int64(S, 10, paged ? static_cast<long long>(Query.offset) : 0) == SQLITE_OK;
}

// Errors from prepare, bind or step all carry the connection's message.
StoreResult<long long> CountPage(sqlite3 *Db, const ListQuery &Query)
{
    auto stmt = PrepareOnce(Db, CountSql);
    if (!stmt || !BindFilter(stmt.get(), Query) || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return ErrorOf(Db, "cannot count the links");
    return static_cast<long long>(sqlite3_column_int64(stmt.get(), 0));
}

} // namespace

// Selects only the columns ReadTarget reads, at the positions it reads them.
StmtPtr PrepareTarget(sqlite3 *Db)
{
    return Prepare(Db, "SELECT long_url, expires_at, max_visits, password_hash, redirect_status, forward_query, visits,"
                       " domain, rules, split FROM links WHERE code = ?1");
}

// SQLITE_DONE means no link has the key and gives an empty optional, not an error. Stored rules
// that do not read fail the look-up with the key named; a readable target then passes through
// CheckedTarget.
FindResult ReadTarget(sqlite3 *Db, sqlite3_stmt *Target, std::string_view Key)
{
    StmtUse find(Target);
    if (!BindText(find.get(), 1, Key))
        return ErrorOf(Db, "bind");
    const int rc = sqlite3_step(find.get());
    if (rc == SQLITE_DONE)
        return std::optional<LinkTarget>();
    if (rc != SQLITE_ROW)
        return ErrorOf(Db, "look-up");
    LinkTarget target;
    target.longLink = ColumnText(find.get(), 0);
    target.rules.expiresAt = OptionalInt(find.get(), 1);
    target.rules.maxVisits = OptionalInt(find.get(), 2);
    target.rules.passwordHash = ColumnText(find.get(), 3);
    target.rules.redirectStatus = sqlite3_column_int(find.get(), 4);
    target.rules.forwardQuery = sqlite3_column_int(find.get(), 5) != 0;
    target.visits = sqlite3_column_int64(find.get(), 6);
    target.domain = ColumnText(find.get(), 7);
    if (!SetRoutingTexts(target.rules, ColumnText(find.get(), 8), ColumnText(find.get(), 9)))
        return StoreError{"the stored redirect rules of " + std::string(Key) + " do not read"};
    return CheckedTarget(Key, std::move(target));
}

// Gives one of three outcomes, as ReadTarget does: an error, no link (an empty optional), or the
// record.
StoreResult<std::optional<LinkRecord>> ReadRecord(sqlite3 *Db, std::string_view Key)
{
    auto stmt = PrepareOnce(Db, "SELECT " KURZO_RECORD_COLUMNS " FROM links WHERE code = ?1");
    if (!stmt || !BindText(stmt.get(), 1, Key))
        return ErrorOf(Db, "cannot read a link");
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE)
        return std::optional<LinkRecord>();
    if (rc != SQLITE_ROW)
        return ErrorOf(Db, "cannot read a link");
    return std::optional<LinkRecord>(RecordOf(stmt.get()));
}

StoreResult<ListPage> ReadPage(sqlite3 *Db, const ListQuery &Query)
{
    const bool paged = Query.order != ListQuery::Order::Newest;
    std::optional<ListPosition> after;
    // Only the newest order reads the cursor, and a non-empty cursor that does not decode is
    // refused. The other orders ignore the cursor and use the offset.
    if (!paged && !Query.cursor.empty() && !(after = DecodeCursor(Query.cursor)))
        return StoreError{"not a cursor of this list"};
    // A limit of 0 gives 1, and anything above MaxListLimit gives MaxListLimit.
    const std::size_t limit = std::clamp<std::size_t>(Query.limit, 1, MaxListLimit);
    // Going back needs a cursor; without one, the first page is read forward.
    const bool backward = Query.backward && after;
    auto stmt = PrepareOnce(Db, PageStatement(Query, backward));
    if (!stmt)
        return ErrorOf(Db, "cannot list the links");
    sqlite3_stmt *s = stmt.get();
    if (!BindPage(s, Query, after, limit))
        return ErrorOf(Db, "bind");
    ListPage page;
    int rc;
    bool more = false;
    // Stops at the row past the limit, which only sets more and is not kept.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (page.records.size() == limit) {
            more = true;
            break;
        }
        page.records.push_back(RecordOf(s));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return ErrorOf(Db, "cannot list the links");
    // The total comes from a second statement, so it counts the filtered rows whatever the cursor
    // or offset.
    if (Query.total) {
        auto total = CountPage(Db, Query);
        if (auto *error = std::get_if<StoreError>(&total))
            return *error;
        page.total = std::get<long long>(total);
    }
    // Offset pages and cursor pages are finished by different helpers, given whether a row past
    // the limit came back.
    if (paged)
        return PagedPage(std::move(page), more, Query.offset, limit);
    return SettlePage(std::move(page), backward, more, after.has_value());
}

StoreResult<long long> ReadAll(sqlite3 *Db, const LinkStore::ExportRow &Row)
{
    // Every row, newest first with code as the tie-break, goes to Row one at a time. When Row
    // returns false the export stops, and the count includes that row.
    auto stmt = PrepareOnce(Db, "SELECT " KURZO_RECORD_COLUMNS " FROM links ORDER BY created_at DESC, code");
    if (!stmt)
        return ErrorOf(Db, "cannot export the links");
    long long given = 0;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        ++given;
        if (!Row(RecordOf(stmt.get())))
            return given;
    }
    if (rc != SQLITE_DONE)
        return ErrorOf(Db, "cannot export the links");
    return given;
}

} // namespace KurzoShare::Sqlite

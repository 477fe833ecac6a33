/*
 * Reads link rows from PostgreSQL into LinkRecord or LinkTarget values. Every record query selects
 * KURZO_PG_RECORD_COLUMNS, which RecordOf reads by position, so the two must change together.
 * ReadPage picks one of four page statements that share one filter and its seven parameters. It
 * appends cursor or offset parameters after those and fetches one row past the limit to learn
 * whether more follow. ReadAll streams the whole table through a server-side cursor in a read-only
 * transaction, ExportChunk rows per fetch.
 */
#include "store/postgresql/PgRecords.h"

#include "store/Records.h"

#include <algorithm>

namespace KurzoShare::Pg {
namespace {

// Column 0 is the stored key, which on a non-default domain carries the domain and chr(31) before
// the code. Column 13 holds the link's tags in tag order, joined with chr(31).
#define KURZO_PG_RECORD_COLUMNS                                                                                       \
    "code, long_url, created_at, visits, alias, expires_at, max_visits, password_hash, redirect_status,"             \
    " forward_query, domain, owner, public_stats,"                                                                   \
    " (SELECT string_agg(tag, chr(31) ORDER BY tag) FROM link_tags t WHERE t.code = links.code),"                  \
    " rules, split, title, description"

std::optional<long long> OptionalInt(PGresult *Rows, int Row, int Column)
{
    if (PQgetisnull(Rows, Row, Column))
        return std::nullopt;
    return Int(Rows, Row, Column);
}

// In text format a boolean arrives as "t" or "f"; anything other than "t" reads as false.
bool Bool(PGresult *Rows, int Row, int Column) { return std::string_view(PQgetvalue(Rows, Row, Column)) == "t"; }

// Parameters: $1 is the owner ("" for any), $2 is text found in the long link or in the code after
// any domain prefix, $3 is a tag, $4 and $5 say whether to match a domain and which one, $6 is a
// state against the time $7. For key "a.b"+chr(31)+"xy", strpos gives 4 and substr from 5 yields
// "xy"; without chr(31), strpos gives 0 and substr from 1 keeps the whole code.
#define KURZO_PG_PAGE_WHERE                                                                                           \
    " FROM links"                                                                                                     \
    " WHERE ($1 = '' OR owner = NULLIF($1, '')::bigint)"                                                             \
    " AND ($2 = '' OR strpos(long_url, $2) > 0 OR strpos(substr(code, strpos(code, chr(31)) + 1), $2) > 0)"          \
    " AND ($3 = '' OR EXISTS (SELECT 1 FROM link_tags t WHERE t.code = links.code AND t.tag = $3))"                  \
    " AND ($4 = 'f' OR domain = $5)"                                                                                  \
    " AND ($6::integer = 0 OR ($6::integer = 1 AND password_hash <> '')"                                              \
    "      OR ($6::integer = 2 AND expires_at > $7::bigint) OR ($6::integer = 3 AND max_visits IS NOT NULL)"          \
    "      OR ($6::integer = 4 AND (expires_at <= $7::bigint OR visits >= max_visits)))"
#define KURZO_PG_PAGE_FILTER "SELECT " KURZO_PG_RECORD_COLUMNS KURZO_PG_PAGE_WHERE
// Keyset paging: an empty $8 gives the first page; otherwise only rows after the cursor's
// (created_at, code) in this order. Byte-order code breaks ties on created_at, so no row repeats
// or is skipped between pages.
constexpr const char *PageSql =
    KURZO_PG_PAGE_FILTER " AND ($8 = '' OR created_at < NULLIF($8, '')::bigint"
    "      OR (created_at = NULLIF($8, '')::bigint AND code COLLATE \"C\" > $9))"
    " ORDER BY created_at DESC, code COLLATE \"C\" LIMIT $10::integer";
// The page before a cursor, nearest first; given back newest first.
constexpr const char *PageBeforeSql =
    KURZO_PG_PAGE_FILTER " AND (created_at > NULLIF($8, '')::bigint"
    "      OR (created_at = NULLIF($8, '')::bigint AND code COLLATE \"C\" < $9))"
    " ORDER BY created_at ASC, code COLLATE \"C\" DESC LIMIT $10::integer";
// Ordering by visits or by code pages by offset instead: $8 is the limit and $9 the offset.
constexpr const char *PageByVisitsSql =
    KURZO_PG_PAGE_FILTER " ORDER BY visits DESC, code COLLATE \"C\" LIMIT $8::integer OFFSET $9::bigint";
// Sorts by the code without its domain prefix; the full key breaks ties between domains.
constexpr const char *PageByCodeSql =
    KURZO_PG_PAGE_FILTER " ORDER BY substr(code, strpos(code, chr(31)) + 1) COLLATE \"C\", code COLLATE \"C\""
    " LIMIT $8::integer OFFSET $9::bigint";
// Counts at most 1001 matching rows, so the reported total is capped at 1001.
constexpr const char *CountSql = "SELECT count(*) FROM (SELECT 1" KURZO_PG_PAGE_WHERE " LIMIT 1001) AS counted";

// The filter's parameters $1 to $7 in order. Page statements append theirs after these, and
// CountSql takes only these.
std::vector<std::string> FilterParams(const ListQuery &Query)
{
    return {OptionalParam(Query.owner), Query.q, Query.tag, Query.domain ? "t" : "f", Query.domain.value_or(""),
            std::to_string(static_cast<int>(Query.state)), std::to_string(Query.now)};
}

// Rows an export holds at a time.
constexpr int ExportChunk = 500;

} // namespace

const char *const RecordColumns = KURZO_PG_RECORD_COLUMNS;
const char *const TargetSql = "SELECT long_url, expires_at, max_visits, password_hash, redirect_status,"
                              " forward_query, visits, domain, rules, split FROM links WHERE code = $1";

std::string OptionalParam(const std::optional<long long> &Value) { return Value ? std::to_string(*Value) : ""; }

LinkRecord RecordOf(PGresult *Rows, int Row)
{
    LinkRecord record;
    // The record keeps only the code; the domain comes from its own column.
    record.code = std::string(SplitLinkKey(Text(Rows, Row, 0)).code);
    record.longLink = Text(Rows, Row, 1);
    record.createdAt = Int(Rows, Row, 2);
    record.visits = Int(Rows, Row, 3);
    record.alias = Bool(Rows, Row, 4);
    record.rules.expiresAt = OptionalInt(Rows, Row, 5);
    record.rules.maxVisits = OptionalInt(Rows, Row, 6);
    record.rules.passwordHash = Text(Rows, Row, 7);
    record.rules.redirectStatus = static_cast<int>(Int(Rows, Row, 8));
    record.rules.forwardQuery = Bool(Rows, Row, 9);
    record.domain = Text(Rows, Row, 10);
    record.owner = OptionalInt(Rows, Row, 11);
    record.publicStats = Bool(Rows, Row, 12);
    record.tags = SplitTags(Text(Rows, Row, 13));
    SetRoutingTexts(record.rules, Text(Rows, Row, 14), Text(Rows, Row, 15)); // written checked
    record.title = Text(Rows, Row, 16);
    record.description = Text(Rows, Row, 17);
    return record;
}

// Columns follow TargetSql. No row is no such link, an empty optional rather than an error. Rules
// that do not parse are an error naming the key.
FindResult TargetOf(PGresult *Rows, std::string_view Key)
{
    if (PQntuples(Rows) == 0)
        return std::optional<LinkTarget>();
    LinkTarget target;
    target.longLink = Text(Rows, 0, 0);
    target.rules.expiresAt = OptionalInt(Rows, 0, 1);
    target.rules.maxVisits = OptionalInt(Rows, 0, 2);
    target.rules.passwordHash = Text(Rows, 0, 3);
    target.rules.redirectStatus = static_cast<int>(Int(Rows, 0, 4));
    target.rules.forwardQuery = Bool(Rows, 0, 5);
    target.visits = Int(Rows, 0, 6);
    target.domain = Text(Rows, 0, 7);
    if (!SetRoutingTexts(target.rules, Text(Rows, 0, 8), Text(Rows, 0, 9)))
        return StoreError{"the stored redirect rules of " + std::string(Key) + " do not read"};
    return CheckedTarget(Key, std::move(target));
}

StoreResult<std::optional<LinkRecord>> ReadRecord(Connection &Conn, std::string_view Key)
{
    auto read = Conn.Run("SELECT " KURZO_PG_RECORD_COLUMNS " FROM links WHERE code = $1", {std::string(Key)});
    if (auto *error = std::get_if<StoreError>(&read))
        return *error;
    PGresult *rows = std::get<ResultPtr>(read).get();
    if (PQntuples(rows) == 0)
        return std::optional<LinkRecord>();
    return std::optional<LinkRecord>(RecordOf(rows, 0));
}

StoreResult<ListPage> ReadPage(Connection &Conn, const ListQuery &Query)
{
    // Only Newest order uses cursors; the other orders page by offset and ignore any cursor.
    const bool paged = Query.order != ListQuery::Order::Newest;
    std::optional<ListPosition> after;
    // An empty cursor means the first page; one that does not decode is an error.
    if (!paged && !Query.cursor.empty() && !(after = DecodeCursor(Query.cursor)))
        return StoreError{"not a cursor of this list"};
    const std::size_t limit = std::clamp<std::size_t>(Query.limit, 1, MaxListLimit);
    // Going backward needs a cursor; without one the read goes forward from the start.
    const bool backward = Query.backward && after;
    std::vector<std::string> params = FilterParams(Query);
    const char *sql = Query.order == ListQuery::Order::MostVisited ? PageByVisitsSql
                      : Query.order == ListQuery::Order::Code      ? PageByCodeSql
                      : backward                                   ? PageBeforeSql
                                                                   : PageSql;
    // $8 and $9 are the cursor's created_at and code, both "" on a first page.
    if (!paged) {
        params.push_back(after ? std::to_string(after->createdAt) : "");
        params.push_back(after ? after->code : "");
    }
    // One extra row is asked for. With limit 20 the query asks for 21; a 21st row sets more, and
    // only 20 are kept.
    params.push_back(std::to_string(limit + 1));
    if (paged)
        params.push_back(std::to_string(Query.offset));
    auto read = Conn.Run(sql, params);
    if (auto *error = std::get_if<StoreError>(&read))
        return *error;
    PGresult *rows = std::get<ResultPtr>(read).get();
    ListPage page;
    const int count = PQntuples(rows);
    for (int row = 0; row < count && page.records.size() < limit; ++row)
        page.records.push_back(RecordOf(rows, row));
    if (Query.total) {
        auto counted = Conn.Run(CountSql, FilterParams(Query));
        if (auto *error = std::get_if<StoreError>(&counted))
            return *error;
        page.total = Int(std::get<ResultPtr>(counted).get(), 0, 0);
    }
    const bool more = static_cast<std::size_t>(count) > limit;
    if (paged)
        return PagedPage(std::move(page), more, Query.offset, limit);
    return SettlePage(std::move(page), backward, more, after.has_value());
}

StoreResult<long long> ReadAll(Connection &Conn, const LinkStore::ExportRow &Row)
{
    // Rolls back the export's transaction, unless the connection is broken, before returning the
    // error.
    const auto failed = [&](StoreError Error) -> StoreResult<long long> {
        if (!Conn.Broken())
            Conn.Run("ROLLBACK");
        return Error;
    };
    // A cursor declared without WITH HOLD only lives inside a transaction block.
    if (auto begun = Conn.Run("BEGIN READ ONLY"); auto *error = std::get_if<StoreError>(&begun))
        return *error;
    auto declared = Conn.Run("DECLARE kurzo_export NO SCROLL CURSOR FOR SELECT " KURZO_PG_RECORD_COLUMNS
                             " FROM links ORDER BY created_at DESC, code COLLATE \"C\"");
    if (auto *error = std::get_if<StoreError>(&declared))
        return failed(*error);
    long long given = 0;
    for (;;) {
        auto chunk = Conn.Run(("FETCH " + std::to_string(ExportChunk) + " FROM kurzo_export").c_str());
        if (auto *error = std::get_if<StoreError>(&chunk))
            return failed(*error);
        PGresult *rows = std::get<ResultPtr>(chunk).get();
        const int count = PQntuples(rows);
        for (int row = 0; row < count; ++row) {
            ++given;
            // A false from Row stops the export early; that row is still counted in given.
            if (!Row(RecordOf(rows, row))) {
                Conn.Run("ROLLBACK");
                return given;
            }
        }
        // A short chunk means the cursor is exhausted. With exactly 1000 rows, a third fetch
        // returns 0 rows and ends the loop.
        if (count < ExportChunk)
            break;
    }
    Conn.Run("COMMIT");
    return given;
}

} // namespace KurzoShare::Pg

/*
 * Copies the links of an untrusted SQLite file of kurzo-share into a LinkStore. OpenUntrusted
 * opens it read-only, with views and triggers off, a length limit, and a progress handler that
 * interrupts any statement past the deadline. CheckShape then decides which of the two column sets
 * to select. ImportLinksChecked steps through the rows in rowid order and turns each into a record
 * with RowOf, or notes why it cannot. It hands full chunks to the store's ImportRecords and waits
 * for each answer before reading on.
 */
#include "store/ImportLinks.h"

#include "store/sqlite/SqliteHandles.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <map>

namespace KurzoShare {

namespace {

using namespace Sqlite;
// Rows per ImportRecords call; each call is one transaction in the store, and chunk and places
// never hold more than this.
constexpr std::size_t Chunk = 2000;
// Codes are short; anything longer is not one of ours.
constexpr int MaxCodeBytes = 256;

std::string Lower(std::string Text)
{
    // Goes through unsigned char, so bytes above 127 do not reach tolower as negative values.
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
    return Text;
}

// The progress handler keeps a pointer to this for as long as the database is open;
// ImportLinksChecked declares it before the handle so it outlives it.
struct Deadline {
    std::chrono::steady_clock::time_point at;
};

// Checks that links is a table (not a view, which could compute rows without
// end) with the columns of one of our schemas; true when it has visits and alias.
StoreResult<bool> CheckShape(sqlite3 *Db, const std::string &File)
{
    // A missing name steps to DONE rather than ROW and is reported as no table.
    StmtPtr kind = Prepare(Db, "SELECT type FROM sqlite_schema WHERE name = 'links'");
    if (!kind || sqlite3_step(kind.get()) != SQLITE_ROW)
        return StoreError{File + " has no links table"};
    if (ColumnText(kind.get(), 0) != "table")
        return StoreError{File + ": links is a " + ColumnText(kind.get(), 0) + ", not a table"};
    StmtPtr columns = Prepare(Db, "SELECT name, type FROM pragma_table_info('links')");
    if (!columns)
        return StoreError{File + ": cannot read the links table's columns"};
    std::map<std::string, std::string> types;
    // Names and types are lowercased, so INTEGER matches integer; a differently declared type such
    // as INT does not pass.
    while (sqlite3_step(columns.get()) == SQLITE_ROW)
        types[Lower(ColumnText(columns.get(), 0))] = Lower(ColumnText(columns.get(), 1));
    const auto is = [&](const char *Name, const char *Type) {
        const auto found = types.find(Name);
        return found != types.end() && found->second == Type;
    };
    if (!is("code", "text") || !is("long_url", "text") || !is("created_at", "integer"))
        return StoreError{File + ": the links table has not the columns of kurzo-share"};
    // visits and alias come together or not at all: the older schema has neither, and a file with
    // only one is refused.
    const bool visits = types.contains("visits"), alias = types.contains("alias");
    if (visits != alias || (visits && (!is("visits", "integer") || !is("alias", "integer"))))
        return StoreError{File + ": the links table has not the columns of kurzo-share"};
    return visits;
}

// The row as a record, or why it cannot be one: every value must have its column's type.
std::variant<LinkRecord, std::string> RowOf(sqlite3_stmt *Row, const ImportLimits &Limits)
{
    // Columns follow ImportLinksChecked's SELECT: code, long_url, created_at, visits, alias. The
    // older schema's constant 0s are integers and pass.
    if (sqlite3_column_type(Row, 0) != SQLITE_TEXT || sqlite3_column_type(Row, 1) != SQLITE_TEXT)
        return std::string("a code or long link that is not text");
    if (sqlite3_column_type(Row, 2) != SQLITE_INTEGER || sqlite3_column_type(Row, 3) != SQLITE_INTEGER ||
        sqlite3_column_type(Row, 4) != SQLITE_INTEGER)
        return std::string("a time, visit count or alias flag that is not a number");
    // Byte lengths are checked before ColumnText copies anything out.
    if (sqlite3_column_bytes(Row, 0) > MaxCodeBytes || sqlite3_column_bytes(Row, 1) > Limits.valueBytes)
        return std::string("a code or long link that is too long");
    LinkRecord record;
    // A newer file names a link on another domain by its key: it comes over on that domain.
    const std::string key = ColumnText(Row, 0);
    // A key with no separator is a code on the default domain, so domain stays empty.
    const LinkKeyParts parts = SplitLinkKey(key);
    record.code = std::string(parts.code);
    record.domain = std::string(parts.domain);
    record.longLink = ColumnText(Row, 1);
    record.createdAt = sqlite3_column_int64(Row, 2);
    // A store of ours: a count past the bound is clamped to it, where the store's own additions stop
    // (a negative one is left for the row check to refuse).
    record.visits = std::min<long long>(sqlite3_column_int64(Row, 3), MaxVisitCount);
    const auto alias = sqlite3_column_int64(Row, 4);
    // The flag is checked before the time, so a row with both faults is reported for its flag.
    if (alias != 0 && alias != 1)
        return std::string("an alias flag that is neither 0 nor 1");
    if (record.createdAt < 0)
        return std::string("a negative time");
    record.alias = alias == 1;
    return record;
}

// A hostile file is opened read-only, with no views, triggers or schema functions to run.
StoreResult<DbPtr> OpenUntrusted(const std::string &File, const ImportLimits &Limits, Deadline &Until)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(File.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owned before rc is checked, since sqlite3_open_v2 can hand back a handle holding the error
    // message even when it fails.
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        return StoreError{"cannot open " + File + ": " + (db ? sqlite3_errmsg(db.get()) : "out of memory")};
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    // SQLite itself rejects any value longer than twice the larger bound; with the defaults, 2 ×
    // 65536 = 131072 bytes.
    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, std::max(Limits.valueBytes, MaxCodeBytes) * 2);
    // Waits up to 5 s for a lock held by another connection.
    sqlite3_busy_timeout(db.get(), 5000);
    // The deadline starts at opening and covers every later statement, CheckShape and reading
    // included.
    Until.at = std::chrono::steady_clock::now() + Limits.time;
    // Every few thousand steps of SQLite's machine: past the deadline, the statement stops.
    sqlite3_progress_handler(db.get(), 10'000, [](void *At) -> int {
        return std::chrono::steady_clock::now() > static_cast<Deadline *>(At)->at ? 1 : 0;
    }, &Until);
    // A negative size is in KiB: a 2 MiB page cache.
    Exec(db.get(), "PRAGMA cache_size=-2048");
    return db;
}

} // namespace

StoreResult<ImportOutcome> ImportLinksChecked(const std::string &SqliteFile, LinkStore &Target, RowCheck Check,
                                              const ImportLimits &Limits, const ImportProgress &Progress)
{
    Deadline until;
    auto opened = OpenUntrusted(SqliteFile, Limits, until);
    if (auto *error = std::get_if<StoreError>(&opened))
        return *error;
    sqlite3 *db = std::get<DbPtr>(opened).get();
    auto shape = CheckShape(db, SqliteFile);
    if (auto *error = std::get_if<StoreError>(&shape))
        return *error;
    // The first files had neither visits nor aliases.
    StmtPtr rows = Prepare(db, std::get<bool>(shape)
                                   ? "SELECT code, long_url, created_at, visits, alias FROM links ORDER BY rowid"
                                   : "SELECT code, long_url, created_at, 0, 0 FROM links ORDER BY rowid");
    if (!rows)
        return StoreError{SqliteFile + " has no links table kurzo-share can read: " + sqlite3_errmsg(db)};

    ImportOutcome outcome;
    std::vector<LinkRecord> chunk;
    std::vector<std::size_t> places; // each chunk row's place in the file
    const auto flush = [&]() -> std::optional<StoreError> {
        if (chunk.empty())
            return std::nullopt;
        // ImportRecords answers on the writer's thread; the promise makes this thread wait, so
        // only one chunk is in flight and the captured references stay valid.
        std::promise<StoreResult<ImportReport>> answer;
        Target.ImportRecords(std::move(chunk), Check, [&](StoreResult<ImportReport> R) { answer.set_value(std::move(R)); });
        // After the move, clear leaves chunk in a known empty state for the next rows.
        chunk.clear();
        auto done = answer.get_future().get();
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        auto &report = std::get<ImportReport>(done);
        outcome.counts.added += report.counts.added;
        outcome.counts.present += report.counts.present;
        outcome.counts.clashes += report.counts.clashes;
        for (auto &refused : report.refused) {
            // The store's index is the place within the chunk; places maps it back to the file.
            // For example, the third record of a chunk read from rows 4000, 4002 and 4003 gets
            // 4003.
            refused.index = places[refused.index];
            outcome.refused.push_back(std::move(refused));
        }
        places.clear();
        if (Progress)
            Progress(outcome.counts);
        return std::nullopt;
    };
    for (std::size_t place = 0;; ++place) {
        const int step = sqlite3_step(rows.get());
        if (step == SQLITE_DONE)
            break;
        // Raised by the progress handler once the deadline has passed.
        if (step == SQLITE_INTERRUPT)
            return StoreError{"reading " + SqliteFile + " took longer than " + std::to_string(Limits.time.count()) +
                              " s"};
        if (step != SQLITE_ROW)
            return StoreError{"cannot read " + SqliteFile + ": " + sqlite3_errmsg(db)};
        // place counts every row read, refused ones too; with rows = 10, the eleventh row (place
        // 10) fails the check.
        if (static_cast<long long>(place) >= Limits.rows)
            return StoreError{SqliteFile + " has more than " + std::to_string(Limits.rows) + " links"};
        auto row = RowOf(rows.get(), Limits);
        if (auto *why = std::get_if<std::string>(&row)) {
            // The refused row's code is cut to MaxCodeBytes for the report.
            outcome.refused.push_back({place, ColumnText(rows.get(), 0).substr(0, MaxCodeBytes), std::move(*why)});
            continue;
        }
        chunk.push_back(std::move(std::get<LinkRecord>(row)));
        places.push_back(place);
        if (chunk.size() >= Chunk)
            if (auto error = flush())
                return *error;
    }
    // The last, partial chunk.
    if (auto error = flush())
        return *error;
    // Rows refused here are listed at once and the store's only at each flush, so sorting by index
    // restores file order.
    std::sort(outcome.refused.begin(), outcome.refused.end(),
              [](const RefusedRow &A, const RefusedRow &B) { return A.index < B.index; });
    return outcome;
}

StoreResult<ImportCounts> ImportLinks(const std::string &SqliteFile, LinkStore &Target, const ImportProgress &Progress)
{
    // An empty Check and the default limits leave only the store's own checks.
    auto done = ImportLinksChecked(SqliteFile, Target, {}, {}, Progress);
    if (auto *error = std::get_if<StoreError>(&done))
        return *error;
    auto counts = std::get<ImportOutcome>(done).counts;
    // The flush adds no refused count, so the total is the list's size: the file's bad rows and
    // the store's refusals together.
    counts.refused = static_cast<long long>(std::get<ImportOutcome>(done).refused.size());
    return counts;
}

} // namespace KurzoShare

#include "store/sqlite/SqliteSchema.h"
#include "store/sqlite/SqliteVisits.h"

#include <string>

namespace KurzoShare::Sqlite {
namespace {

constexpr int SchemaVersion = 12;

std::optional<long long> QueryInt(sqlite3 *Db, const char *Sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &raw, nullptr) != SQLITE_OK)
        return std::nullopt;
    StmtPtr stmt(raw);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(stmt.get(), 0);
}

constexpr const char *CreateTable = "CREATE TABLE links ("
                                    " code TEXT PRIMARY KEY NOT NULL,"
                                    " long_url TEXT NOT NULL,"
                                    " created_at INTEGER NOT NULL,"
                                    " visits INTEGER NOT NULL DEFAULT 0,"
                                    " alias INTEGER NOT NULL DEFAULT 0) STRICT";
// A long link has one random code; aliases are extra codes chosen by people.
constexpr const char *CreateIndex = "CREATE UNIQUE INDEX links_long_url ON links (long_url) WHERE alias = 0";

// Schema 2: the rules, tags and owners of managed links, the order lists are
// paged in, and every code ever given out (folded to lower case) so that no
// code, deleted or differing only in case, is given to another link.
constexpr const char *ToSecond[] = {
    "ALTER TABLE links ADD COLUMN expires_at INTEGER",
    "ALTER TABLE links ADD COLUMN max_visits INTEGER",
    "ALTER TABLE links ADD COLUMN password_hash TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE links ADD COLUMN redirect_status INTEGER NOT NULL DEFAULT 302",
    "ALTER TABLE links ADD COLUMN forward_query INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE links ADD COLUMN domain TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE links ADD COLUMN owner INTEGER",
    "CREATE INDEX links_newest ON links (created_at DESC, code)",
    "CREATE TABLE link_tags (code TEXT NOT NULL, tag TEXT NOT NULL, PRIMARY KEY (code, tag)) STRICT, WITHOUT ROWID",
    "CREATE INDEX link_tags_tag ON link_tags (tag, code)",
    "CREATE TABLE codes_taken (folded TEXT PRIMARY KEY NOT NULL, retired INTEGER NOT NULL DEFAULT 0)"
    " STRICT, WITHOUT ROWID",
    "INSERT OR IGNORE INTO codes_taken (folded) SELECT lower(code) FROM links",
};

// Schema 4: accounts, their API keys and their sign-in sessions. A key or a
// session token is kept only as its digest, so the file never holds one that
// works; one owner's links are listed newest first from their own index.
constexpr const char *ToFourth[] = {
    "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,"
    " admin INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL) STRICT",
    "CREATE TABLE api_keys (id INTEGER PRIMARY KEY, account INTEGER NOT NULL, name TEXT NOT NULL,"
    " key_hash TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL) STRICT",
    "CREATE INDEX api_keys_account ON api_keys (account)",
    "CREATE TABLE sessions (token_hash TEXT PRIMARY KEY NOT NULL, account INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL) STRICT, WITHOUT ROWID",
    "CREATE INDEX sessions_account ON sessions (account)",
    "CREATE INDEX links_owner_newest ON links (owner, created_at DESC, code)",
};

// Schema 5: a code is unique per domain. Where links are named (the links' own key, their
// tags, their visits and the codes given out) a link on another domain than the default is
// named by its key, the domain, char(31) and its code; the default domain's keep their codes.
// A code deleted before is kept from every domain that has links, as its domain is not known.
// A long link has one random code on each domain.
constexpr const char *ToFifth[] = {
    "UPDATE link_tags SET code = (SELECT l.domain || char(31) || l.code FROM links l WHERE l.code = link_tags.code)"
    " WHERE code IN (SELECT code FROM links WHERE domain <> '')",
    "UPDATE visit_days SET code = (SELECT l.domain || char(31) || l.code FROM links l WHERE l.code = visit_days.code)"
    " WHERE code IN (SELECT code FROM links WHERE domain <> '')",
    "INSERT OR IGNORE INTO codes_taken (folded, retired) SELECT lower(d.domain) || char(31) || c.folded, 1"
    " FROM codes_taken c, (SELECT DISTINCT domain FROM links WHERE domain <> '') d WHERE c.retired = 1",
    "INSERT OR IGNORE INTO codes_taken (folded) SELECT lower(domain || char(31) || code) FROM links WHERE domain <> ''",
    "UPDATE links SET code = domain || char(31) || code WHERE domain <> ''",
    "DROP INDEX links_long_url",
    "CREATE UNIQUE INDEX links_long_url ON links (domain, long_url) WHERE alias = 0",
};

// The visits as schemas up to 5 kept them: one row per link, day and whole facts.
constexpr const char *VisitDaysOfFive =
    "CREATE TABLE IF NOT EXISTS visit_days ("
    " code TEXT NOT NULL, day INTEGER NOT NULL, referrer TEXT NOT NULL, browser TEXT NOT NULL,"
    " system TEXT NOT NULL, device TEXT NOT NULL, country TEXT NOT NULL,"
    " visits INTEGER NOT NULL,"
    " PRIMARY KEY (code, day, referrer, browser, system, device, country)) WITHOUT ROWID";

// Schema 6: each fact counted on its own per link and day (visit_facts),
// beside the day's visits (visit_totals), its values past VisitValuesKept
// summed into "(other)", so that made-up values cannot grow the file; every
// count is kept. Account ids are never given again (AUTOINCREMENT), also not
// the id of an account removed before, which its links may still name.
constexpr const char *ToSixthVisits[] = {
    "INSERT INTO visit_totals SELECT code, day, sum(visits) FROM visit_days GROUP BY code, day",
    "INSERT INTO visit_facts SELECT code, day, 'referrer', referrer, sum(visits) FROM visit_days"
    " GROUP BY code, day, referrer",
    "INSERT INTO visit_facts SELECT code, day, 'country', country, sum(visits) FROM visit_days"
    " GROUP BY code, day, country",
    "INSERT INTO visit_facts SELECT code, day, 'browser', browser, sum(visits) FROM visit_days"
    " GROUP BY code, day, browser",
    "INSERT INTO visit_facts SELECT code, day, 'system', system, sum(visits) FROM visit_days"
    " GROUP BY code, day, system",
    "INSERT INTO visit_facts SELECT code, day, 'device', device, sum(visits) FROM visit_days"
    " GROUP BY code, day, device",
    "DROP TABLE visit_days",
};
constexpr const char *ToSixthAccounts[] = {
    "CREATE TABLE accounts_6 (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL, admin INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL) STRICT",
    "INSERT INTO accounts_6 (id, name, password_hash, admin, created_at)"
    " SELECT id, name, password_hash, admin, created_at FROM accounts",
    "DROP TABLE accounts",
    "ALTER TABLE accounts_6 RENAME TO accounts",
    "DELETE FROM sqlite_sequence WHERE name = 'accounts'",
    "INSERT INTO sqlite_sequence (name, seq) SELECT 'accounts', max(coalesce((SELECT max(id) FROM accounts), 0),"
    " coalesce((SELECT max(owner) FROM links), 0), coalesce((SELECT max(account) FROM api_keys), 0),"
    " coalesce((SELECT max(account) FROM sessions), 0))",
};

// The values of each link, day and fact past the VisitValuesKept with the
// most visits, as the writer folds them.
std::string PastKept()
{
    return "SELECT code, day, kind, value, visits FROM (SELECT *, row_number() OVER"
           " (PARTITION BY code, day, kind ORDER BY visits DESC, value) AS place FROM visit_facts"
           " WHERE value NOT IN ('', '(other)')) WHERE place > " +
           std::to_string(VisitValuesKept);
}

// Schema 7: a link's statistics are its owner's and admins' unless it is made public on purpose.
constexpr const char *ToSeventh[] = {
    "ALTER TABLE links ADD COLUMN public_stats INTEGER NOT NULL DEFAULT 0",
};

// Schema 12: webhook endpoints, the outbox of events for them (written in the
// transaction of the change each reports) and one delivery per event and
// endpoint, with its tries and its last answer. Times of deliveries are in
// milliseconds. An endpoint's secret is kept as given, as signing needs it.
constexpr const char *ToTwelfth[] = {
    "CREATE TABLE IF NOT EXISTS webhooks (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, kinds INTEGER NOT NULL,"
    " owner INTEGER, secret TEXT NOT NULL, created_at INTEGER NOT NULL, failing_since INTEGER, paused_at INTEGER)"
    " STRICT",
    "CREATE TABLE IF NOT EXISTS hook_events (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, owner INTEGER,"
    " admins INTEGER NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL) STRICT",
    "CREATE TABLE IF NOT EXISTS hook_deliveries (id INTEGER PRIMARY KEY AUTOINCREMENT, event INTEGER NOT NULL,"
    " endpoint INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0,"
    " first_at INTEGER NOT NULL, next_at INTEGER NOT NULL, claimed_until INTEGER NOT NULL DEFAULT 0,"
    " last_status INTEGER, last_at INTEGER, last_answer TEXT NOT NULL DEFAULT '',"
    " last_error TEXT NOT NULL DEFAULT '') STRICT",
    "CREATE INDEX IF NOT EXISTS hook_deliveries_due ON hook_deliveries (state, next_at)",
    "CREATE INDEX IF NOT EXISTS hook_deliveries_endpoint ON hook_deliveries (endpoint, id)",
};

bool RunAll(sqlite3 *Db, const auto &Statements)
{
    for (const char *statement : Statements)
        if (!Exec(Db, statement))
            return false;
    return true;
}

bool ToSixth(sqlite3 *Db)
{
    if (!Exec(Db, VisitDaysOfFive) || MakeVisitSchema(Db) || !RunAll(Db, ToSixthVisits))
        return false;
    const std::string fold = "INSERT INTO visit_facts (code, day, kind, value, visits) SELECT code, day, kind,"
                             " '(other)', sum(visits) FROM (" + PastKept() + ") WHERE true GROUP BY code, day, kind"
                             " ON CONFLICT (code, day, kind, value) DO UPDATE SET visits = visits + excluded.visits";
    const std::string drop = "DELETE FROM visit_facts WHERE (code, day, kind, value) IN"
                             " (SELECT code, day, kind, value FROM (" + PastKept() + "))";
    return Exec(Db, fold.c_str()) && Exec(Db, drop.c_str()) && RunAll(Db, ToSixthAccounts);
}

} // namespace

StoreError ErrorOf(sqlite3 *Db, std::string_view What)
{
    StoreError error{std::string(What) + ": " + (Db ? sqlite3_errmsg(Db) : "out of memory")};
    if (Db) {
        const int code = sqlite3_errcode(Db) & 0xff;
        error.unavailable = code == SQLITE_BUSY || code == SQLITE_LOCKED;
        error.refusedWrite = code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_READONLY ||
                             code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_CANTOPEN;
    }
    return error;
}

bool SwitchToWal(sqlite3 *Db)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(Db, "PRAGMA journal_mode=WAL", -1, &raw, nullptr) != SQLITE_OK)
        return false;
    StmtPtr stmt(raw);
    return sqlite3_step(stmt.get()) == SQLITE_ROW && ColumnText(stmt.get(), 0) == "wal";
}

// Creates the tables, or brings a file of an older kurzo-share up to date,
// step by step and all in one transaction, so a failed upgrade leaves the
// file as it was. The first files had a fixed code length and one code per
// long link, which aliases break, so their table is rebuilt.
std::optional<StoreError> MakeSchema(sqlite3 *Db)
{
    if (!Exec(Db, "BEGIN IMMEDIATE"))
        return ErrorOf(Db, "cannot lock the database to set it up");
    const auto fail = [&](std::string_view What) {
        StoreError error = ErrorOf(Db, What);
        Exec(Db, "ROLLBACK");
        return error;
    };
    const auto version = QueryInt(Db, "PRAGMA user_version");
    const auto tables = QueryInt(Db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'links'");
    if (!version || !tables)
        return fail("cannot read the schema");
    if (*version > SchemaVersion) {
        Exec(Db, "ROLLBACK");
        return StoreError{"the database was made by a newer kurzo-share (schema " + std::to_string(*version) + ")"};
    }
    if (*version < 1) {
        if (*tables == 0) {
            if (!Exec(Db, CreateTable) || !Exec(Db, CreateIndex))
                return fail("cannot create the links table");
        } else {
            const std::string rebuild = std::string(CreateTable).replace(13, 5, "links_upgraded");
            if (!Exec(Db, rebuild.c_str()) ||
                !Exec(Db, "INSERT INTO links_upgraded (code, long_url, created_at)"
                          " SELECT code, long_url, created_at FROM links") ||
                !Exec(Db, "DROP TABLE links") || !Exec(Db, "ALTER TABLE links_upgraded RENAME TO links") ||
                !Exec(Db, CreateIndex))
                return fail("cannot upgrade the links table");
        }
    }
    if (*version < 2 && !RunAll(Db, ToSecond))
        return fail("cannot upgrade the links table to schema 2");
    if (*version < 4 && !RunAll(Db, ToFourth))
        return fail("cannot add the accounts tables (schema 4)");
    if (*version < 5 && (!Exec(Db, VisitDaysOfFive) || !RunAll(Db, ToFifth)))
        return fail("cannot key the codes by domain (schema 5)");
    if (*version < 6 && !ToSixth(Db))
        return fail("cannot bound the visits' facts and keep account ids (schema 6)");
    if (*version < 7 && !RunAll(Db, ToSeventh))
        return fail("cannot add public statistics (schema 7)");
    if (*version < 12 && !RunAll(Db, ToTwelfth))
        return fail("cannot add the webhooks (schema 12)");
    if (*version < SchemaVersion &&
        !Exec(Db, ("PRAGMA user_version=" + std::to_string(SchemaVersion)).c_str()))
        return fail("cannot record the schema version");
    if (!Exec(Db, "COMMIT"))
        return fail("cannot commit the schema");
    return std::nullopt;
}

} // namespace KurzoShare::Sqlite

#include "SchemaOneFile.h"

#include <sqlite3.h>

#include <memory>

namespace KurzoTest {
namespace {

constexpr const char *SqliteSchema = "CREATE TABLE links ("
                                     " code TEXT PRIMARY KEY NOT NULL,"
                                     " long_url TEXT NOT NULL,"
                                     " created_at INTEGER NOT NULL,"
                                     " visits INTEGER NOT NULL DEFAULT 0,"
                                     " alias INTEGER NOT NULL DEFAULT 0) STRICT;"
                                     "CREATE UNIQUE INDEX links_long_url ON links (long_url) WHERE alias = 0;"
                                     "PRAGMA user_version=1;";

constexpr const char *PostgresSchema = "CREATE TABLE IF NOT EXISTS links ("
                                       " code text PRIMARY KEY,"
                                       " long_url text NOT NULL,"
                                       " created_at bigint NOT NULL,"
                                       " visits bigint NOT NULL DEFAULT 0,"
                                       " alias boolean NOT NULL DEFAULT false);"
                                       "CREATE UNIQUE INDEX IF NOT EXISTS links_long_url ON links (md5(long_url))"
                                       " WHERE NOT alias;";

struct DbCloser {
    void operator()(sqlite3 *Db) const { sqlite3_close(Db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt *Statement) const { sqlite3_finalize(Statement); }
};

// A literal for psql; the test's own links, so doubling quotes is all it needs.
std::string Quoted(const std::string &Text)
{
    std::string out = "'";
    for (const char c : Text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

} // namespace

std::string WriteSchemaOneFile(const std::filesystem::path &File, const std::vector<SchemaOneLink> &Links)
{
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open(File.c_str(), &raw);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (opened != SQLITE_OK)
        return File.string() + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened));
    if (sqlite3_exec(db.get(), SqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db.get());
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), "INSERT INTO links VALUES (?1, ?2, ?3, ?4, ?5)", -1, &prepared, nullptr) !=
        SQLITE_OK)
        return sqlite3_errmsg(db.get());
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> insert(prepared);
    for (const auto &link : Links) {
        sqlite3_bind_text(insert.get(), 1, link.code.data(), static_cast<int>(link.code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 2, link.longUrl.data(), static_cast<int>(link.longUrl.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 3, link.createdAt);
        sqlite3_bind_int64(insert.get(), 4, link.visits);
        sqlite3_bind_int(insert.get(), 5, link.alias ? 1 : 0);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            return link.code + ": " + sqlite3_errmsg(db.get());
        sqlite3_reset(insert.get());
    }
    return {};
}

std::string SchemaOnePostgresSql(const std::vector<SchemaOneLink> &Links)
{
    std::string sql = PostgresSchema;
    for (const auto &link : Links)
        sql += "INSERT INTO links VALUES (" + Quoted(link.code) + ", " + Quoted(link.longUrl) + ", " +
               std::to_string(link.createdAt) + ", " + std::to_string(link.visits) + ", " +
               (link.alias ? "true" : "false") + ");";
    return sql;
}

} // namespace KurzoTest

#include "FirstSchemaFile.h"

#include <sqlite3.h>

#include <memory>

namespace KurzoTest {
namespace {

constexpr const char *FirstSchema = "CREATE TABLE links ("
                                    " code TEXT PRIMARY KEY NOT NULL CHECK (length(code) = 7),"
                                    " long_url TEXT NOT NULL UNIQUE,"
                                    " created_at INTEGER NOT NULL) STRICT";

struct DbCloser {
    void operator()(sqlite3 *Db) const { sqlite3_close(Db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt *Statement) const { sqlite3_finalize(Statement); }
};

} // namespace

std::string WriteFirstSchemaFile(const std::filesystem::path &File, const std::vector<FirstSchemaLink> &Links)
{
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open(File.c_str(), &raw);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (opened != SQLITE_OK)
        return File.string() + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened));
    if (sqlite3_exec(db.get(), FirstSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db.get());
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), "INSERT INTO links VALUES (?1, ?2, ?3)", -1, &prepared, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db.get());
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> insert(prepared);
    for (const auto &link : Links) {
        sqlite3_bind_text(insert.get(), 1, link.code.data(), static_cast<int>(link.code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 2, link.longUrl.data(), static_cast<int>(link.longUrl.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 3, link.createdAt);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            return link.code + ": " + sqlite3_errmsg(db.get());
        sqlite3_reset(insert.get());
    }
    return {};
}

} // namespace KurzoTest

/*
 * Wraps SQLite connections and statements in unique_ptr owners that close or finalize them on
 * destruction. StmtUse returns a kept statement to a reset, unbound state when a scope ends. The
 * helpers bind text with a copy, read a column as a string, run SQL through sqlite3_exec, and
 * prepare statements marked for long reuse. Failures come back as false or a null pointer.
 */
#pragma once
// Owned SQLite handles and the few calls every user of them repeats.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace KurzoShare::Sqlite {

struct DbDeleter {
    void operator()(sqlite3 *Db) const { sqlite3_close_v2(Db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbDeleter>;

struct StmtDeleter {
    void operator()(sqlite3_stmt *Stmt) const { sqlite3_finalize(Stmt); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Resets a kept statement and drops its bindings on every way out.
class StmtUse {
public:
    explicit StmtUse(sqlite3_stmt *Stmt) : stmt_(Stmt) {}
    ~StmtUse()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StmtUse(const StmtUse &) = delete;
    StmtUse &operator=(const StmtUse &) = delete;
    sqlite3_stmt *get() const { return stmt_; }

private:
    sqlite3_stmt *stmt_;
};

inline bool BindText(sqlite3_stmt *Stmt, int Index, std::string_view Text)
{
    return sqlite3_bind_text(Stmt, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

inline std::string ColumnText(sqlite3_stmt *Stmt, int Column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(Stmt, Column));
    // A NULL column gives an empty string. The length comes from the byte count, so embedded zero
    // bytes are kept.
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(Stmt, Column))) : std::string();
}

inline bool Exec(sqlite3 *Db, const char *Sql) { return sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

inline StmtPtr Prepare(sqlite3 *Db, const char *Sql)
{
    sqlite3_stmt *raw = nullptr;
    // Marks the statement as kept and reused. On failure, any partial handle is finalized and null
    // is returned.
    if (sqlite3_prepare_v3(Db, Sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return StmtPtr(raw);
}

} // namespace KurzoShare::Sqlite

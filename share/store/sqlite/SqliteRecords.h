#pragma once
// Reading link records out of the SQLite file: one code's, a page of them,
// or all of them one at a time, on whichever connection the caller holds.

#include "store/LinkStore.h"
#include "store/sqlite/SqliteHandles.h"

#include <optional>
#include <string_view>

namespace KurzoShare::Sqlite {

// The redirect's look-up, on a statement made by PrepareTarget.
StmtPtr PrepareTarget(sqlite3 *Db);
FindResult ReadTarget(sqlite3 *Db, sqlite3_stmt *Target, std::string_view Key);

StoreResult<std::optional<LinkRecord>> ReadRecord(sqlite3 *Db, std::string_view Key);
StoreResult<ListPage> ReadPage(sqlite3 *Db, const ListQuery &Query);
// Rows newest first; the number given to Row.
StoreResult<long long> ReadAll(sqlite3 *Db, const LinkStore::ExportRow &Row);

} // namespace KurzoShare::Sqlite

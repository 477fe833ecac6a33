#pragma once
// The writes of managed links on the SQLite writer's connection: each in its
// own transaction, answered only once committed.

#include "store/LinkStore.h"
#include "store/sqlite/SqliteHandles.h"

#include <functional>
#include <optional>
#include <string>

namespace KurzoShare::Sqlite {

// Claims Key for good, whatever its case: false when it, or a code differing
// only in case, was ever given out. On a statement made by PrepareReserve.
StmtPtr PrepareReserve(sqlite3 *Db);
StoreResult<bool> ReserveCode(sqlite3 *Db, sqlite3_stmt *Reserve, std::string_view Key);

using CodeSource = std::function<std::optional<std::string>()>;
ShortenResult CreateLink(sqlite3 *Db, const NewLink &Link, const CodeSource &Codes, long long Now);
UpdateResult UpdateLink(sqlite3 *Db, const std::string &Key, const LinkPatch &Patch);
StoreResult<bool> DeleteLink(sqlite3 *Db, const std::string &Key);
StoreResult<ImportReport> ImportChecked(sqlite3 *Db, const std::vector<LinkRecord> &Records, const RowCheck &Check);

} // namespace KurzoShare::Sqlite

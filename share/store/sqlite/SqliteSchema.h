#pragma once
// The SQLite file's setup: WAL mode, and the links table made or brought up
// to date once, by the writer, before anything else uses the file.

#include "store/LinkStore.h"
#include "store/sqlite/SqliteHandles.h"

#include <optional>
#include <string_view>

namespace KurzoShare::Sqlite {

// The connection's last error as a store error; a lock held elsewhere is "unavailable".
StoreError ErrorOf(sqlite3 *Db, std::string_view What);

// journal_mode answers with the mode now in force; anything but wal is a failure.
bool SwitchToWal(sqlite3 *Db);

std::optional<StoreError> MakeSchema(sqlite3 *Db);

} // namespace KurzoShare::Sqlite

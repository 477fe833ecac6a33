#pragma once
// A visit taken from a link's limit on the SQLite writer's connection.

#include "store/LinkStore.h"
#include "store/sqlite/SqliteHandles.h"

#include <string_view>

namespace KurzoShare::Sqlite {

// One visit of Key counted at once, unless its visit limit is reached: the test and the count
// are one statement, so no other write (this process's or another's) comes between them.
TakeResult TakeVisit(sqlite3 *Db, std::string_view Key);

} // namespace KurzoShare::Sqlite

#pragma once
// A visit taken from a link's limit on a PostgreSQL writer's connection.

#include "store/LinkStore.h"
#include "store/postgresql/PgConnection.h"

#include <string>

namespace KurzoShare::Pg {

// One visit of Key counted at once, unless its visit limit is reached. One UPDATE: an instance
// taking the same link's visit at the same moment waits for the row, and the limit is tested again
// on what it committed, so instances together never count past the limit.
TakeResult TakeVisit(Connection &Conn, const std::string &Key);

} // namespace KurzoShare::Pg

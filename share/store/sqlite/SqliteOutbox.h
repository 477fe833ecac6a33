#pragma once
// The outbox's writes inside a backend's own transaction: an event and a
// delivery for each endpoint that wants it, nothing when none does.

#include "store/HookEvents.h"

#include <sqlite3.h>

namespace KurzoShare::Sqlite {

// The kinds some endpoint that is not paused wants (0: none), or nothing when it cannot be read.
std::optional<int> HookKindsWanted(sqlite3 *Db);
// False when a statement failed: the caller's transaction cannot go on.
bool WriteLinkEvent(sqlite3 *Db, HookKind Kind, const LinkRecord &Link);
bool WriteVisitEvents(sqlite3 *Db, const std::vector<std::pair<std::string, long long>> &Counts);

} // namespace KurzoShare::Sqlite

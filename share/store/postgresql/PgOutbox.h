#pragma once
// The outbox's writes inside a backend's own transaction: an event and a
// delivery for each endpoint that wants it, nothing when none does.

#include "store/HookEvents.h"
#include "store/postgresql/PgConnection.h"

namespace KurzoShare::Pg {

// The kinds some endpoint that is not paused wants (0: none).
StoreResult<int> HookKindsWanted(Connection &Conn);
std::optional<StoreError> WriteLinkEvent(Connection &Conn, HookKind Kind, const LinkRecord &Link);
std::optional<StoreError> WriteVisitEvents(Connection &Conn, const std::vector<std::pair<std::string, long long>> &Counts);

} // namespace KurzoShare::Pg

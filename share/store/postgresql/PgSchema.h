#pragma once
// The PostgreSQL tables: made, or brought up to date from any schema an
// older kurzo-share left, once, in one transaction, whichever instance
// starts first; the others wait for it and then find nothing to do.

#include "store/LinkStore.h"
#include "store/postgresql/PgConnection.h"

#include <optional>

namespace KurzoShare::Pg {

std::optional<StoreError> MakeSchema(Connection &Conn);

} // namespace KurzoShare::Pg

#pragma once
// A writer's batch of plain new links and aliases on PostgreSQL: every link
// answered, or the error that leaves the whole batch unanswered as stored.

#include "store/postgresql/PgConnection.h"
#include "store/StoreParts.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KurzoShare::Pg {

using CodeSource = std::function<std::optional<std::string>()>;

// Results gets one answer per link, in the links' order.
std::optional<StoreError> ShortenBatch(Connection &Conn, const CodeSource &Codes, const std::vector<ShortenJob> &Links,
                                       std::vector<ShortenResult> &Results);

} // namespace KurzoShare::Pg

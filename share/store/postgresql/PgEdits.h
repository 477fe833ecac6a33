#pragma once
// The writes of managed links on a PostgreSQL writer's connection, each in
// its own transaction. Edits and deletes tell every instance listening on
// NotifyChannel, at commit, which code changed.

#include "store/LinkStore.h"
#include "store/postgresql/PgConnection.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KurzoShare::Pg {

constexpr const char *NotifyChannel = "kurzo_links";

using CodeSource = std::function<std::optional<std::string>()>;
ShortenResult CreateLink(Connection &Conn, const NewLink &Link, const CodeSource &Codes, long long Now);
UpdateResult UpdateLink(Connection &Conn, const std::string &Key, const LinkPatch &Patch);
StoreResult<bool> DeleteLink(Connection &Conn, const std::string &Key);
StoreResult<ImportReport> ImportChecked(Connection &Conn, const std::vector<LinkRecord> &Records,
                                        const RowCheck &Check);

} // namespace KurzoShare::Pg

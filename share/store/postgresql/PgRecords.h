#pragma once
// Reading link records out of PostgreSQL: one code's, a page of them, or all
// of them through a cursor, so that an export holds a few hundred at a time.

#include "store/LinkStore.h"
#include "store/postgresql/PgConnection.h"

#include <optional>
#include <string_view>

namespace KurzoShare::Pg {

// The redirect's look-up, as a statement to prepare on read connections, and its answer.
extern const char *const TargetSql;
FindResult TargetOf(PGresult *Rows, std::string_view Key);

StoreResult<std::optional<LinkRecord>> ReadRecord(Connection &Conn, std::string_view Key);
StoreResult<ListPage> ReadPage(Connection &Conn, const ListQuery &Query);
StoreResult<long long> ReadAll(Connection &Conn, const LinkStore::ExportRow &Row);

// Parameter text of an optional number: "" stands for NULL, as the statements read it.
std::string OptionalParam(const std::optional<long long> &Value);
// The columns every record query selects, in RecordOf's order.
extern const char *const RecordColumns;
LinkRecord RecordOf(PGresult *Rows, int Row);

} // namespace KurzoShare::Pg

#include "store/postgresql/PgVisitTake.h"

namespace KurzoShare::Pg {
namespace {

// A link whose limit was lifted meanwhile takes the visit as well: it is a visit all the same.
constexpr const char *TakeSql = "UPDATE links SET visits = visits + 1"
                                " WHERE code = $1 AND (max_visits IS NULL OR visits < max_visits) RETURNING visits";
constexpr const char *ExistsSql = "SELECT 1 FROM links WHERE code = $1";

} // namespace

TakeResult TakeVisit(Connection &Conn, const std::string &Key)
{
    auto taken = Conn.Run(TakeSql, {Key});
    if (auto *error = std::get_if<StoreError>(&taken))
        return *error;
    if (PGresult *rows = std::get<ResultPtr>(taken).get(); PQntuples(rows) == 1)
        return VisitTaken{Int(rows, 0, 0)};
    auto exists = Conn.Run(ExistsSql, {Key});
    if (auto *error = std::get_if<StoreError>(&exists))
        return *error;
    if (PQntuples(std::get<ResultPtr>(exists).get()) == 1)
        return VisitsUsedUp{};
    return NoSuchCode{};
}

} // namespace KurzoShare::Pg

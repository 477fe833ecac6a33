/*
 * Opens a webhook store connection, on PostgreSQL when IsPostgresLocation holds for Location and
 * on SQLite otherwise.
 */
#include "store/HookDb.h"

namespace KurzoShare {

StoreResult<std::unique_ptr<HookDb>> OpenHookDb(const std::string &Location)
{
    return IsPostgresLocation(Location) ? Pg::OpenHooks(Location) : Sqlite::OpenHooks(Location);
}

} // namespace KurzoShare

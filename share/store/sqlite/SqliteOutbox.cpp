/*
 * Writes webhook outbox rows on the caller's connection, within whatever transaction it has open:
 * an event row in hook_events, and one hook_deliveries row for each endpoint that should hear it.
 * HookKindsWanted ORs the kind bits of all unpaused endpoints, so callers can skip building bodies
 * no one wants. WriteLinkEvent and WriteVisitEvents build event bodies and hand them to
 * WriteEvent. WriteEvent inserts the event only when some endpoint matches HOOK_AUDIENCE, then
 * fans out deliveries with the same owner, admins and kind bindings.
 */
#include "store/sqlite/SqliteOutbox.h"

#include "store/sqlite/SqliteHandles.h"
#include "request/TimeText.h"

#include <chrono>

namespace KurzoShare::Sqlite {
namespace {

// An endpoint hears an event when it is not paused, wants its kind, and is an admin's (no owner)
// for an event the admins hear, or the event's owner's.
#define HOOK_AUDIENCE                                                                                              \
    " w.paused_at IS NULL AND (w.kinds & ?6) <> 0 AND ((w.owner IS NULL AND ?3 = 1) OR w.owner = ?2)"

// Both statements number their parameters alike: ?2 owner, ?3 admins flag, ?6 kind bits. One
// binder therefore serves both. ?1 is the kind name here but the event id in the deliveries
// statement.
constexpr const char *InsertEvent =
    "INSERT INTO hook_events (kind, owner, admins, body, created_at) SELECT ?1, ?2, ?3, ?4, ?5"
    " WHERE EXISTS (SELECT 1 FROM webhooks w WHERE" HOOK_AUDIENCE ")";
constexpr const char *InsertDeliveries =
    "INSERT INTO hook_deliveries (event, endpoint, first_at, next_at)"
    " SELECT ?1, w.id, ?7, ?7 FROM webhooks w WHERE" HOOK_AUDIENCE;

// Delivery times are in milliseconds, while events keep created_at in seconds.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A missing owner binds NULL. Since w.owner = NULL is never true in SQL, only admin endpoints can
// then match.
bool BindOwner(sqlite3_stmt *S, const std::optional<long long> &Owner)
{
    return (Owner ? sqlite3_bind_int64(S, 2, *Owner) : sqlite3_bind_null(S, 2)) == SQLITE_OK;
}

bool WriteEvent(sqlite3 *Db, HookKind Kind, const std::optional<long long> &Owner, bool Admins,
                const std::string &Body)
{
    auto event = Prepare(Db, InsertEvent);
    if (!event)
        return false;
    const std::string_view name = HookKindName(Kind);
    const auto bindCommon = [&](sqlite3_stmt *S) {
        return BindOwner(S, Owner) && sqlite3_bind_int(S, 3, Admins ? 1 : 0) == SQLITE_OK &&
               sqlite3_bind_int(S, 6, Kind) == SQLITE_OK;
    };
    if (!BindText(event.get(), 1, name) || !bindCommon(event.get()) || !BindText(event.get(), 4, Body) ||
        sqlite3_bind_int64(event.get(), 5, NowSeconds()) != SQLITE_OK || sqlite3_step(event.get()) != SQLITE_DONE)
        return false;
    // No endpoint matched, so no event row was written; this still counts as success.
    if (sqlite3_changes(Db) == 0)
        return true;
    auto deliveries = Prepare(Db, InsertDeliveries);
    // The event just inserted supplies the deliveries' event id through last_insert_rowid.
    return deliveries && sqlite3_bind_int64(deliveries.get(), 1, sqlite3_last_insert_rowid(Db)) == SQLITE_OK &&
           bindCommon(deliveries.get()) &&
           sqlite3_bind_int64(deliveries.get(), 7, NowMs()) == SQLITE_OK &&
           sqlite3_step(deliveries.get()) == SQLITE_DONE;
}

} // namespace

std::optional<int> HookKindsWanted(sqlite3 *Db)
{
    auto stmt = Prepare(Db, "SELECT kinds FROM webhooks WHERE paused_at IS NULL");
    if (!stmt)
        return std::nullopt;
    // Zero when no unpaused endpoint exists; a failed step gives nullopt, not a partial mask.
    int kinds = 0, rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        kinds |= sqlite3_column_int(stmt.get(), 0);
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return kinds;
}

bool WriteLinkEvent(sqlite3 *Db, HookKind Kind, const LinkRecord &Link)
{
    // Link events are always offered to admins as well as to the link's owner.
    return WriteEvent(Db, Kind, Link.owner, true, LinkEventBody(Kind, Link, NowSeconds()));
}

bool WriteVisitEvents(sqlite3 *Db, const std::vector<std::pair<std::string, long long>> &Counts)
{
    const auto wanted = HookKindsWanted(Db);
    if (!wanted)
        return false;
    if (!(*wanted & HookLinkVisited) || Counts.empty())
        return true;
    auto owner = Prepare(Db, "SELECT owner FROM links WHERE code = ?1");
    if (!owner)
        return false;
    // owners stays index-aligned with Counts. A key with no row, or a NULL owner, gets an empty
    // entry.
    std::vector<std::optional<long long>> owners;
    for (const auto &[key, visits] : Counts) {
        StmtUse use(owner.get());
        if (!BindText(use.get(), 1, key))
            return false;
        const int rc = sqlite3_step(use.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return false;
        if (rc == SQLITE_ROW && sqlite3_column_type(use.get(), 0) != SQLITE_NULL)
            owners.emplace_back(sqlite3_column_int64(use.get(), 0));
        else
            owners.emplace_back();
    }
    for (const auto &event : VisitEventBodies(Counts, owners, NowSeconds()))
        if (!WriteEvent(Db, HookLinkVisited, event.owner, !event.owner, event.body))
            return false;
    return true;
}

} // namespace KurzoShare::Sqlite

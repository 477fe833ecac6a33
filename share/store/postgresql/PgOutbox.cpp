/*
 * Writes webhook events into the outbox on the caller's connection, so they join whatever
 * transaction that connection is in. HookKindsWanted ORs the kinds of all unpaused endpoints so
 * that callers can skip building events nobody hears. WriteLinkEvent and WriteVisitEvents build
 * event bodies and hand them to WriteEvent, whose one statement stores an event only when some
 * endpoint hears it, plus one delivery per such endpoint.
 */
#include "store/postgresql/PgOutbox.h"

#include "request/TimeText.h"

#include <chrono>

namespace KurzoShare::Pg {
namespace {

// An endpoint hears an event when it is not paused, wants its kind, and is an admin's (no owner)
// for an event the admins hear, or the event's owner's. One statement: the event only when
// some endpoint hears it, and a delivery for each that does.
constexpr const char *InsertEvent =
    "WITH heard AS (SELECT w.id FROM webhooks w WHERE w.paused_at IS NULL AND (w.kinds & $6::integer) <> 0"
    "  AND ((w.owner IS NULL AND $3::boolean) OR w.owner = NULLIF($2, '')::bigint)),"
    " event AS (INSERT INTO hook_events (kind, owner, admins, body, created_at)"
    "  SELECT $1, NULLIF($2, '')::bigint, $3::boolean, $4, $5::bigint WHERE EXISTS (SELECT 1 FROM heard) RETURNING id)"
    " INSERT INTO hook_deliveries (event, endpoint, first_at, next_at)"
    " SELECT event.id, heard.id, $7::bigint, $7::bigint FROM event, heard";

// Delivery times are milliseconds since the epoch, while an event's created_at is in seconds.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<StoreError> WriteEvent(Connection &Conn, HookKind Kind, const std::optional<long long> &Owner,
                                     bool Admins, const std::string &Body)
{
    // Parameters $1 to $7: the kind's name, the owner with "" read as NULL, admins as "t" or "f",
    // the body, seconds, the kind's bit tested against webhooks.kinds, and milliseconds used for
    // both the first and the next delivery try.
    auto done = Conn.Run(InsertEvent, {std::string(HookKindName(Kind)), Owner ? std::to_string(*Owner) : "",
                                       Admins ? "t" : "f", Body, std::to_string(NowSeconds()),
                                       std::to_string(static_cast<int>(Kind)), std::to_string(NowMs())});
    if (auto *error = std::get_if<StoreError>(&done))
        return *error;
    return std::nullopt;
}

} // namespace

StoreResult<int> HookKindsWanted(Connection &Conn)
{
    auto read = Conn.Run("SELECT coalesce(bit_or(kinds), 0) FROM webhooks WHERE paused_at IS NULL");
    if (auto *error = std::get_if<StoreError>(&read))
        return *error;
    return static_cast<int>(Int(std::get<ResultPtr>(read).get(), 0, 0));
}

std::optional<StoreError> WriteLinkEvent(Connection &Conn, HookKind Kind, const LinkRecord &Link)
{
    return WriteEvent(Conn, Kind, Link.owner, true, LinkEventBody(Kind, Link, NowSeconds()));
}

std::optional<StoreError> WriteVisitEvents(Connection &Conn, const std::vector<std::pair<std::string, long long>> &Counts)
{
    auto wanted = HookKindsWanted(Conn);
    if (auto *error = std::get_if<StoreError>(&wanted))
        return *error;
    // When no endpoint wants visit events, or there are no counts, nothing is read or written.
    if (!(std::get<int>(wanted) & HookLinkVisited) || Counts.empty())
        return std::nullopt;
    std::vector<std::string> keys;
    for (const auto &count : Counts)
        keys.push_back(count.first);
    // ORDER BY place keeps the order of Counts, and the LEFT JOIN keeps a row with a NULL owner
    // for a code that no link has, so owners matches Counts index for index.
    auto read = Conn.Run("SELECT k.code, l.owner FROM unnest($1::text[]) WITH ORDINALITY AS k (code, place)"
                         " LEFT JOIN links l ON l.code = k.code ORDER BY k.place",
                         {TextArray(keys)});
    if (auto *error = std::get_if<StoreError>(&read))
        return *error;
    PGresult *rows = std::get<ResultPtr>(read).get();
    std::vector<std::optional<long long>> owners;
    for (int row = 0; row < PQntuples(rows); ++row)
        owners.push_back(PQgetisnull(rows, row, 1) ? std::nullopt : std::optional<long long>(Int(rows, row, 1)));
    // An event without an owner goes to admins' endpoints, and one with an owner goes only to its
    // owner's; the first failed write is returned.
    for (const auto &event : VisitEventBodies(Counts, owners, NowSeconds()))
        if (auto error = WriteEvent(Conn, HookLinkVisited, event.owner, !event.owner, event.body))
            return error;
    return std::nullopt;
}

} // namespace KurzoShare::Pg

// Webhook endpoints and deliveries in PostgreSQL: one connection of its own,
// every statement bound in time like the link store's. Several instances
// claim from one outbox: a claim locks its rows, skipping those another
// instance holds, and leases them (claimed_until), so that what a dead
// instance held is due again once its lease runs out.

#include "store/HookDb.h"
#include "store/postgresql/PgConnection.h"
#include "store/postgresql/PgSchema.h"

namespace KurzoShare::Pg {
namespace {

// Time allowed for connecting; each statement afterwards waits at most the Connection default
// bound.
constexpr auto ConnectBound = std::chrono::seconds(10);

// EndpointOf reads these columns by position in this order, so the two must change together.
constexpr const char *EndpointColumns =
    "SELECT id, url, kinds, owner, secret, created_at, failing_since, paused_at FROM webhooks";

std::optional<long long> Maybe(PGresult *Rows, int Row, int Column)
{
    // A NULL column becomes nothing instead of being parsed as a number.
    if (PQgetisnull(Rows, Row, Column))
        return std::nullopt;
    return Int(Rows, Row, Column);
}

// Nothing becomes an empty string, which the statements turn into NULL with NULLIF.
std::string Param(const std::optional<long long> &Value) { return Value ? std::to_string(*Value) : std::string(); }

HookEndpoint EndpointOf(PGresult *Rows, int Row)
{
    // owner, failing_since and paused_at may be NULL and go through Maybe; the other columns are
    // read directly.
    return HookEndpoint{Int(Rows, Row, 0),       Text(Rows, Row, 1),       static_cast<int>(Int(Rows, Row, 2)),
                        Maybe(Rows, Row, 3),     Text(Rows, Row, 4),       Int(Rows, Row, 5),
                        Maybe(Rows, Row, 6),     Maybe(Rows, Row, 7)};
}

// Claimed rows stay locked only for the statement; the lease is what keeps them this instance's.
constexpr const char *ClaimSql =
    "WITH locked AS (SELECT d.id, d.endpoint, d.next_at FROM hook_deliveries d JOIN webhooks w ON w.id = d.endpoint"
    "  WHERE d.state = 0 AND d.next_at <= $1::bigint AND d.claimed_until <= $1::bigint AND w.paused_at IS NULL"
    "  AND NOT (d.endpoint = ANY($3::bigint[])) ORDER BY d.next_at, d.id LIMIT $5::bigint * 4"
    "  FOR UPDATE OF d SKIP LOCKED),"
    " picked AS (SELECT id FROM (SELECT id, next_at, row_number() OVER (PARTITION BY endpoint ORDER BY next_at, id)"
    "  AS place FROM locked) r WHERE place <= $4::bigint ORDER BY next_at, id LIMIT $5::bigint)"
    " UPDATE hook_deliveries d SET claimed_until = $2::bigint FROM picked p, hook_events e, webhooks w"
    " WHERE d.id = p.id AND e.id = d.event AND w.id = d.endpoint"
    " RETURNING d.id, d.event, d.endpoint, d.attempts, d.first_at, w.url, w.secret, e.body";

// The eight arrays are unnested side by side into one row per outcome. Each delivery takes its new
// state, next_at and last answer, has attempts raised by one and its lease cleared. An endpoint
// with any delivered outcome in the batch has failing_since cleared; one with only failures keeps
// its failing_since, or starts it at its latest failure, and is paused once failing for $9 ms:
// failing_since 1000, a failure at 5000 and $9 of 3000 pause it at 5000, while a first failure
// with a positive $9 never does.
constexpr const char *SettleSql =
    "WITH o AS (SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::integer[], $4::bigint[], $5::text[], $6::text[],"
    "  $7::bigint[], $8::integer[]) AS o (id, endpoint, state, next_at, answer, error, at, status)),"
    " d AS (UPDATE hook_deliveries d SET state = o.state, attempts = d.attempts + 1, next_at = o.next_at,"
    "  claimed_until = 0, last_status = NULLIF(o.status, -1), last_at = o.at, last_answer = o.answer,"
    "  last_error = o.error FROM o WHERE d.id = o.id RETURNING d.id),"
    " fine AS (SELECT endpoint FROM o WHERE state = 1 GROUP BY endpoint),"
    " bad AS (SELECT endpoint, max(at) AS at FROM o WHERE state <> 1 AND endpoint NOT IN (SELECT endpoint FROM fine)"
    "  GROUP BY endpoint),"
    " healed AS (UPDATE webhooks w SET failing_since = NULL FROM fine WHERE w.id = fine.endpoint RETURNING w.id)"
    " UPDATE webhooks w SET failing_since = coalesce(w.failing_since, bad.at),"
    "  paused_at = CASE WHEN w.paused_at IS NULL AND coalesce(w.failing_since, bad.at) <= bad.at - $9::bigint"
    "  THEN bad.at ELSE w.paused_at END FROM bad WHERE w.id = bad.endpoint";

// Each call is a single statement on conn_, so each is atomic on its own and none opens a
// transaction.
class PgHooks final : public HookDb {
public:
    explicit PgHooks(std::unique_ptr<Connection> Conn) : conn_(std::move(Conn)) {}

    StoreResult<long long> AddEndpoint(const HookEndpoint &New) override
    {
        // A missing owner goes as an empty string and is stored as NULL; the new id comes back
        // through RETURNING.
        auto done = conn_->Run("INSERT INTO webhooks (url, kinds, owner, secret, created_at)"
                               " VALUES ($1, $2::integer, NULLIF($3, '')::bigint, $4, $5::bigint) RETURNING id",
                               {New.url, std::to_string(New.kinds), Param(New.owner), New.secret,
                                std::to_string(New.createdAt)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return Int(std::get<ResultPtr>(done).get(), 0, 0);
    }

    StoreResult<std::vector<HookEndpoint>> Endpoints(std::optional<long long> Owner) override
    {
        // Both branches order by id, so listings are stable; with an owner, only that owner's
        // endpoints are listed.
        auto done = Owner ? conn_->Run((std::string(EndpointColumns) + " WHERE owner = $1::bigint ORDER BY id").c_str(),
                                       {std::to_string(*Owner)})
                          : conn_->Run((std::string(EndpointColumns) + " ORDER BY id").c_str());
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        std::vector<HookEndpoint> out;
        for (int row = 0; row < PQntuples(rows); ++row)
            out.push_back(EndpointOf(rows, row));
        return out;
    }

    StoreResult<std::optional<HookEndpoint>> Endpoint(long long Id) override
    {
        auto done = conn_->Run((std::string(EndpointColumns) + " WHERE id = $1::bigint").c_str(), {std::to_string(Id)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        // An unknown id is an empty optional, not an error.
        if (PQntuples(rows) == 0)
            return std::optional<HookEndpoint>();
        return std::optional<HookEndpoint>(EndpointOf(rows, 0));
    }

    StoreResult<bool> RemoveEndpoint(long long Id) override
    {
        // The endpoint's deliveries go in the same statement; the count of removed webhook rows
        // tells whether the id existed.
        auto done = conn_->Run("WITH gone AS (DELETE FROM webhooks WHERE id = $1::bigint RETURNING id),"
                               " deliveries AS (DELETE FROM hook_deliveries WHERE endpoint = $1::bigint)"
                               " SELECT count(*) FROM gone",
                               {std::to_string(Id)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return Int(std::get<ResultPtr>(done).get(), 0, 0) > 0;
    }

    StoreResult<bool> ResumeEndpoint(long long Id) override
    {
        // Clearing failing_since as well gives a resumed endpoint a fresh failure window before
        // Settle can pause it again.
        return Changed("UPDATE webhooks SET paused_at = NULL, failing_since = NULL WHERE id = $1::bigint RETURNING id",
                       {std::to_string(Id)});
    }

    StoreResult<std::vector<DueDelivery>> Claim(const ClaimAsk &Ask) override
    {
        std::vector<std::string> skip;
        // The endpoint ids become a bigint[] literal through PlainArray; an empty list gives {},
        // which excludes no endpoint.
        for (const long long id : Ask.skip)
            skip.push_back(std::to_string(id));
        // By position: $1 now, $2 lease end, $3 endpoints to skip, $4 most per endpoint, $5 most
        // in all. Up to four times the limit of due, unleased rows of unpaused endpoints are
        // locked, earliest next_at first, passing over rows another instance has locked; then at
        // most perEndpoint per endpoint and limit in all are kept and leased until $2.
        auto done = conn_->Run(ClaimSql, {std::to_string(Ask.now), std::to_string(Ask.until), PlainArray(skip),
                                          std::to_string(Ask.perEndpoint), std::to_string(Ask.limit)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        std::vector<DueDelivery> out;
        for (int row = 0; row < PQntuples(rows); ++row)
            out.push_back(DueDelivery{Int(rows, row, 0), Int(rows, row, 1), Int(rows, row, 2), Int(rows, row, 3),
                                      Int(rows, row, 4), Text(rows, row, 5), Text(rows, row, 6), Text(rows, row, 7)});
        return out;
    }

    StoreResult<std::monostate> Settle(const std::vector<DeliveryOutcome> &Outcomes, long long PauseAfterMs) override
    {
        // An empty batch sends nothing.
        if (Outcomes.empty())
            return std::monostate{};
        std::vector<std::vector<std::string>> columns(8);
        for (const auto &o : Outcomes) {
            columns[0].push_back(std::to_string(o.id));
            columns[1].push_back(std::to_string(o.endpoint));
            // States as stored: 1 delivered, 2 given up, 0 due again at nextAt.
            columns[2].push_back(o.delivered ? "1" : (o.giveUp ? "2" : "0"));
            columns[3].push_back(std::to_string(o.nextAt));
            columns[4].push_back(o.answer);
            columns[5].push_back(o.error);
            columns[6].push_back(std::to_string(o.at));
            // A missing HTTP status goes as -1, which the statement turns back into NULL.
            columns[7].push_back(std::to_string(o.status.value_or(-1)));
        }
        // Numbers go through PlainArray and the free texts through TextArray, so quotes and commas
        // in answers and errors stay inside their element.
        auto done = conn_->Run(SettleSql, {PlainArray(columns[0]), PlainArray(columns[1]), PlainArray(columns[2]),
                                           PlainArray(columns[3]), TextArray(columns[4]), TextArray(columns[5]),
                                           PlainArray(columns[6]), PlainArray(columns[7]), std::to_string(PauseAfterMs)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return std::monostate{};
    }

    // Other instances may hold claims of their own: a lease runs out instead.
    StoreResult<std::monostate> ReleaseClaims() override { return std::monostate{}; }

    StoreResult<std::vector<HookDelivery>> Deliveries(long long Endpoint, std::size_t Limit, long long Before) override
    {
        // Pages backwards by id: Before 0 starts at the newest delivery, otherwise only ids below
        // Before are listed, at most Limit of them.
        auto done = conn_->Run("SELECT d.id, d.event, d.endpoint, e.kind, d.state, d.attempts, d.first_at, d.next_at,"
                               " d.last_status, d.last_at, d.last_answer, d.last_error FROM hook_deliveries d"
                               " JOIN hook_events e ON e.id = d.event WHERE d.endpoint = $1::bigint"
                               " AND ($2::bigint = 0 OR d.id < $2::bigint) ORDER BY d.id DESC LIMIT $3::bigint",
                               {std::to_string(Endpoint), std::to_string(Before), std::to_string(Limit)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        std::vector<HookDelivery> out;
        for (int row = 0; row < PQntuples(rows); ++row) {
            HookDelivery d;
            d.id = Int(rows, row, 0);
            d.event = Int(rows, row, 1);
            d.endpoint = Int(rows, row, 2);
            d.kind = Text(rows, row, 3);
            d.state = static_cast<DeliveryState>(Int(rows, row, 4));
            d.attempts = Int(rows, row, 5);
            d.firstAt = Int(rows, row, 6);
            d.nextAt = Int(rows, row, 7);
            // A NULL last status leaves lastStatus unset.
            if (auto status = Maybe(rows, row, 8))
                d.lastStatus = static_cast<int>(*status);
            d.lastAt = Maybe(rows, row, 9);
            d.lastAnswer = Text(rows, row, 10);
            d.lastError = Text(rows, row, 11);
            out.push_back(std::move(d));
        }
        return out;
    }

    StoreResult<bool> Redeliver(long long Endpoint, long long Delivery, long long Now) override
    {
        // The delivery must belong to Endpoint, so an id of another endpoint reports false; it
        // becomes due at Now with its lease cleared, and first_at restarts there.
        return Changed("UPDATE hook_deliveries SET state = 0, first_at = $3::bigint, next_at = $3::bigint,"
                       " claimed_until = 0 WHERE id = $2::bigint AND endpoint = $1::bigint RETURNING id",
                       {std::to_string(Endpoint), std::to_string(Delivery), std::to_string(Now)});
    }

    StoreResult<long long> Prune(long long Before) override
    {
        // Only finished deliveries (state not 0) older than Before go. Events are compared with
        // Before divided by 1000, so their created_at is held in a unit a thousand times coarser.
        // The NOT IN on gone is needed because the subquery still sees the rows this statement
        // deletes; an event goes only when every delivery it still has is among them.
        auto done = conn_->Run("WITH gone AS (DELETE FROM hook_deliveries WHERE state <> 0"
                               "  AND coalesce(last_at, first_at) < $1::bigint RETURNING id),"
                               " events AS (DELETE FROM hook_events e WHERE e.created_at < $1::bigint / 1000"
                               "  AND NOT EXISTS (SELECT 1 FROM hook_deliveries d WHERE d.event = e.id"
                               "   AND d.id NOT IN (SELECT id FROM gone)))"
                               " SELECT count(*) FROM gone",
                               {std::to_string(Before)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        // The count is of deliveries removed; removed events are not counted.
        return Int(std::get<ResultPtr>(done).get(), 0, 0);
    }

    // Mirrors the connection, so the owner knows when to open a new store.
    bool Broken() const override { return conn_->Broken(); }

private:
    StoreResult<bool> Changed(const char *Sql, const std::vector<std::string> &Params)
    {
        // The Changed helper gives true when RETURNING produced at least one row, that is when a
        // matching row was changed.
        auto done = conn_->Run(Sql, Params);
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return PQntuples(std::get<ResultPtr>(done).get()) > 0;
    }

    std::unique_ptr<Connection> conn_;
};

} // namespace

StoreResult<std::unique_ptr<HookDb>> OpenHooks(const std::string &Uri)
{
    // No statements are prepared; PgHooks sends each one as text.
    auto opened = Connection::Open(Uri, ConnectBound, {});
    if (auto *error = std::get_if<StoreError>(&opened))
        return StoreError{DescribeUri(Uri) + ": " + error->message, error->unavailable};
    auto &conn = std::get<std::unique_ptr<Connection>>(opened);
    // The schema is made on the fresh connection before PgHooks takes it over.
    if (auto error = MakeSchema(*conn))
        return StoreError{DescribeUri(Uri) + ": " + error->message, error->unavailable};
    return std::unique_ptr<HookDb>(std::make_unique<PgHooks>(std::move(conn)));
}

} // namespace KurzoShare::Pg

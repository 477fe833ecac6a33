// Webhook endpoints and deliveries in the SQLite file: one connection of its
// own beside the link store's, waiting for the writer's lock at most BusyMs.

#include "store/HookDb.h"
#include "store/sqlite/PrivateFile.h"
#include "store/sqlite/SqliteHandles.h"
#include "store/sqlite/SqliteSchema.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace KurzoShare::Sqlite {
namespace {

// Milliseconds SQLite keeps retrying a locked database before it answers busy.
constexpr int BusyMs = 5000;

// A statement with its parameters bound in order; every bind is checked once, by Step.
class Query {
public:
    // A failed prepare leaves ok_ false, which turns every later bind into a no-op and makes Step
    // answer SQLITE_ERROR, so callers check only once. Parameters are numbered from 1 in call
    // order, so binds must follow ?1, ?2 and so on.
    Query(sqlite3 *Db, const char *Sql) : db_(Db)
    {
        sqlite3_stmt *raw = nullptr;
        ok_ = sqlite3_prepare_v2(Db, Sql, -1, &raw, nullptr) == SQLITE_OK;
        stmt_.reset(raw);
    }
    Query &Text(std::string_view Value)
    {
        ok_ = ok_ && BindText(stmt_.get(), ++index_, Value);
        return *this;
    }
    Query &Int(long long Value)
    {
        ok_ = ok_ && sqlite3_bind_int64(stmt_.get(), ++index_, Value) == SQLITE_OK;
        return *this;
    }
    // A missing value binds NULL but still takes up its parameter position.
    Query &Maybe(const std::optional<long long> &Value)
    {
        if (Value)
            return Int(*Value);
        ok_ = ok_ && sqlite3_bind_null(stmt_.get(), ++index_) == SQLITE_OK;
        return *this;
    }
    // Calling it repeatedly walks the result rows.
    int Step() { return ok_ ? sqlite3_step(stmt_.get()) : SQLITE_ERROR; }
    bool Run() { return Step() == SQLITE_DONE; }
    sqlite3_stmt *get() const { return stmt_.get(); }
    StoreError Error(std::string_view What) const { return ErrorOf(db_, What); }
    // Tells NULL apart from 0, which sqlite3_column_int64 alone would not.
    std::optional<long long> Optional(int Column) const
    {
        if (sqlite3_column_type(stmt_.get(), Column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(stmt_.get(), Column);
    }
    long long Number(int Column) const { return sqlite3_column_int64(stmt_.get(), Column); }
    std::string Column(int Index) const { return ColumnText(stmt_.get(), Index); }

private:
    sqlite3 *db_;
    StmtPtr stmt_;
    bool ok_ = false;
    int index_ = 0;
};

constexpr const char *EndpointColumns =
    "SELECT id, url, kinds, owner, secret, created_at, failing_since, paused_at FROM webhooks";

HookEndpoint EndpointOf(const Query &Q)
{
    // Field order follows the columns in EndpointColumns.
    return HookEndpoint{Q.Number(0), Q.Column(1), static_cast<int>(Q.Number(2)), Q.Optional(3), Q.Column(4),
                        Q.Number(5), Q.Optional(6), Q.Optional(7)};
}

class SqliteHooks final : public HookDb {
public:
    explicit SqliteHooks(DbPtr Db) : db_(std::move(Db)) {}

    StoreResult<long long> AddEndpoint(const HookEndpoint &New) override
    {
        // failing_since and paused_at stay NULL, and the new row's rowid is the id returned.
        Query q(db_.get(), "INSERT INTO webhooks (url, kinds, owner, secret, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
        q.Text(New.url).Int(New.kinds).Maybe(New.owner).Text(New.secret).Int(New.createdAt);
        if (!q.Run())
            return q.Error("cannot add the webhook");
        return sqlite3_last_insert_rowid(db_.get());
    }

    StoreResult<std::vector<HookEndpoint>> Endpoints(std::optional<long long> Owner) override
    {
        // With Owner, only that owner's endpoints; without it, all of them. Both lists are ordered
        // by id.
        Query q(db_.get(), Owner ? (std::string(EndpointColumns) + " WHERE owner = ?1 ORDER BY id").c_str()
                                 : (std::string(EndpointColumns) + " ORDER BY id").c_str());
        if (Owner)
            q.Int(*Owner);
        std::vector<HookEndpoint> out;
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW)
            out.push_back(EndpointOf(q));
        if (rc != SQLITE_DONE)
            return q.Error("cannot read the webhooks");
        return out;
    }

    StoreResult<std::optional<HookEndpoint>> Endpoint(long long Id) override
    {
        Query q(db_.get(), (std::string(EndpointColumns) + " WHERE id = ?1").c_str());
        q.Int(Id);
        const int rc = q.Step();
        // No row on the first step means an unknown id: an empty optional, not an error.
        if (rc == SQLITE_DONE)
            return std::optional<HookEndpoint>();
        if (rc != SQLITE_ROW)
            return q.Error("cannot read the webhook");
        return std::optional<HookEndpoint>(EndpointOf(q));
    }

    StoreResult<bool> RemoveEndpoint(long long Id) override
    {
        // Deletes the endpoint and its deliveries together. Deliveries are removed even when no
        // endpoint row existed.
        return InTransaction<bool>([&]() -> StoreResult<bool> {
            Query gone(db_.get(), "DELETE FROM webhooks WHERE id = ?1");
            gone.Int(Id);
            if (!gone.Run())
                return gone.Error("cannot remove the webhook");
            // Taken before the second DELETE replaces the change count.
            const bool existed = sqlite3_changes(db_.get()) > 0;
            Query deliveries(db_.get(), "DELETE FROM hook_deliveries WHERE endpoint = ?1");
            deliveries.Int(Id);
            if (!deliveries.Run())
                return deliveries.Error("cannot remove the webhook's deliveries");
            return existed;
        });
    }

    StoreResult<bool> ResumeEndpoint(long long Id) override
    {
        Query q(db_.get(), "UPDATE webhooks SET paused_at = NULL, failing_since = NULL WHERE id = ?1");
        q.Int(Id);
        if (!q.Run())
            return q.Error("cannot resume the webhook");
        // Clears both the pause and the failure streak. An UPDATE counts each row it matches, so
        // resuming an active endpoint also answers true; only an unknown id gives false.
        return sqlite3_changes(db_.get()) > 0;
    }

    StoreResult<std::vector<DueDelivery>> Claim(const ClaimAsk &Ask) override
    {
        return InTransaction<std::vector<DueDelivery>>([&]() -> StoreResult<std::vector<DueDelivery>> {
            // Picks pending deliveries due by now, with no unexpired claim, on unpaused endpoints
            // outside the skip list. It numbers each endpoint's rows by next_at then id, keeps the
            // first perEndpoint per endpoint, then caps the total at limit. Example: perEndpoint
            // 2, endpoint A with 3 due, B with 1, limit 10: A's two earliest plus B's one.
            Query due(db_.get(),
                      "SELECT id, event, endpoint, attempts, first_at, url, secret, body FROM ("
                      " SELECT d.id, d.event, d.endpoint, d.attempts, d.first_at, d.next_at, w.url, w.secret, e.body,"
                      "  row_number() OVER (PARTITION BY d.endpoint ORDER BY d.next_at, d.id) AS place"
                      " FROM hook_deliveries d JOIN webhooks w ON w.id = d.endpoint JOIN hook_events e ON e.id = d.event"
                      " WHERE d.state = 0 AND d.next_at <= ?1 AND d.claimed_until <= ?1 AND w.paused_at IS NULL"
                      "  AND d.endpoint NOT IN (SELECT value FROM json_each(?2)))"
                      " WHERE place <= ?3 ORDER BY next_at, id LIMIT ?4");
            // The skip list goes in as JSON array text read by json_each, so any number of ids
            // fits in one parameter. An empty list gives "[]" and excludes nothing.
            due.Int(Ask.now).Text(nlohmann::json(Ask.skip).dump()).Int(static_cast<long long>(Ask.perEndpoint))
                .Int(static_cast<long long>(Ask.limit));
            std::vector<DueDelivery> out;
            int rc;
            while ((rc = due.Step()) == SQLITE_ROW)
                out.push_back(DueDelivery{due.Number(0), due.Number(1), due.Number(2), due.Number(3), due.Number(4),
                                          due.Column(5), due.Column(6), due.Column(7)});
            if (rc != SQLITE_DONE)
                return due.Error("cannot read the due deliveries");
            // Each picked row is held until Ask.until in the same transaction, so later claims
            // pass it over while claimed_until is later than their now.
            for (const auto &claimed : out) {
                Query hold(db_.get(), "UPDATE hook_deliveries SET claimed_until = ?2 WHERE id = ?1");
                hold.Int(claimed.id).Int(Ask.until);
                if (!hold.Run())
                    return hold.Error("cannot claim a delivery");
            }
            return out;
        });
    }

    StoreResult<std::monostate> Settle(const std::vector<DeliveryOutcome> &Outcomes, long long PauseAfterMs) override
    {
        // No outcomes means no transaction at all.
        if (Outcomes.empty())
            return std::monostate{};
        // All outcomes share one transaction, so the first failure undoes every one.
        return InTransaction<std::monostate>([&]() -> StoreResult<std::monostate> {
            for (const auto &outcome : Outcomes)
                if (auto error = SettleOne(outcome, PauseAfterMs))
                    return *error;
            return std::monostate{};
        });
    }

    StoreResult<std::monostate> ReleaseClaims() override
    {
        // Every pending claim is dropped, so each delivery becomes due again at its next_at.
        // Settled rows are left alone.
        Query q(db_.get(), "UPDATE hook_deliveries SET claimed_until = 0 WHERE state = 0 AND claimed_until <> 0");
        if (!q.Run())
            return q.Error("cannot let go of the claims");
        return std::monostate{};
    }

    StoreResult<std::vector<HookDelivery>> Deliveries(long long Endpoint, std::size_t Limit, long long Before) override
    {
        // Before 0 starts from the newest delivery. Otherwise ids below Before are listed newest
        // first; for example Before 50 with Limit 20 gives ids 49 downward, at most 20 of them.
        Query q(db_.get(), "SELECT d.id, d.event, d.endpoint, e.kind, d.state, d.attempts, d.first_at, d.next_at,"
                           " d.last_status, d.last_at, d.last_answer, d.last_error FROM hook_deliveries d"
                           " JOIN hook_events e ON e.id = d.event WHERE d.endpoint = ?1 AND (?2 = 0 OR d.id < ?2)"
                           " ORDER BY d.id DESC LIMIT ?3");
        q.Int(Endpoint).Int(Before).Int(static_cast<long long>(Limit));
        std::vector<HookDelivery> out;
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            HookDelivery d;
            d.id = q.Number(0);
            d.event = q.Number(1);
            d.endpoint = q.Number(2);
            d.kind = q.Column(3);
            // SettleOne stores 0 for pending, 1 for delivered and 2 for given up.
            d.state = static_cast<DeliveryState>(q.Number(4));
            d.attempts = q.Number(5);
            d.firstAt = q.Number(6);
            d.nextAt = q.Number(7);
            // lastStatus stays unset when the column is NULL.
            if (auto status = q.Optional(8))
                d.lastStatus = static_cast<int>(*status);
            d.lastAt = q.Optional(9);
            d.lastAnswer = q.Column(10);
            d.lastError = q.Column(11);
            out.push_back(std::move(d));
        }
        if (rc != SQLITE_DONE)
            return q.Error("cannot read the deliveries");
        return out;
    }

    StoreResult<bool> Redeliver(long long Endpoint, long long Delivery, long long Now) override
    {
        // Puts the delivery back to pending, due at Now, and keeps its attempts and last results.
        // The endpoint is in the WHERE clause, so an id belonging to another endpoint changes
        // nothing and answers false.
        Query q(db_.get(), "UPDATE hook_deliveries SET state = 0, first_at = ?3, next_at = ?3, claimed_until = 0"
                           " WHERE id = ?2 AND endpoint = ?1");
        q.Int(Endpoint).Int(Delivery).Int(Now);
        if (!q.Run())
            return q.Error("cannot deliver again");
        return sqlite3_changes(db_.get()) > 0;
    }

    StoreResult<long long> Prune(long long Before) override
    {
        return InTransaction<long long>([&]() -> StoreResult<long long> {
            // Removes settled deliveries whose last attempt, or first_at when none was made, is
            // older than Before.
            Query gone(db_.get(), "DELETE FROM hook_deliveries WHERE state <> 0 AND coalesce(last_at, first_at) < ?1");
            gone.Int(Before);
            if (!gone.Run())
                return gone.Error("cannot prune the deliveries");
            // Only deliveries are counted, captured before the events' DELETE replaces the count.
            const long long pruned = sqlite3_changes(db_.get());
            // Deletes events that no delivery references and whose created_at is below Before /
            // 1000, using integer division in SQLite: Before 5000 compares with 5.
            Query events(db_.get(), "DELETE FROM hook_events WHERE created_at < ?1 / 1000 AND NOT EXISTS"
                                    " (SELECT 1 FROM hook_deliveries d WHERE d.event = hook_events.id)");
            events.Int(Before);
            if (!events.Run())
                return events.Error("cannot prune the events");
            return pruned;
        });
    }

private:
    std::optional<StoreError> SettleOne(const DeliveryOutcome &Outcome, long long PauseAfterMs)
    {
        // Delivered wins over giveUp. An outcome with neither stays pending and is retried at
        // nextAt.
        const int state = Outcome.delivered ? 1 : (Outcome.giveUp ? 2 : 0);
        Query d(db_.get(), "UPDATE hook_deliveries SET state = ?2, attempts = attempts + 1, next_at = ?3,"
                           " claimed_until = 0, last_status = ?4, last_at = ?5, last_answer = ?6, last_error = ?7"
                           " WHERE id = ?1");
        d.Int(Outcome.id).Int(state).Int(Outcome.nextAt).Maybe(Outcome.status).Int(Outcome.at).Text(Outcome.answer)
            .Text(Outcome.error);
        if (!d.Run())
            return d.Error("cannot record the delivery");
        if (Outcome.delivered) {
            // A success ends the failure streak; rows already clear match nothing and are not
            // rewritten.
            Query w(db_.get(), "UPDATE webhooks SET failing_since = NULL WHERE id = ?1 AND failing_since IS NOT NULL");
            w.Int(Outcome.endpoint);
            if (!w.Run())
                return w.Error("cannot record the webhook's state");
            return std::nullopt;
        }
        // failing_since keeps the first failure of a streak. The endpoint is paused once the
        // streak lasts at least PauseAfterMs. Example: failing_since 1000, at 7000, PauseAfterMs
        // 5000: 1000 <= 2000, so paused_at becomes 7000.
        Query w(db_.get(), "UPDATE webhooks SET failing_since = coalesce(failing_since, ?2),"
                           " paused_at = CASE WHEN paused_at IS NULL AND coalesce(failing_since, ?2) <= ?2 - ?3"
                           "  THEN ?2 ELSE paused_at END WHERE id = ?1");
        w.Int(Outcome.endpoint).Int(Outcome.at).Int(PauseAfterMs);
        if (!w.Run())
            return w.Error("cannot record the webhook's state");
        return std::nullopt;
    }

    template <class T, class Body>
    StoreResult<T> InTransaction(Body &&Run)
    {
        // IMMEDIATE waits for the write lock for up to BusyMs, through the busy timeout set at
        // open.
        if (!Exec(db_.get(), "BEGIN IMMEDIATE"))
            return ErrorOf(db_.get(), "cannot lock the database");
        auto result = Run();
        // A body error or a failed commit both roll back. The commit error is taken before
        // ROLLBACK runs.
        if (std::holds_alternative<StoreError>(result) || !Exec(db_.get(), "COMMIT")) {
            StoreError error = std::holds_alternative<StoreError>(result) ? std::get<StoreError>(result)
                                                                          : ErrorOf(db_.get(), "cannot commit");
            Exec(db_.get(), "ROLLBACK");
            return error;
        }
        return result;
    }

    DbPtr db_;
};

} // namespace

StoreResult<std::unique_ptr<HookDb>> OpenHooks(const std::string &File)
{
    const std::filesystem::path file(File);
    // An empty path is refused. A failure to create the parent folders is ignored here and shows
    // up when the file is opened.
    if (file.empty())
        return StoreError{"no database file given"};
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    // The file is made before SQLite opens it; a non-empty answer is the failure's message.
    if (auto failed = MakePrivateFile(file); !failed.empty())
        return StoreError{failed};
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        return ErrorOf(db.get(), "cannot open " + file.string());
    // SQLite can open a write-protected file read-only even when asked for read-write, so that
    // case is refused here.
    if (sqlite3_db_readonly(db.get(), "main") == 1)
        return StoreError{file.string() + " is read-only"};
    // Set before the WAL switch and the schema, so those steps also wait for a held lock.
    sqlite3_busy_timeout(db.get(), BusyMs);
    if (!SwitchToWal(db.get()))
        return ErrorOf(db.get(), "cannot use " + file.string() + " as a database in WAL mode");
    if (auto error = MakeSchema(db.get()))
        return *error;
    return std::unique_ptr<HookDb>(std::make_unique<SqliteHooks>(std::move(db)));
}

} // namespace KurzoShare::Sqlite

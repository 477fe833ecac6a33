#include "store/postgresql/PgSchema.h"
#include "store/postgresql/PgVisits.h"

#include <string>

namespace KurzoShare::Pg {
namespace {

constexpr int SchemaVersion = 12;
// Held for the transaction that makes or upgrades the schema.
constexpr const char *SchemaLock = "SELECT pg_advisory_xact_lock(7305801)";

// Schema 1 as the releases before versions made it; each statement is a no-op on a database that has it.
// A long link may be longer than a B-tree entry may be, so its unique index
// is on its digest; every look-up also compares the link itself, so a digest
// collision can refuse a link but never answer another's code.
constexpr const char *ToFirst[] = {
    "CREATE TABLE IF NOT EXISTS links ("
    " code text PRIMARY KEY,"
    " long_url text NOT NULL,"
    " created_at bigint NOT NULL,"
    " visits bigint NOT NULL DEFAULT 0,"
    " alias boolean NOT NULL DEFAULT false)",
    "ALTER TABLE links ADD COLUMN IF NOT EXISTS visits bigint NOT NULL DEFAULT 0",
    "ALTER TABLE links ADD COLUMN IF NOT EXISTS alias boolean NOT NULL DEFAULT false",
    "CREATE UNIQUE INDEX IF NOT EXISTS links_long_url ON links (md5(long_url)) WHERE NOT alias",
};

// Schema 2: the rules, tags and owners of managed links, the order lists are
// paged in, and every code ever given out (folded to lower case) so that no
// code, deleted or differing only in case, is given to another link.
constexpr const char *ToSecond[] = {
    "ALTER TABLE links ADD COLUMN expires_at bigint, ADD COLUMN max_visits bigint,"
    " ADD COLUMN password_hash text NOT NULL DEFAULT '', ADD COLUMN redirect_status integer NOT NULL DEFAULT 302,"
    " ADD COLUMN forward_query boolean NOT NULL DEFAULT false, ADD COLUMN domain text NOT NULL DEFAULT '',"
    " ADD COLUMN owner bigint",
    "CREATE INDEX links_newest ON links (created_at DESC, code COLLATE \"C\")",
    "CREATE TABLE link_tags (code text NOT NULL, tag text NOT NULL, PRIMARY KEY (code, tag))",
    "CREATE INDEX link_tags_tag ON link_tags (tag, code)",
    "CREATE TABLE codes_taken (folded text PRIMARY KEY, retired boolean NOT NULL DEFAULT false)",
    "INSERT INTO codes_taken (folded) SELECT lower(code) FROM links ON CONFLICT DO NOTHING",
};

// Schema 4: accounts, their API keys and their sign-in sessions. A key or a
// session token is kept only as its digest, so the database never holds one
// that works; one owner's links are listed newest first from their own index.
constexpr const char *ToFourth[] = {
    "CREATE TABLE accounts (id bigserial PRIMARY KEY, name text NOT NULL UNIQUE, password_hash text NOT NULL,"
    " admin boolean NOT NULL DEFAULT false, created_at bigint NOT NULL)",
    "CREATE TABLE api_keys (id bigserial PRIMARY KEY, account bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
    " name text NOT NULL, key_hash text NOT NULL UNIQUE, created_at bigint NOT NULL)",
    "CREATE INDEX api_keys_account ON api_keys (account)",
    "CREATE TABLE sessions (token_hash text PRIMARY KEY, account bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
    " created_at bigint NOT NULL, expires_at bigint NOT NULL)",
    "CREATE INDEX sessions_account ON sessions (account)",
    "CREATE INDEX links_owner_newest ON links (owner, created_at DESC, code COLLATE \"C\")",
};

// Schema 5: a code is unique per domain. Where links are named (the links' own key, their
// tags, their visits and the codes given out) a link on another domain than the default is
// named by its key, the domain, chr(31) and its code; the default domain's keep their codes.
// A code deleted before is kept from every domain that has links, as its domain is not known.
// A long link has one random code on each domain.
constexpr const char *ToFifth[] = {
    "UPDATE link_tags t SET code = l.domain || chr(31) || l.code FROM links l WHERE l.code = t.code AND l.domain <> ''",
    "UPDATE visit_days v SET code = l.domain || chr(31) || l.code FROM links l WHERE l.code = v.code AND l.domain <> ''",
    "INSERT INTO codes_taken (folded, retired) SELECT lower(d.domain) || chr(31) || c.folded, true"
    " FROM codes_taken c, (SELECT DISTINCT domain FROM links WHERE domain <> '') d WHERE c.retired"
    " ON CONFLICT DO NOTHING",
    "INSERT INTO codes_taken (folded) SELECT lower(domain || chr(31) || code) FROM links WHERE domain <> ''"
    " ON CONFLICT DO NOTHING",
    "UPDATE links SET code = domain || chr(31) || code WHERE domain <> ''",
    "DROP INDEX links_long_url",
    "CREATE UNIQUE INDEX links_long_url ON links (domain, md5(long_url)) WHERE NOT alias",
};

// The visits as schemas up to 5 kept them: one row per link, day and whole facts.
constexpr const char *VisitDaysOfFive =
    "CREATE TABLE IF NOT EXISTS visit_days ("
    " code text NOT NULL, day bigint NOT NULL, referrer text NOT NULL, browser text NOT NULL,"
    " system text NOT NULL, device text NOT NULL, country text NOT NULL,"
    " visits bigint NOT NULL,"
    " PRIMARY KEY (code, day, referrer, browser, system, device, country))";

// Schema 6: each fact counted on its own per link and day (visit_facts),
// beside the day's visits (visit_totals), its values past VisitValuesKept
// summed into "(other)", so that made-up values cannot grow the database;
// every count is kept. Account ids come from a sequence and are never given again.
constexpr const char *ToSixth[] = {
    "INSERT INTO visit_totals SELECT code, day, sum(visits) FROM visit_days GROUP BY code, day",
    "INSERT INTO visit_facts SELECT code, day, 'referrer', referrer, sum(visits) FROM visit_days"
    " GROUP BY code, day, referrer",
    "INSERT INTO visit_facts SELECT code, day, 'country', country, sum(visits) FROM visit_days"
    " GROUP BY code, day, country",
    "INSERT INTO visit_facts SELECT code, day, 'browser', browser, sum(visits) FROM visit_days"
    " GROUP BY code, day, browser",
    "INSERT INTO visit_facts SELECT code, day, 'system', system, sum(visits) FROM visit_days"
    " GROUP BY code, day, system",
    "INSERT INTO visit_facts SELECT code, day, 'device', device, sum(visits) FROM visit_days"
    " GROUP BY code, day, device",
    "DROP TABLE visit_days",
};

// The values of each link, day and fact past the VisitValuesKept with the
// most visits, summed into "(other)" and dropped, as the writer folds them.
std::string FoldPastKept()
{
    return "WITH ranked AS (SELECT code, day, kind, value, row_number() OVER (PARTITION BY code, day, kind"
           " ORDER BY visits DESC, value COLLATE \"C\") AS place FROM visit_facts WHERE value NOT IN ('', '(other)')),"
           " gone AS (DELETE FROM visit_facts f USING ranked r WHERE r.place > " +
           std::to_string(VisitValuesKept) +
           " AND f.code = r.code AND f.day = r.day AND f.kind = r.kind AND f.value = r.value"
           " RETURNING f.code, f.day, f.kind, f.visits)"
           " INSERT INTO visit_facts (code, day, kind, value, visits)"
           " SELECT code, day, kind, '(other)', sum(visits) FROM gone GROUP BY code, day, kind"
           " ON CONFLICT (code, day, kind, value) DO UPDATE SET visits = visit_facts.visits + excluded.visits";
}

// Schema 7: a link's statistics are its owner's and admins' unless it is made public on purpose.
constexpr const char *ToSeventh[] = {
    "ALTER TABLE links ADD COLUMN IF NOT EXISTS public_stats boolean NOT NULL DEFAULT false",
};

// Schema 12: webhook endpoints, the outbox of events for them (written in the
// transaction of the change each reports) and one delivery per event and
// endpoint, with its tries, its last answer and the lease (claimed_until)
// under which one instance delivers it. Times of deliveries are in
// milliseconds. An endpoint's secret is kept as given, as signing needs it.
constexpr const char *ToTwelfth[] = {
    "CREATE TABLE IF NOT EXISTS webhooks (id bigserial PRIMARY KEY, url text NOT NULL, kinds integer NOT NULL,"
    " owner bigint, secret text NOT NULL, created_at bigint NOT NULL, failing_since bigint, paused_at bigint)",
    "CREATE TABLE IF NOT EXISTS hook_events (id bigserial PRIMARY KEY, kind text NOT NULL, owner bigint,"
    " admins boolean NOT NULL, body text NOT NULL, created_at bigint NOT NULL)",
    "CREATE TABLE IF NOT EXISTS hook_deliveries (id bigserial PRIMARY KEY, event bigint NOT NULL,"
    " endpoint bigint NOT NULL, state integer NOT NULL DEFAULT 0, attempts integer NOT NULL DEFAULT 0,"
    " first_at bigint NOT NULL, next_at bigint NOT NULL, claimed_until bigint NOT NULL DEFAULT 0,"
    " last_status integer, last_at bigint, last_answer text NOT NULL DEFAULT '', last_error text NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS hook_deliveries_due ON hook_deliveries (state, next_at)",
    "CREATE INDEX IF NOT EXISTS hook_deliveries_endpoint ON hook_deliveries (endpoint, id)",
};

std::optional<StoreError> RunAll(Connection &Conn, const auto &Statements)
{
    for (const char *statement : Statements)
        if (auto done = Conn.Run(statement); auto *error = std::get_if<StoreError>(&done))
            return *error;
    return std::nullopt;
}

std::optional<StoreError> Upgrade(Connection &Conn)
{
    if (auto error = RunAll(Conn, std::initializer_list<const char *>{
                                      SchemaLock, "CREATE TABLE IF NOT EXISTS kurzo_schema (version integer NOT NULL)"}))
        return error;
    auto read = Conn.Run("SELECT coalesce(max(version), 0) FROM kurzo_schema");
    if (auto *error = std::get_if<StoreError>(&read))
        return *error;
    const long long version = Int(std::get<ResultPtr>(read).get(), 0, 0);
    if (version > SchemaVersion)
        return StoreError{"the database was made by a newer kurzo-share (schema " + std::to_string(version) + ")"};
    if (version == SchemaVersion)
        return std::nullopt;
    if (auto error = RunAll(Conn, std::initializer_list<const char *>{VisitDaysOfFive}))
        return error;
    if (version < 1)
        if (auto error = RunAll(Conn, ToFirst))
            return error;
    if (version < 2)
        if (auto error = RunAll(Conn, ToSecond))
            return error;
    if (version < 4)
        if (auto error = RunAll(Conn, ToFourth))
            return error;
    if (version < 5)
        if (auto error = RunAll(Conn, ToFifth))
            return error;
    if (version < 6) {
        const std::string fold = FoldPastKept();
        if (auto error = RunAll(Conn, Pg::VisitSchemaSql))
            return error;
        if (auto error = RunAll(Conn, ToSixth))
            return error;
        if (auto error = RunAll(Conn, std::initializer_list<const char *>{fold.c_str()}))
            return error;
    }
    if (version < 7)
        if (auto error = RunAll(Conn, ToSeventh))
            return error;
    if (version < 12)
        if (auto error = RunAll(Conn, ToTwelfth))
            return error;
    return RunAll(Conn, std::initializer_list<const char *>{
                            "DELETE FROM kurzo_schema",
                            ("INSERT INTO kurzo_schema VALUES (" + std::to_string(SchemaVersion) + ")").c_str()});
}

} // namespace

std::optional<StoreError> MakeSchema(Connection &Conn)
{
    if (auto begun = Conn.Run("BEGIN"); auto *error = std::get_if<StoreError>(&begun))
        return *error;
    auto failure = Upgrade(Conn);
    if (!failure)
        if (auto committed = Conn.Run("COMMIT"); auto *error = std::get_if<StoreError>(&committed))
            failure = *error;
    if (failure) {
        if (!Conn.Broken())
            Conn.Run("ROLLBACK");
        return StoreError{"cannot set up the links table: " + failure->message, failure->unavailable};
    }
    return std::nullopt;
}

} // namespace KurzoShare::Pg

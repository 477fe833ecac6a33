/*
 * Creates, updates, deletes and imports link rows, each inside a Transaction that rolls back on
 * the first error. The codes_taken table holds every key lower-cased: a new code must first claim
 * its row there, and a delete marks that row retired, so a key differing only in case, or one
 * deleted before, cannot be claimed again, and import refuses retired ones. Insert writes a row
 * with its tags, TryCode combines claim and insert for one candidate, and CreateLink draws
 * candidates until one sticks. Updates and deletes send pg_notify on kurzo_links with the key,
 * which listeners receive at commit.
 */
#include "store/postgresql/PgEdits.h"

#include "request/ShortCode.h"
#include "store/postgresql/PgOutbox.h"
#include "store/postgresql/PgRecords.h"
#include "store/Records.h"

namespace KurzoShare::Pg {
namespace {

// The number of random codes drawn for one link before CreateLink gives up with "no free code".
constexpr int MaxCodeTries = 32;

// RETURNING yields a row only when this statement inserted the key, so zero rows means the
// lower-cased key was already claimed or retired.
constexpr const char *ClaimCode =
    "INSERT INTO codes_taken (folded) VALUES (lower($1)) ON CONFLICT DO NOTHING RETURNING folded";
// Empty strings for the optional parameters become NULL through NULLIF; a conflict on any unique
// constraint returns no row instead of an error.
constexpr const char *InsertRecord =
    "INSERT INTO links (code, long_url, created_at, visits, alias, expires_at, max_visits, password_hash,"
    " redirect_status, forward_query, domain, owner, public_stats) VALUES ($1, $2, $3::bigint, $4::bigint, $5::boolean,"
    " NULLIF($6, '')::bigint, NULLIF($7, '')::bigint, $8, $9::integer, $10::boolean, $11, NULLIF($12, '')::bigint,"
    " $13::boolean)"
    " ON CONFLICT DO NOTHING RETURNING code";
// $1 is the key and is only matched; code, domain, owner, created_at and visits stay as they are.
constexpr const char *UpdateRecord =
    "UPDATE links SET long_url = $2, alias = $3::boolean, expires_at = NULLIF($4, '')::bigint,"
    " max_visits = NULLIF($5, '')::bigint, password_hash = $6, redirect_status = $7::integer,"
    " forward_query = $8::boolean, public_stats = $9::boolean WHERE code = $1";
constexpr const char *Notify = "SELECT pg_notify('kurzo_links', $1)";
// All parts run as one statement, so the link, its tags and its visit data go together; the code
// is retired only for a row actually deleted, and one row comes back per deleted link, which
// callers count to learn whether it existed.
constexpr const char *DeleteRecord =
    "WITH gone AS (DELETE FROM links WHERE code = $1 RETURNING code),"
    " untagged AS (DELETE FROM link_tags WHERE code = $1),"
    " unvisited AS (DELETE FROM visit_totals WHERE code = $1),"
    " unfacted AS (DELETE FROM visit_facts WHERE code = $1),"
    " retired AS (INSERT INTO codes_taken (folded, retired) SELECT lower(code), true FROM gone"
    "  ON CONFLICT (folded) DO UPDATE SET retired = true)"
    " SELECT pg_notify('kurzo_links', code) FROM gone";

// The text forms that the ::boolean casts accept.
const char *BoolParam(bool Value) { return Value ? "t" : "f"; }

// Every statement of one transaction; the first error rolls it back.
class Transaction {
public:
    explicit Transaction(Connection &Conn) : conn_(Conn) {}
    // A transaction still open when the scope ends, after any early return including a failed
    // Commit, is rolled back; a broken connection is skipped since the caller drops it anyway.
    ~Transaction()
    {
        if (open_ && !conn_.Broken())
            conn_.Run("ROLLBACK");
    }
    std::optional<StoreError> Begin()
    {
        auto begun = conn_.Run("BEGIN");
        if (auto *error = std::get_if<StoreError>(&begun))
            return *error;
        // Set only after BEGIN succeeded, so a failed Begin leaves nothing to roll back.
        open_ = true;
        return std::nullopt;
    }
    std::optional<StoreError> Commit()
    {
        auto done = conn_.Run("COMMIT");
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        open_ = false;
        return std::nullopt;
    }

private:
    Connection &conn_;
    bool open_ = false;
};

std::optional<StoreError> WriteTags(Connection &Conn, const std::string &Key, const std::vector<std::string> &Tags)
{
    // Replaces every tag of Key: empty Tags just clears them, and repeated tags collapse through
    // ON CONFLICT DO NOTHING.
    auto cleared = Conn.Run("DELETE FROM link_tags WHERE code = $1", {Key});
    if (auto *error = std::get_if<StoreError>(&cleared))
        return *error;
    auto added = Conn.Run("INSERT INTO link_tags (code, tag) SELECT $1, unnest($2::text[]) ON CONFLICT DO NOTHING",
                          {Key, TextArray(Tags)});
    if (auto *error = std::get_if<StoreError>(&added))
        return *error;
    return std::nullopt;
}

// True when stored; false when the code, or the long link's own code, is there already.
// The row is stored under the link's key (see LinkKeyOf).
StoreResult<bool> Insert(Connection &Conn, const LinkRecord &Record)
{
    const auto &rules = Record.rules;
    const std::string key = LinkKeyOf(Record.domain, Record.code);
    auto inserted = Conn.Run(InsertRecord,
                             {key, Record.longLink, std::to_string(Record.createdAt),
                              std::to_string(Record.visits), BoolParam(Record.alias), OptionalParam(rules.expiresAt),
                              OptionalParam(rules.maxVisits), rules.passwordHash,
                              std::to_string(rules.redirectStatus), BoolParam(rules.forwardQuery), Record.domain,
                              OptionalParam(Record.owner), BoolParam(Record.publicStats)});
    if (auto *error = std::get_if<StoreError>(&inserted))
        return *error;
    // No returned row means a conflict; the tags are then left untouched.
    if (PQntuples(std::get<ResultPtr>(inserted).get()) == 0)
        return false;
    if (auto error = WriteTags(Conn, key, Record.tags))
        return *error;
    return true;
}

StoreResult<bool> Claim(Connection &Conn, const std::string &Key)
{
    auto claimed = Conn.Run(ClaimCode, {Key});
    if (auto *error = std::get_if<StoreError>(&claimed))
        return *error;
    // True only when this call added the key to codes_taken.
    return PQntuples(std::get<ResultPtr>(claimed).get()) == 1;
}

// One try at a code for a new link; nothing when the code was taken and another may be drawn.
std::optional<ShortenResult> TryCode(Connection &Conn, LinkRecord &Record, const std::string &Code, bool IsAlias)
{
    const std::string key = LinkKeyOf(Record.domain, Code);
    // An alias that exists already is no error when it points at the same long link: its code
    // comes back with created false; another long link gives AliasTaken.
    if (IsAlias) {
        auto existing = ReadRecord(Conn, key);
        if (auto *error = std::get_if<StoreError>(&existing))
            return *error;
        if (auto &found = std::get<std::optional<LinkRecord>>(existing))
            return found->longLink == Record.longLink ? ShortenResult(Shortened{Code, false, found->createdAt})
                                                      : ShortenResult(AliasTaken{});
    }
    auto claimed = Claim(Conn, key);
    if (auto *error = std::get_if<StoreError>(&claimed))
        return *error;
    // A taken claim ends an alias with AliasTaken, while a random code returns nothing so the
    // caller draws another.
    if (!std::get<bool>(claimed))
        return IsAlias ? std::optional<ShortenResult>(AliasTaken{}) : std::nullopt;
    // Set on the caller's record before inserting, so the event CreateLink writes afterwards
    // carries the code.
    Record.code = Code;
    auto inserted = Insert(Conn, Record);
    if (auto *error = std::get_if<StoreError>(&inserted))
        return *error;
    if (std::get<bool>(inserted))
        return Shortened{Code, true, Record.createdAt};
    return IsAlias ? std::optional<ShortenResult>(AliasTaken{}) : std::nullopt;
}

} // namespace

ShortenResult CreateLink(Connection &Conn, const NewLink &Link, const CodeSource &Codes, long long Now)
{
    LinkRecord record = RecordOfNew(Link, Now);
    // Fields are checked before any transaction is begun, so a bad record costs no round trip.
    if (auto bad = BadRecordFields(record))
        return StoreError{*bad};
    Transaction transaction(Conn);
    if (auto error = transaction.Begin())
        return *error;
    for (int attempt = 0; attempt < MaxCodeTries; ++attempt) {
        // An alias is used as given, and TryCode never returns nothing for an alias, so the loop
        // then runs once; a random code must pass IsShortCode, and a source with nothing left ends
        // the attempt.
        std::optional<std::string> code = Link.alias ? Link.alias : Codes();
        if (!code || (!Link.alias && !IsShortCode(*code)))
            return StoreError{"no random code"};
        auto result = TryCode(Conn, record, *code, Link.alias.has_value());
        if (!result)
            continue;
        // Other instances that remember the code as unknown learn of it when that
        // entry runs out, as with plain new links; a word to each would cost every new link.
        if (std::holds_alternative<StoreError>(*result))
            return *result;
        // The created event is written only for a new row, not when an existing alias was
        // returned.
        if (const auto *made = std::get_if<Shortened>(&*result); made && made->created)
            if (auto error = WriteLinkEvent(Conn, HookLinkCreated, record))
                return *error;
        if (auto error = transaction.Commit())
            return *error;
        return *result;
    }
    return StoreError{"no free code"};
}

UpdateResult UpdateLink(Connection &Conn, const std::string &Key, const LinkPatch &Patch)
{
    Transaction transaction(Conn);
    if (auto error = transaction.Begin())
        return *error;
    // FOR UPDATE locks the row until commit, so two concurrent updates of one link apply one after
    // the other and neither overwrites the other's patch unseen.
    auto read = Conn.Run(("SELECT " + std::string(RecordColumns) + " FROM links WHERE code = $1 FOR UPDATE").c_str(),
                         {Key});
    if (auto *error = std::get_if<StoreError>(&read))
        return *error;
    PGresult *rows = std::get<ResultPtr>(read).get();
    // Returning here leaves the transaction open, and the Transaction destructor rolls it back.
    if (PQntuples(rows) == 0)
        return NoSuchCode{};
    LinkRecord record = RecordOf(rows, 0);
    // The patch is applied to the stored record and the whole result validated, so a patch cannot
    // leave an invalid combination of fields.
    ApplyPatch(record, Patch);
    if (auto bad = BadRecordFields(record))
        return StoreError{*bad};
    const auto &rules = record.rules;
    auto updated = Conn.Run(UpdateRecord, {Key, record.longLink, BoolParam(record.alias),
                                           OptionalParam(rules.expiresAt), OptionalParam(rules.maxVisits),
                                           rules.passwordHash, std::to_string(rules.redirectStatus),
                                           BoolParam(rules.forwardQuery), BoolParam(record.publicStats)});
    if (auto *error = std::get_if<StoreError>(&updated))
        return *error;
    // Tags are rewritten only when the patch carries them.
    if (Patch.tags)
        if (auto error = WriteTags(Conn, Key, record.tags))
            return *error;
    if (auto error = WriteLinkEvent(Conn, HookLinkUpdated, record))
        return *error;
    // The notification is queued inside the transaction, and PostgreSQL delivers it only if the
    // commit succeeds.
    if (auto noted = Conn.Run(Notify, {Key}); auto *error = std::get_if<StoreError>(&noted))
        return *error;
    if (auto error = transaction.Commit())
        return *error;
    return record;
}

StoreResult<bool> DeleteLink(Connection &Conn, const std::string &Key)
{
    // A bit mask of the event kinds that webhooks ask for.
    auto wanted = HookKindsWanted(Conn);
    if (auto *error = std::get_if<StoreError>(&wanted))
        return *error;
    // Without a delete hook the single statement runs on its own, which the server treats as one
    // transaction.
    if (!(std::get<int>(wanted) & HookLinkDeleted)) {
        auto done = Conn.Run(DeleteRecord, {Key});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return PQntuples(std::get<ResultPtr>(done).get()) > 0;
    }
    // A webhook hears of deletes: the link as it was, and its event, in the delete's transaction.
    Transaction transaction(Conn);
    if (auto error = transaction.Begin())
        return *error;
    // Read and locked first, so the event can carry the link as it was before the delete.
    auto read = Conn.Run(("SELECT " + std::string(RecordColumns) + " FROM links WHERE code = $1 FOR UPDATE").c_str(),
                         {Key});
    if (auto *error = std::get_if<StoreError>(&read))
        return *error;
    std::optional<LinkRecord> before;
    if (PGresult *rows = std::get<ResultPtr>(read).get(); PQntuples(rows) > 0)
        before = RecordOf(rows, 0);
    auto done = Conn.Run(DeleteRecord, {Key});
    if (auto *error = std::get_if<StoreError>(&done))
        return *error;
    const bool existed = PQntuples(std::get<ResultPtr>(done).get()) > 0;
    // The event is written only when the delete actually removed a row.
    if (existed && before)
        if (auto error = WriteLinkEvent(Conn, HookLinkDeleted, *before))
            return *error;
    if (auto error = transaction.Commit())
        return *error;
    return existed;
}

StoreResult<ImportReport> ImportChecked(Connection &Conn, const std::vector<LinkRecord> &Records,
                                        const RowCheck &Check)
{
    Transaction transaction(Conn);
    if (auto error = transaction.Begin())
        return *error;
    ImportReport report;
    for (std::size_t i = 0; i < Records.size(); ++i) {
        const LinkRecord &record = Records[i];
        // A refusal records the row's index, its code and the reason, and the import moves on;
        // only a StoreError aborts it, rolling back every row already added.
        const auto refuse = [&](std::string Why) { report.refused.push_back({i, record.code, std::move(Why)}); };
        if (auto bad = BadRecordFields(record)) {
            refuse(*bad);
            continue;
        }
        if (Check)
            if (auto why = Check(record)) {
                refuse(*why);
                continue;
            }
        const std::string key = LinkKeyOf(record.domain, record.code);
        // A code deleted here stays retired in codes_taken, so an import never brings it back.
        auto retired = Conn.Run("SELECT 1 FROM codes_taken WHERE folded = lower($1) AND retired", {key});
        if (auto *error = std::get_if<StoreError>(&retired))
            return *error;
        if (PQntuples(std::get<ResultPtr>(retired).get()) > 0) {
            refuse("the code was deleted here");
            continue;
        }
        LinkRecord copy = record;
        bool added = false;
        // As it was, else as an extra code of a long link that has its own here.
        for (const bool alias : {record.alias, true}) {
            copy.alias = alias;
            auto inserted = Insert(Conn, copy);
            if (auto *error = std::get_if<StoreError>(&inserted))
                return *error;
            if ((added = std::get<bool>(inserted)))
                break;
        }
        if (added) {
            // The key is claimed after the insert so that later random draws skip it; an existing
            // claim is left as it is.
            if (auto claimed = Claim(Conn, key); auto *error = std::get_if<StoreError>(&claimed))
                return *error;
            ++report.counts.added;
            continue;
        }
        auto owner = ReadRecord(Conn, key);
        if (auto *error = std::get_if<StoreError>(&owner))
            return *error;
        const auto &found = std::get<std::optional<LinkRecord>>(owner);
        // When nothing was added, the key counts as present if it already holds the same long
        // link, and as a clash otherwise, including when no row is found under it.
        ++(found && found->longLink == record.longLink ? report.counts.present : report.counts.clashes);
    }
    if (auto error = transaction.Commit())
        return *error;
    return report;
}

} // namespace KurzoShare::Pg

/*
 * Creates, updates, deletes and bulk-imports managed links on the writer's connection, each inside
 * a BEGIN IMMEDIATE transaction run by InTransaction, which rolls back when the work answers a
 * StoreError. A code is claimed in codes_taken, folded to lower case, before or alongside its link
 * row. A delete keeps that claim and marks it retired, so neither a new link nor an import can
 * take the code again. Each create, update or delete also writes its webhook event through
 * WriteLinkEvent inside the same transaction, so the event commits or rolls back with the change.
 * Imports prepare their statements once and reuse them for every row.
 */
#include "store/sqlite/SqliteEdits.h"

#include "request/ShortCode.h"
#include "store/Records.h"
#include "store/sqlite/SqliteRecords.h"
#include "store/sqlite/SqliteOutbox.h"
#include "store/sqlite/SqliteSchema.h"

namespace KurzoShare::Sqlite {
namespace {

// Caps how many random codes CreateLink draws: if 32 codes in a row are already claimed, it
// answers "no free code".
constexpr int MaxCodeTries = 32;

// Plain prepare, without the persistent hint, for statements run once or for a single import. Any
// partial handle is finalized on failure.
StmtPtr PrepareOnce(sqlite3 *Db, const char *Sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return StmtPtr(raw);
}

// One statement with its parameters bound by Bind, run to its end.
template <class Bind>
bool RunOne(sqlite3 *Db, const char *Sql, Bind &&BindAll)
{
    // Fails on a prepare error, a bind error or any step result other than SQLITE_DONE, so a
    // statement that yields a row counts as a failure.
    auto stmt = PrepareOnce(Db, Sql);
    return stmt && BindAll(stmt.get()) && sqlite3_step(stmt.get()) == SQLITE_DONE;
}

bool BindOptional(sqlite3_stmt *Stmt, int Index, const std::optional<long long> &Value)
{
    return (Value ? sqlite3_bind_int64(Stmt, Index, *Value) : sqlite3_bind_null(Stmt, Index)) == SQLITE_OK;
}

bool WriteTags(sqlite3 *Db, const std::string &Key, const std::vector<std::string> &Tags)
{
    // Replaces the whole tag set: old rows go first, then each tag is inserted. Rows a constraint
    // rejects are skipped rather than failing, and an empty Tags leaves the key with no tags.
    if (!RunOne(Db, "DELETE FROM link_tags WHERE code = ?1", [&](sqlite3_stmt *S) { return BindText(S, 1, Key); }))
        return false;
    for (const auto &tag : Tags)
        if (!RunOne(Db, "INSERT OR IGNORE INTO link_tags (code, tag) VALUES (?1, ?2)",
                    [&](sqlite3_stmt *S) { return BindText(S, 1, Key) && BindText(S, 2, tag); }))
            return false;
    return true;
}

// A clash on any uniqueness rule makes the insert change zero rows instead of failing. Callers
// read that through sqlite3_changes as "not inserted".
constexpr const char *InsertSql =
    "INSERT INTO links (code, long_url, created_at, visits, alias, expires_at, max_visits, password_hash,"
    " redirect_status, forward_query, domain, owner, public_stats)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
    " ON CONFLICT DO NOTHING";

// Text that outlives the statement's run (its StmtUse, or the statement): bound without SQLite's copy.
bool BindKept(sqlite3_stmt *S, int Index, const std::string &Text)
{
    // With SQLITE_STATIC, SQLite reads the caller's buffer until the binding is cleared or the
    // statement finalized, so Text must stay alive and unchanged that long.
    return sqlite3_bind_text(S, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC) == SQLITE_OK;
}

// The link's key (see LinkKeyOf): on the default domain its code, kept; else made here and copied.
bool BindKey(sqlite3_stmt *S, int Index, const LinkRecord &Record)
{
    // The key for another domain is a temporary string, so it must go through BindText, which
    // makes SQLite copy it.
    return Record.domain.empty() ? BindKept(S, Index, Record.code)
                                 : BindText(S, Index, LinkKeyOf(Record.domain, Record.code));
}

// Record's fields, but alias as given, stored under the link's key; Record outlives the insert's run.
bool BindRecord(sqlite3_stmt *S, const LinkRecord &Record, bool Alias)
{
    // Binds parameters ?1 to ?13 in InsertSql's column order. Alias is a separate argument so
    // ImportOne can retry the same record as an alias without copying it.
    const auto &rules = Record.rules;
    return BindKey(S, 1, Record) && BindKept(S, 2, Record.longLink) &&
           sqlite3_bind_int64(S, 3, Record.createdAt) == SQLITE_OK &&
           sqlite3_bind_int64(S, 4, Record.visits) == SQLITE_OK &&
           sqlite3_bind_int(S, 5, Alias ? 1 : 0) == SQLITE_OK && BindOptional(S, 6, rules.expiresAt) &&
           BindOptional(S, 7, rules.maxVisits) && BindKept(S, 8, rules.passwordHash) &&
           sqlite3_bind_int(S, 9, rules.redirectStatus) == SQLITE_OK &&
           sqlite3_bind_int(S, 10, rules.forwardQuery ? 1 : 0) == SQLITE_OK && BindKept(S, 11, Record.domain) &&
           BindOptional(S, 12, Record.owner) && sqlite3_bind_int(S, 13, Record.publicStats ? 1 : 0) == SQLITE_OK;
}

// Inserts Record with every field; Inserted false when its code (or, for a
// long link's own code, its long link) is there already.
bool InsertRecord(sqlite3 *Db, const LinkRecord &Record, bool &Inserted)
{
    const bool ran = RunOne(Db, InsertSql, [&](sqlite3_stmt *S) { return BindRecord(S, Record, Record.alias); });
    // A conflict leaves zero changes, so only a genuinely new row counts. Tags are written only
    // then, so an existing link's tags stay untouched.
    Inserted = ran && sqlite3_changes(Db) == 1;
    return ran && (!Inserted || WriteTags(Db, LinkKeyOf(Record.domain, Record.code), Record.tags));
}

// Runs Work in one write transaction, rolled back when it answers an error.
template <class T, class F>
T InTransaction(sqlite3 *Db, F &&Work)
{
    // IMMEDIATE takes the write lock at once, so whatever Work reads cannot be changed by another
    // writer before COMMIT.
    if (!Exec(Db, "BEGIN IMMEDIATE"))
        return ErrorOf(Db, "begin");
    T result = Work();
    // Only the StoreError alternative rolls back. Answers such as AliasTaken or NoSuchCode still
    // commit whatever Work wrote.
    if (std::holds_alternative<StoreError>(result)) {
        Exec(Db, "ROLLBACK");
        return result;
    }
    if (!Exec(Db, "COMMIT")) {
        // The commit error is captured before ROLLBACK runs on the same connection.
        auto error = ErrorOf(Db, "commit");
        Exec(Db, "ROLLBACK");
        return error;
    }
    return result;
}

StoreResult<bool> Reserve(sqlite3 *Db, std::string_view Key)
{
    // Prepares a fresh statement for each call. CreateLink calls this once per attempt.
    auto stmt = PrepareReserve(Db);
    if (!stmt)
        return ErrorOf(Db, "cannot prepare");
    return ReserveCode(Db, stmt.get(), Key);
}

} // namespace

StmtPtr PrepareReserve(sqlite3 *Db)
{
    // Two keys differing only in case fold to the same text: "AbC" and then "abc" both store
    // "abc", so the second claim changes no row and counts as taken.
    return Prepare(Db, "INSERT INTO codes_taken (folded) VALUES (lower(?1)) ON CONFLICT DO NOTHING");
}

StoreResult<bool> ReserveCode(sqlite3 *Db, sqlite3_stmt *Reserve, std::string_view Key)
{
    // Resets the statement and clears its bindings on every return, so the caller's kept statement
    // is ready for the next key.
    StmtUse use(Reserve);
    if (!BindText(use.get(), 1, Key) || sqlite3_step(use.get()) != SQLITE_DONE)
        return ErrorOf(Db, "cannot claim a code");
    // True only when this call added the claim.
    return sqlite3_changes(Db) == 1;
}

ShortenResult CreateLink(sqlite3 *Db, const NewLink &Link, const CodeSource &Codes, long long Now)
{
    // The record is built and checked before the transaction, so bad fields never take the write
    // lock.
    LinkRecord record = RecordOfNew(Link, Now);
    if (auto bad = BadRecordFields(record))
        return StoreError{*bad};
    return InTransaction<ShortenResult>(Db, [&]() -> ShortenResult {
        for (int attempt = 0; attempt < MaxCodeTries; ++attempt) {
            // With an alias, every attempt uses the same code and each alias branch returns, so
            // only random codes ever reach a second attempt.
            std::optional<std::string> code = Link.alias ? Link.alias : Codes();
            // A missing or malformed random code ends the attempt with an error rather than
            // drawing again.
            if (!code || (!Link.alias && !IsShortCode(*code)))
                return StoreError{"no random code"};
            const std::string key = LinkKeyOf(Link.domain, *code);
            if (Link.alias) {
                auto existing = ReadRecord(Db, key);
                if (auto *error = std::get_if<StoreError>(&existing))
                    return *error;
                // Asking again for an existing alias with the same long link answers Shortened,
                // not created, with the stored createdAt. A different long link answers
                // AliasTaken.
                if (auto &found = std::get<std::optional<LinkRecord>>(existing))
                    return found->longLink == Link.longLink ? ShortenResult(Shortened{*code, false, found->createdAt})
                                                            : ShortenResult(AliasTaken{});
            }
            auto claimed = Reserve(Db, key);
            if (auto *error = std::get_if<StoreError>(&claimed))
                return *error;
            // The key was claimed before, possibly by a deleted link. An alias is refused; a
            // random code draws again.
            if (!std::get<bool>(claimed)) {
                if (Link.alias)
                    return AliasTaken{};
                continue;
            }
            record.code = *code;
            bool inserted = false;
            // If nothing was inserted, an alias answers AliasTaken below, while a random code
            // falls through to the next attempt.
            if (!InsertRecord(Db, record, inserted))
                return ErrorOf(Db, "cannot store the link");
            if (inserted) {
                if (!WriteLinkEvent(Db, HookLinkCreated, record))
                    return ErrorOf(Db, "cannot note the new link for webhooks");
                return Shortened{*code, true, Now};
            }
            if (Link.alias)
                return AliasTaken{};
        }
        return StoreError{"no free code"};
    });
}

UpdateResult UpdateLink(sqlite3 *Db, const std::string &Key, const LinkPatch &Patch)
{
    // Reads the stored row, applies the patch and checks it, then rewrites every editable column.
    // The code, domain, owner, creation time and visits are not in the UPDATE, so they are left
    // unchanged.
    return InTransaction<UpdateResult>(Db, [&]() -> UpdateResult {
        auto read = ReadRecord(Db, Key);
        if (auto *error = std::get_if<StoreError>(&read))
            return *error;
        auto &found = std::get<std::optional<LinkRecord>>(read);
        if (!found)
            return NoSuchCode{};
        LinkRecord record = std::move(*found);
        ApplyPatch(record, Patch);
        if (auto bad = BadRecordFields(record))
            return StoreError{*bad};
        const bool ran = RunOne(
            Db,
            "UPDATE links SET long_url = ?2, alias = ?3, expires_at = ?4, max_visits = ?5, password_hash = ?6,"
            " redirect_status = ?7, forward_query = ?8, public_stats = ?9 WHERE code = ?1",
            [&](sqlite3_stmt *S) {
                const auto &rules = record.rules;
                return BindText(S, 1, Key) && BindText(S, 2, record.longLink) &&
                       sqlite3_bind_int(S, 3, record.alias ? 1 : 0) == SQLITE_OK &&
                       BindOptional(S, 4, rules.expiresAt) && BindOptional(S, 5, rules.maxVisits) &&
                       BindText(S, 6, rules.passwordHash) && sqlite3_bind_int(S, 7, rules.redirectStatus) == SQLITE_OK &&
                       sqlite3_bind_int(S, 8, rules.forwardQuery ? 1 : 0) == SQLITE_OK &&
                       sqlite3_bind_int(S, 9, record.publicStats ? 1 : 0) == SQLITE_OK;
            });
        // Tags are rewritten only when the patch carries them. An empty tag list in the patch
        // clears all tags.
        if (!ran || (Patch.tags && !WriteTags(Db, Key, record.tags)))
            return ErrorOf(Db, "cannot change the link");
        if (!WriteLinkEvent(Db, HookLinkUpdated, record))
            return ErrorOf(Db, "cannot note the change for webhooks");
        return record;
    });
}

StoreResult<bool> DeleteLink(sqlite3 *Db, const std::string &Key)
{
    return InTransaction<StoreResult<bool>>(Db, [&]() -> StoreResult<bool> {
        const auto bindCode = [&](sqlite3_stmt *S) { return BindText(S, 1, Key); };
        // The link as it was, for the webhooks that hear of deletes (read only when one does).
        std::optional<LinkRecord> before;
        // A bit mask of the event kinds some endpoint wants. The link is read before deletion only
        // when HookLinkDeleted is among them.
        const auto wanted = HookKindsWanted(Db);
        if (!wanted)
            return ErrorOf(Db, "cannot read the webhooks");
        if (*wanted & HookLinkDeleted) {
            auto read = ReadRecord(Db, Key);
            if (auto *error = std::get_if<StoreError>(&read))
                return *error;
            before = std::move(std::get<std::optional<LinkRecord>>(read));
        }
        if (!RunOne(Db, "DELETE FROM links WHERE code = ?1", bindCode))
            return ErrorOf(Db, "cannot remove the link");
        // Read straight after the DELETE, before later statements overwrite the change count.
        const bool existed = sqlite3_changes(Db) > 0;
        // The code stays claimed, marked so that an import cannot bring it back either.
        if (!RunOne(Db, "DELETE FROM link_tags WHERE code = ?1", bindCode) ||
            (existed && !RunOne(Db, "INSERT INTO codes_taken (folded, retired) VALUES (lower(?1), 1)"
                                    " ON CONFLICT (folded) DO UPDATE SET retired = 1",
                                bindCode)))
            return ErrorOf(Db, "cannot remove the link");
        // The event needs both a removed row and the record read before removal.
        if (existed && before && !WriteLinkEvent(Db, HookLinkDeleted, *before))
            return ErrorOf(Db, "cannot note the delete for webhooks");
        // False for an unknown key; the empty transaction still commits.
        return existed;
    });
}

namespace {

// An import's statements, prepared once for all of its rows.
struct ImportStatements {
    StmtPtr retired, insert, tag, reserve, owner;
    explicit ImportStatements(sqlite3 *Db)
        : retired(PrepareOnce(Db, "SELECT 1 FROM codes_taken WHERE folded = lower(?1) AND retired = 1")),
          insert(PrepareOnce(Db, InsertSql)),
          tag(PrepareOnce(Db, "INSERT OR IGNORE INTO link_tags (code, tag) VALUES (?1, ?2)")),
          reserve(PrepareReserve(Db)),
          owner(PrepareOnce(Db, "SELECT long_url FROM links WHERE code = ?1"))
    {
    }
    // All five statements must have prepared, since the constructor leaves a failed one null.
    bool Ready() const { return retired && insert && tag && reserve && owner; }
};

// Runs S with Bind's parameters; Row true when it gave a row.
template <class Bind>
bool Step(sqlite3_stmt *S, Bind &&BindAll, bool *Row = nullptr)
{
    // The statement is reset on return, so only the first step runs. Row therefore answers only
    // whether any row matched, which callers use as an existence test.
    StmtUse use(S);
    if (!BindAll(S))
        return false;
    const int rc = sqlite3_step(S);
    if (Row)
        *Row = rc == SQLITE_ROW;
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// Record stored (as an alias or not) with its tags; Inserted false when its code (or its long link's own code) is there.
bool InsertImported(sqlite3 *Db, ImportStatements &S, const LinkRecord &Record, bool Alias, bool &Inserted)
{
    // The text is bound without copying; Record outlives the step, and StmtUse clears the bindings
    // before returning.
    if (!Step(S.insert.get(), [&](sqlite3_stmt *St) { return BindRecord(St, Record, Alias); }))
        return false;
    // Read right after the step; the reset that follows does not change this count.
    Inserted = sqlite3_changes(Db) == 1;
    if (!Inserted)
        return true;
    for (const auto &tag : Record.tags)
        if (!Step(S.tag.get(), [&](sqlite3_stmt *St) { return BindKey(St, 1, Record) && BindKept(St, 2, tag); }))
            return false;
    return true;
}

// One row of an import; Broken when the transaction cannot go on.
void ImportOne(sqlite3 *Db, ImportStatements &S, std::size_t Index, const LinkRecord &Record, const RowCheck &Check,
               ImportReport &Report, std::optional<StoreError> &Broken)
{
    // A refusal skips just this row and the import goes on. Setting Broken instead stops the
    // import and rolls all of it back.
    const auto refuse = [&](std::string Why) { Report.refused.push_back({Index, Record.code, std::move(Why)}); };
    // Rows are checked in this order: field rules, then the caller's Check, then whether the code
    // was retired here.
    if (auto bad = BadRecordFields(Record))
        return refuse(*bad);
    if (Check)
        if (auto why = Check(Record))
            return refuse(*why);
    const std::string key = LinkKeyOf(Record.domain, Record.code);
    const auto bindCode = [&](sqlite3_stmt *St) { return BindKept(St, 1, key); };
    bool retired = false;
    if (!Step(S.retired.get(), bindCode, &retired))
        return void(Broken = ErrorOf(Db, "look-up"));
    if (retired)
        return refuse("the code was deleted here");
    bool inserted = false;
    // As it was, else as an extra code of a long link that has its own here.
    for (const bool alias : {Record.alias, true}) {
        if (!InsertImported(Db, S, Record, alias, inserted))
            return void(Broken = ErrorOf(Db, "cannot import"));
        if (inserted)
            break;
    }
    if (inserted) {
        // The claim is added after the row, in the same transaction, so it commits with it.
        auto claimed = ReserveCode(Db, S.reserve.get(), key);
        if (auto *error = std::get_if<StoreError>(&claimed))
            return void(Broken = *error);
        ++Report.counts.added;
        return;
    }
    // Nothing was inserted: looks up what holds the key. The same long link counts as present. A
    // different one, or no row at all (the clash came from another rule), counts as a clash.
    StmtUse use(S.owner.get());
    if (!bindCode(use.get()))
        return void(Broken = ErrorOf(Db, "look-up"));
    const int rc = sqlite3_step(use.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return void(Broken = ErrorOf(Db, "look-up"));
    if (rc == SQLITE_ROW && ColumnText(use.get(), 0) == Record.longLink)
        ++Report.counts.present;
    else
        ++Report.counts.clashes;
}

} // namespace

StoreResult<ImportReport> ImportChecked(sqlite3 *Db, const std::vector<LinkRecord> &Records, const RowCheck &Check)
{
    return InTransaction<StoreResult<ImportReport>>(Db, [&]() -> StoreResult<ImportReport> {
        // Prepared inside the transaction and finalized when the lambda returns, before
        // InTransaction commits.
        ImportStatements statements(Db);
        if (!statements.Ready())
            return ErrorOf(Db, "cannot prepare the import");
        ImportReport report;
        std::optional<StoreError> broken;
        // The loop stops at the first broken row; refusals never stop it.
        for (std::size_t i = 0; i < Records.size() && !broken; ++i)
            ImportOne(Db, statements, i, Records[i], Check, report, broken);
        // A broken import rolls back every row added so far, and its report is dropped.
        if (broken)
            return *broken;
        return report;
    });
}

} // namespace KurzoShare::Sqlite

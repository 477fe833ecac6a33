// Accounts, keys and sessions in the SQLite file: one connection of its own
// beside the link store's, waiting for the writer's lock at most BusyMs.

#include "store/AccountStore.h"
#include "store/sqlite/PrivateFile.h"
#include "store/sqlite/SqliteHandles.h"
#include "store/sqlite/SqliteSchema.h"

#include <filesystem>
#include <initializer_list>

namespace KurzoShare::Sqlite {
namespace {

constexpr int BusyMs = 5000;

// A statement with its parameters bound; every Bind* is checked once, by ok.
class Query {
public:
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
    Query &Null()
    {
        ok_ = ok_ && sqlite3_bind_null(stmt_.get(), ++index_) == SQLITE_OK;
        return *this;
    }
    Query &MaybeText(const std::optional<std::string> &Value) { return Value ? Text(*Value) : Null(); }
    Query &MaybeInt(const std::optional<long long> &Value) { return Value ? Int(*Value) : Null(); }
    // SQLITE_ROW, SQLITE_DONE, or an error code.
    int Step() { return ok_ ? sqlite3_step(stmt_.get()) : SQLITE_ERROR; }
    sqlite3_stmt *get() const { return stmt_.get(); }
    StoreError Error(std::string_view What) const { return ErrorOf(db_, What); }

private:
    sqlite3 *db_;
    StmtPtr stmt_;
    bool ok_ = false;
    int index_ = 0;
};

constexpr const char *AccountColumns =
    "SELECT id, name, password_hash, admin, created_at, disabled, totp_secret, totp_step FROM accounts";
constexpr const char *JoinedAccount =
    "SELECT a.id, a.name, a.password_hash, a.admin, a.created_at, a.disabled, a.totp_secret, a.totp_step";

Account AccountOf(sqlite3_stmt *Row, int First = 0)
{
    Account account{sqlite3_column_int64(Row, First), ColumnText(Row, First + 1), ColumnText(Row, First + 2),
                    sqlite3_column_int64(Row, First + 3) != 0, sqlite3_column_int64(Row, First + 4)};
    account.disabled = sqlite3_column_int64(Row, First + 5) != 0;
    account.totpSecret = ColumnText(Row, First + 6);
    account.totpStep = sqlite3_column_int64(Row, First + 7);
    return account;
}

std::optional<std::string> MaybeText(sqlite3_stmt *Row, int Column)
{
    if (sqlite3_column_type(Row, Column) == SQLITE_NULL)
        return std::nullopt;
    return ColumnText(Row, Column);
}

// A key's scopes, domain and end from three columns in that order, from First on.
KeyGrant GrantOf(sqlite3_stmt *Row, int First)
{
    KeyGrant grant{MaybeText(Row, First), MaybeText(Row, First + 1), std::nullopt};
    if (sqlite3_column_type(Row, First + 2) != SQLITE_NULL)
        grant.expiresAt = sqlite3_column_int64(Row, First + 2);
    return grant;
}

StoreResult<std::optional<Account>> OneAccount(Query &Q, std::string_view What)
{
    const int rc = Q.Step();
    if (rc == SQLITE_DONE)
        return std::optional<Account>();
    if (rc != SQLITE_ROW)
        return Q.Error(What);
    return std::optional<Account>(AccountOf(Q.get()));
}

StoreResult<bool> Changed(sqlite3 *Db, Query &Q, std::string_view What)
{
    if (Q.Step() != SQLITE_DONE)
        return Q.Error(What);
    return sqlite3_changes(Db) > 0;
}

class SqliteAccounts final : public AccountDb {
public:
    explicit SqliteAccounts(DbPtr Db) : db_(std::move(Db)) {}

    AddAccountResult AddAccount(const Account &New) override
    {
        Query q(db_.get(), "INSERT INTO accounts (name, password_hash, admin, created_at) VALUES (?1, ?2, ?3, ?4)"
                           " ON CONFLICT (name) DO NOTHING");
        q.Text(New.name).Text(New.passwordHash).Int(New.admin ? 1 : 0).Int(New.createdAt);
        if (q.Step() != SQLITE_DONE)
            return q.Error("cannot add the account");
        if (sqlite3_changes(db_.get()) == 0)
            return NameTaken{};
        return static_cast<long long>(sqlite3_last_insert_rowid(db_.get()));
    }

    StoreResult<std::vector<Account>> Accounts() override
    {
        Query q(db_.get(), (std::string(AccountColumns) + " ORDER BY name").c_str());
        std::vector<Account> all;
        int rc = SQLITE_ERROR;
        while ((rc = q.Step()) == SQLITE_ROW)
            all.push_back(AccountOf(q.get()));
        if (rc != SQLITE_DONE)
            return q.Error("cannot list the accounts");
        return all;
    }

    StoreResult<std::optional<Account>> AccountNamed(std::string_view Name) override
    {
        Query q(db_.get(), (std::string(AccountColumns) + " WHERE name = ?1").c_str());
        q.Text(Name);
        return OneAccount(q, "cannot read the account");
    }

    StoreResult<bool> RemoveAccount(std::string_view Name) override
    {
        return InTransaction([&]() -> StoreResult<bool> {
            for (const char *sql : {"DELETE FROM api_keys WHERE account IN (SELECT id FROM accounts WHERE name = ?1)",
                                    "DELETE FROM sessions WHERE account IN (SELECT id FROM accounts WHERE name = ?1)",
                                    "DELETE FROM recovery_codes WHERE account IN (SELECT id FROM accounts WHERE name = ?1)",
                                    "DELETE FROM pending_sign_ins WHERE account IN (SELECT id FROM accounts WHERE name = ?1)"}) {
                Query q(db_.get(), sql);
                q.Text(Name);
                if (q.Step() != SQLITE_DONE)
                    return q.Error("cannot remove the account's keys and sessions");
            }
            Query q(db_.get(), "DELETE FROM accounts WHERE name = ?1");
            q.Text(Name);
            return Changed(db_.get(), q, "cannot remove the account");
        });
    }

    StoreResult<bool> SetPassword(std::string_view Name, std::string_view Hash) override
    {
        return InTransaction([&]() -> StoreResult<bool> {
            Query q(db_.get(), "UPDATE accounts SET password_hash = ?2 WHERE name = ?1");
            q.Text(Name).Text(Hash);
            auto changed = Changed(db_.get(), q, "cannot set the password");
            if (!std::holds_alternative<bool>(changed) || !std::get<bool>(changed))
                return changed;
            Query end(db_.get(), "DELETE FROM sessions WHERE account = (SELECT id FROM accounts WHERE name = ?1)");
            end.Text(Name);
            if (end.Step() != SQLITE_DONE)
                return end.Error("cannot end the account's sessions");
            return true;
        });
    }

    StoreResult<long long> AddKey(long long AccountId, std::string_view Name, std::string_view KeyDigest,
                                  long long Now, const KeyGrant &Grant) override
    {
        Query q(db_.get(), "INSERT INTO api_keys (account, name, key_hash, created_at, scopes, domain, expires_at)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        q.Int(AccountId).Text(Name).Text(KeyDigest).Int(Now).MaybeText(Grant.scopes).MaybeText(Grant.domain)
            .MaybeInt(Grant.expiresAt);
        if (q.Step() != SQLITE_DONE)
            return q.Error("cannot add the key");
        return static_cast<long long>(sqlite3_last_insert_rowid(db_.get()));
    }

    StoreResult<std::vector<ApiKeyRow>> Keys() override
    {
        Query q(db_.get(), "SELECT k.id, k.account, a.name, k.name, k.created_at, k.scopes, k.domain, k.expires_at"
                           " FROM api_keys k JOIN accounts a ON a.id = k.account ORDER BY k.id");
        std::vector<ApiKeyRow> all;
        int rc = SQLITE_ERROR;
        while ((rc = q.Step()) == SQLITE_ROW)
            all.push_back(ApiKeyRow{sqlite3_column_int64(q.get(), 0), sqlite3_column_int64(q.get(), 1),
                                    ColumnText(q.get(), 2), ColumnText(q.get(), 3), sqlite3_column_int64(q.get(), 4),
                                    GrantOf(q.get(), 5)});
        if (rc != SQLITE_DONE)
            return q.Error("cannot list the keys");
        return all;
    }

    StoreResult<bool> RevokeKey(long long Id) override
    {
        Query q(db_.get(), "DELETE FROM api_keys WHERE id = ?1");
        q.Int(Id);
        return Changed(db_.get(), q, "cannot revoke the key");
    }

    StoreResult<std::optional<KeyHolder>> HolderOfKey(std::string_view KeyDigest, long long Now) override
    {
        Query q(db_.get(), (std::string(JoinedAccount) + ", k.scopes, k.domain, k.expires_at"
                           " FROM api_keys k JOIN accounts a ON a.id = k.account WHERE k.key_hash = ?1"
                           " AND (k.expires_at IS NULL OR k.expires_at > ?2) AND a.disabled = 0").c_str());
        q.Text(KeyDigest).Int(Now);
        const int rc = q.Step();
        if (rc == SQLITE_DONE)
            return std::optional<KeyHolder>();
        if (rc != SQLITE_ROW)
            return q.Error("cannot read the key");
        return std::optional<KeyHolder>(KeyHolder{AccountOf(q.get()), GrantOf(q.get(), 8)});
    }

    StoreResult<std::monostate> AddSession(std::string_view TokenDigest, long long AccountId, long long Now,
                                           long long ExpiresAt) override
    {
        Query clear(db_.get(), "DELETE FROM sessions WHERE expires_at <= ?1");
        clear.Int(Now);
        if (clear.Step() != SQLITE_DONE)
            return clear.Error("cannot clear the expired sessions");
        Query q(db_.get(), "INSERT INTO sessions (token_hash, account, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
        q.Text(TokenDigest).Int(AccountId).Int(Now).Int(ExpiresAt);
        if (q.Step() != SQLITE_DONE)
            return q.Error("cannot add the session");
        return std::monostate{};
    }

    StoreResult<std::optional<Account>> AccountOfSession(std::string_view TokenDigest, long long Now) override
    {
        Query q(db_.get(), (std::string(JoinedAccount) + " FROM sessions s JOIN accounts a ON a.id = s.account"
                           " WHERE s.token_hash = ?1 AND s.expires_at > ?2 AND a.disabled = 0").c_str());
        q.Text(TokenDigest).Int(Now);
        return OneAccount(q, "cannot read the session");
    }

    StoreResult<std::monostate> RemoveSession(std::string_view TokenDigest) override
    {
        Query q(db_.get(), "DELETE FROM sessions WHERE token_hash = ?1");
        q.Text(TokenDigest);
        if (q.Step() != SQLITE_DONE)
            return q.Error("cannot end the session");
        return std::monostate{};
    }

    StoreResult<std::vector<ApiKeyRow>> KeysOf(long long AccountId) override
    {
        Query q(db_.get(), "SELECT k.id, k.account, a.name, k.name, k.created_at, k.scopes, k.domain, k.expires_at"
                           " FROM api_keys k JOIN accounts a ON a.id = k.account WHERE k.account = ?1 ORDER BY k.id");
        q.Int(AccountId);
        std::vector<ApiKeyRow> all;
        int rc = SQLITE_ERROR;
        while ((rc = q.Step()) == SQLITE_ROW)
            all.push_back(ApiKeyRow{sqlite3_column_int64(q.get(), 0), sqlite3_column_int64(q.get(), 1),
                                    ColumnText(q.get(), 2), ColumnText(q.get(), 3), sqlite3_column_int64(q.get(), 4),
                                    GrantOf(q.get(), 5)});
        if (rc != SQLITE_DONE)
            return q.Error("cannot list the keys");
        return all;
    }

    StoreResult<bool> RevokeKeyOf(long long AccountId, long long KeyId) override
    {
        Query q(db_.get(), "DELETE FROM api_keys WHERE id = ?1 AND account = ?2");
        q.Int(KeyId).Int(AccountId);
        return Changed(db_.get(), q, "cannot revoke the key");
    }

    StoreResult<std::vector<SessionRow>> SessionsOf(long long AccountId, long long Now) override
    {
        Query q(db_.get(), "SELECT substr(token_hash, 1, ?3), created_at, expires_at FROM sessions"
                           " WHERE account = ?1 AND expires_at > ?2 ORDER BY created_at DESC, token_hash");
        q.Int(AccountId).Int(Now).Int(static_cast<long long>(SessionHandleChars));
        std::vector<SessionRow> all;
        int rc = SQLITE_ERROR;
        while ((rc = q.Step()) == SQLITE_ROW)
            all.push_back(SessionRow{ColumnText(q.get(), 0), sqlite3_column_int64(q.get(), 1),
                                     sqlite3_column_int64(q.get(), 2)});
        if (rc != SQLITE_DONE)
            return q.Error("cannot list the sessions");
        return all;
    }

    StoreResult<bool> EndSession(long long AccountId, std::string_view Handle) override
    {
        if (Handle.size() != SessionHandleChars)
            return false;
        Query q(db_.get(), "DELETE FROM sessions WHERE account = ?1 AND substr(token_hash, 1, ?3) = ?2");
        q.Int(AccountId).Text(Handle).Int(static_cast<long long>(SessionHandleChars));
        return Changed(db_.get(), q, "cannot end the session");
    }

    StoreResult<long long> EndSessions(long long AccountId, std::string_view KeepDigest) override
    {
        Query q(db_.get(), "DELETE FROM sessions WHERE account = ?1 AND token_hash <> ?2");
        q.Int(AccountId).Text(KeepDigest);
        if (q.Step() != SQLITE_DONE)
            return q.Error("cannot end the sessions");
        return static_cast<long long>(sqlite3_changes(db_.get()));
    }

    StoreResult<bool> SetDisabled(std::string_view Name, bool Disabled) override
    {
        return InTransaction([&]() -> StoreResult<bool> {
            Query q(db_.get(), "UPDATE accounts SET disabled = ?2 WHERE name = ?1");
            q.Text(Name).Int(Disabled ? 1 : 0);
            auto changed = Changed(db_.get(), q, "cannot disable the account");
            if (!Disabled || !std::holds_alternative<bool>(changed) || !std::get<bool>(changed))
                return changed;
            for (const char *sql : {"DELETE FROM sessions WHERE account = (SELECT id FROM accounts WHERE name = ?1)",
                                    "DELETE FROM pending_sign_ins WHERE account = (SELECT id FROM accounts WHERE name = ?1)"}) {
                Query end(db_.get(), sql);
                end.Text(Name);
                if (end.Step() != SQLITE_DONE)
                    return end.Error("cannot end the account's sessions");
            }
            return true;
        });
    }

    StoreResult<std::monostate> SetPendingTotp(long long AccountId, std::string_view Secret) override
    {
        Query q(db_.get(), "UPDATE accounts SET totp_pending = ?2 WHERE id = ?1");
        q.Int(AccountId).Text(Secret);
        if (q.Step() != SQLITE_DONE)
            return q.Error("cannot keep the second factor being set up");
        return std::monostate{};
    }

    StoreResult<std::string> PendingTotp(long long AccountId) override
    {
        Query q(db_.get(), "SELECT totp_pending FROM accounts WHERE id = ?1");
        q.Int(AccountId);
        const int rc = q.Step();
        if (rc == SQLITE_DONE)
            return std::string();
        if (rc != SQLITE_ROW)
            return q.Error("cannot read the second factor being set up");
        return ColumnText(q.get(), 0);
    }

    StoreResult<bool> EnableTotp(long long AccountId, const std::vector<std::string> &RecoveryDigests) override
    {
        return InTransaction([&]() -> StoreResult<bool> {
            Query q(db_.get(), "UPDATE accounts SET totp_secret = totp_pending, totp_pending = '', totp_step = 0"
                               " WHERE id = ?1 AND totp_pending <> ''");
            q.Int(AccountId);
            auto changed = Changed(db_.get(), q, "cannot switch the second factor on");
            if (!std::holds_alternative<bool>(changed) || !std::get<bool>(changed))
                return changed;
            Query clear(db_.get(), "DELETE FROM recovery_codes WHERE account = ?1");
            clear.Int(AccountId);
            if (clear.Step() != SQLITE_DONE)
                return clear.Error("cannot clear the recovery codes");
            for (const std::string &digest : RecoveryDigests) {
                Query add(db_.get(), "INSERT OR IGNORE INTO recovery_codes (account, code_hash) VALUES (?1, ?2)");
                add.Int(AccountId).Text(digest);
                if (add.Step() != SQLITE_DONE)
                    return add.Error("cannot keep the recovery codes");
            }
            return true;
        });
    }

    StoreResult<bool> DisableTotp(std::string_view Name) override
    {
        return InTransaction([&]() -> StoreResult<bool> {
            Query q(db_.get(), "UPDATE accounts SET totp_secret = '', totp_pending = '', totp_step = 0 WHERE name = ?1");
            q.Text(Name);
            auto changed = Changed(db_.get(), q, "cannot switch the second factor off");
            if (!std::holds_alternative<bool>(changed) || !std::get<bool>(changed))
                return changed;
            Query clear(db_.get(), "DELETE FROM recovery_codes WHERE account = (SELECT id FROM accounts WHERE name = ?1)");
            clear.Text(Name);
            if (clear.Step() != SQLITE_DONE)
                return clear.Error("cannot clear the recovery codes");
            return true;
        });
    }

    StoreResult<bool> TakeTotpStep(long long AccountId, long long Step) override
    {
        Query q(db_.get(), "UPDATE accounts SET totp_step = ?2 WHERE id = ?1 AND totp_step < ?2");
        q.Int(AccountId).Int(Step);
        return Changed(db_.get(), q, "cannot take the code");
    }

    StoreResult<bool> TakeRecoveryCode(long long AccountId, std::string_view Digest) override
    {
        Query q(db_.get(), "DELETE FROM recovery_codes WHERE account = ?1 AND code_hash = ?2");
        q.Int(AccountId).Text(Digest);
        return Changed(db_.get(), q, "cannot take the recovery code");
    }

    StoreResult<long long> RecoveryCodesLeft(long long AccountId) override
    {
        Query q(db_.get(), "SELECT count(*) FROM recovery_codes WHERE account = ?1");
        q.Int(AccountId);
        if (q.Step() != SQLITE_ROW)
            return q.Error("cannot count the recovery codes");
        return static_cast<long long>(sqlite3_column_int64(q.get(), 0));
    }

    StoreResult<std::monostate> AddPendingSignIn(std::string_view TokenDigest, long long AccountId, long long Now,
                                                 long long ExpiresAt) override
    {
        Query clear(db_.get(), "DELETE FROM pending_sign_ins WHERE expires_at <= ?1");
        clear.Int(Now);
        if (clear.Step() != SQLITE_DONE)
            return clear.Error("cannot clear the expired sign-ins");
        Query q(db_.get(), "INSERT INTO pending_sign_ins (token_hash, account, expires_at) VALUES (?1, ?2, ?3)");
        q.Text(TokenDigest).Int(AccountId).Int(ExpiresAt);
        if (q.Step() != SQLITE_DONE)
            return q.Error("cannot keep the sign-in");
        return std::monostate{};
    }

    StoreResult<std::optional<PendingSignIn>> TakePendingAttempt(std::string_view TokenDigest, long long Now,
                                                                 int MaxAttempts) override
    {
        Query take(db_.get(), "UPDATE pending_sign_ins SET attempts = attempts + 1"
                              " WHERE token_hash = ?1 AND expires_at > ?2 AND attempts < ?3 RETURNING account, attempts");
        take.Text(TokenDigest).Int(Now).Int(MaxAttempts);
        const int rc = take.Step();
        if (rc == SQLITE_DONE)
            return std::optional<PendingSignIn>();
        if (rc != SQLITE_ROW)
            return take.Error("cannot read the sign-in");
        const long long id = sqlite3_column_int64(take.get(), 0);
        const int attempts = sqlite3_column_int(take.get(), 1);
        if (take.Step() != SQLITE_DONE)
            return take.Error("cannot read the sign-in");
        Query q(db_.get(), (std::string(AccountColumns) + " WHERE id = ?1 AND disabled = 0").c_str());
        q.Int(id);
        auto found = OneAccount(q, "cannot read the account");
        if (auto *who = std::get_if<std::optional<Account>>(&found); who && *who)
            return std::optional<PendingSignIn>(PendingSignIn{std::move(**who), attempts});
        if (auto *error = std::get_if<StoreError>(&found))
            return *error;
        return std::optional<PendingSignIn>();
    }

    StoreResult<std::monostate> RemovePendingSignIn(std::string_view TokenDigest) override
    {
        Query q(db_.get(), "DELETE FROM pending_sign_ins WHERE token_hash = ?1");
        q.Text(TokenDigest);
        if (q.Step() != SQLITE_DONE)
            return q.Error("cannot end the sign-in");
        return std::monostate{};
    }

private:
    template <class Body>
    StoreResult<bool> InTransaction(Body &&Run)
    {
        if (!Exec(db_.get(), "BEGIN IMMEDIATE"))
            return ErrorOf(db_.get(), "cannot lock the database");
        auto result = Run();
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

StoreResult<std::unique_ptr<AccountDb>> OpenAccounts(const std::string &File)
{
    const std::filesystem::path file(File);
    if (file.empty())
        return StoreError{"no database file given"};
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (auto failed = MakePrivateFile(file); !failed.empty())
        return StoreError{failed};
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        return ErrorOf(db.get(), "cannot open " + file.string());
    if (sqlite3_db_readonly(db.get(), "main") == 1)
        return StoreError{file.string() + " is read-only"};
    sqlite3_busy_timeout(db.get(), BusyMs);
    if (!SwitchToWal(db.get()))
        return ErrorOf(db.get(), "cannot use " + file.string() + " as a database in WAL mode");
    if (auto error = MakeSchema(db.get()))
        return *error;
    return std::unique_ptr<AccountDb>(std::make_unique<SqliteAccounts>(std::move(db)));
}

} // namespace KurzoShare::Sqlite

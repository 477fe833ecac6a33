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

constexpr const char *AccountColumns = "SELECT id, name, password_hash, admin, created_at FROM accounts";

Account AccountOf(sqlite3_stmt *Row, int First = 0)
{
    return Account{sqlite3_column_int64(Row, First), ColumnText(Row, First + 1), ColumnText(Row, First + 2),
                   sqlite3_column_int64(Row, First + 3) != 0, sqlite3_column_int64(Row, First + 4)};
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
                                    "DELETE FROM sessions WHERE account IN (SELECT id FROM accounts WHERE name = ?1)"}) {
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
        Query q(db_.get(), "SELECT a.id, a.name, a.password_hash, a.admin, a.created_at, k.scopes, k.domain, k.expires_at"
                           " FROM api_keys k JOIN accounts a ON a.id = k.account"
                           " WHERE k.key_hash = ?1 AND (k.expires_at IS NULL OR k.expires_at > ?2)");
        q.Text(KeyDigest).Int(Now);
        const int rc = q.Step();
        if (rc == SQLITE_DONE)
            return std::optional<KeyHolder>();
        if (rc != SQLITE_ROW)
            return q.Error("cannot read the key");
        return std::optional<KeyHolder>(KeyHolder{AccountOf(q.get()), GrantOf(q.get(), 5)});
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
        Query q(db_.get(), "SELECT a.id, a.name, a.password_hash, a.admin, a.created_at FROM sessions s"
                           " JOIN accounts a ON a.id = s.account WHERE s.token_hash = ?1 AND s.expires_at > ?2");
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

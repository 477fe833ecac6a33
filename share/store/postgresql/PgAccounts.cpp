// Accounts, keys and sessions in PostgreSQL: one connection of its own, every
// statement bound in time like the link store's.

#include "store/AccountStore.h"
#include "store/postgresql/PgConnection.h"
#include "store/postgresql/PgSchema.h"

#include <cstdlib>

namespace KurzoShare::Pg {
namespace {

// Bounds only the opening of the connection; each statement has its own bound inside Connection.
constexpr auto ConnectBound = std::chrono::seconds(10);

// The column order here and in JoinedAccount is the one AccountOf reads, columns 0 to 7.
constexpr const char *AccountColumns =
    "SELECT id, name, password_hash, admin, created_at, disabled, totp_secret, totp_step FROM accounts";
// The same eight columns under the alias a, for queries that join accounts with keys, sessions or
// pending sign-ins; extra columns follow from index 8.
constexpr const char *JoinedAccount =
    "SELECT a.id, a.name, a.password_hash, a.admin, a.created_at, a.disabled, a.totp_secret, a.totp_step";

// PostgreSQL returns booleans in text form as "t" or "f", so only "t" counts as true.
Account AccountOf(PGresult *Rows, int Row)
{
    Account account{Int(Rows, Row, 0), Text(Rows, Row, 1), Text(Rows, Row, 2), Text(Rows, Row, 3) == "t",
                    Int(Rows, Row, 4)};
    account.disabled = Text(Rows, Row, 5) == "t";
    account.totpSecret = Text(Rows, Row, 6);
    account.totpStep = Int(Rows, Row, 7);
    return account;
}

// A NULL becomes nullopt, so an empty text stays distinct from no value at all.
std::optional<std::string> MaybeText(PGresult *Rows, int Row, int Column)
{
    if (PQgetisnull(Rows, Row, Column))
        return std::nullopt;
    return Text(Rows, Row, Column);
}

// A key's scopes, domain and end from three columns in that order, from First on.
KeyGrant GrantOf(PGresult *Rows, int Row, int First)
{
    // Each part that is NULL stays nullopt, and the end time is read only when it is present.
    KeyGrant grant{MaybeText(Rows, Row, First), MaybeText(Rows, Row, First + 1), std::nullopt};
    if (!PQgetisnull(Rows, Row, First + 2))
        grant.expiresAt = Int(Rows, Row, First + 2);
    return grant;
}

// Each method sends at most one statement over conn_ and passes on any StoreError from Run.
// Changes that touch several tables are written as one statement with data-modifying WITH clauses,
// so they succeed or fail together.
class PgAccounts final : public AccountDb {
public:
    explicit PgAccounts(std::unique_ptr<Connection> Conn) : conn_(std::move(Conn)) {}

    AddAccountResult AddAccount(const Account &New) override
    {
        // When the name exists, ON CONFLICT DO NOTHING returns no row, and that empty result is
        // the only sign of NameTaken.
        auto done = conn_->Run("INSERT INTO accounts (name, password_hash, admin, created_at)"
                               " VALUES ($1, $2, $3::boolean, $4::bigint) ON CONFLICT (name) DO NOTHING RETURNING id",
                               {New.name, New.passwordHash, New.admin ? "t" : "f", std::to_string(New.createdAt)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        if (PQntuples(rows) == 0)
            return NameTaken{};
        return Int(rows, 0, 0);
    }

    StoreResult<std::vector<Account>> Accounts() override
    {
        // COLLATE "C" orders names by their bytes, whatever the database's locale.
        auto done = conn_->Run((std::string(AccountColumns) + " ORDER BY name COLLATE \"C\"").c_str());
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        std::vector<Account> all;
        for (int i = 0; i < PQntuples(rows); ++i)
            all.push_back(AccountOf(rows, i));
        return all;
    }

    StoreResult<std::optional<Account>> AccountNamed(std::string_view Name) override
    {
        // Looks the name up exactly: case and spacing must match what is stored.
        return One((std::string(AccountColumns) + " WHERE name = $1").c_str(), {std::string(Name)});
    }

    StoreResult<bool> RemoveAccount(std::string_view Name) override
    {
        // Its keys and sessions go by the foreign keys' cascade.
        return Changed("DELETE FROM accounts WHERE name = $1", {std::string(Name)});
    }

    StoreResult<bool> SetPassword(std::string_view Name, std::string_view Hash) override
    {
        // The password change and the ending of that account's sessions run as one statement.
        // PostgreSQL runs a data-modifying WITH clause even when the main query never reads it,
        // and count(*) is 0 when no account has that name.
        auto done = conn_->Run("WITH changed AS (UPDATE accounts SET password_hash = $2 WHERE name = $1 RETURNING id),"
                               " ended AS (DELETE FROM sessions WHERE account IN (SELECT id FROM changed))"
                               " SELECT count(*) FROM changed",
                               {std::string(Name), std::string(Hash)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        // The account exists only if at least one row was changed.
        return Int(std::get<ResultPtr>(done).get(), 0, 0) > 0;
    }

    StoreResult<long long> AddKey(long long AccountId, std::string_view Name, std::string_view KeyDigest,
                                  long long Now, const KeyGrant &Grant) override
    {
        // Each of the grant's parts as its value and whether it is there: "" is a domain too.
        auto done = conn_->Run("INSERT INTO api_keys (account, name, key_hash, created_at, scopes, domain, expires_at)"
                               " VALUES ($1::bigint, $2, $3, $4::bigint, CASE WHEN $6::boolean THEN $5 END,"
                               " CASE WHEN $8::boolean THEN $7 END, CASE WHEN $10::boolean THEN $9::bigint END)"
                               " RETURNING id",
                               {std::to_string(AccountId), std::string(Name), std::string(KeyDigest), std::to_string(Now),
                                Grant.scopes.value_or(""), Grant.scopes ? "t" : "f", Grant.domain.value_or(""),
                                Grant.domain ? "t" : "f", std::to_string(Grant.expiresAt.value_or(0)),
                                Grant.expiresAt ? "t" : "f"});
        // The CASE clauses return NULL when a flag is "f", so an absent scope or domain is stored
        // as NULL while an empty domain stays ''. The 0 sent for an absent end is never stored.
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return Int(std::get<ResultPtr>(done).get(), 0, 0);
    }

    StoreResult<std::vector<ApiKeyRow>> Keys() override
    {
        // Every key of every account, with its owner's name, in id order.
        auto done = conn_->Run("SELECT k.id, k.account, a.name, k.name, k.created_at, k.scopes, k.domain, k.expires_at"
                               " FROM api_keys k JOIN accounts a ON a.id = k.account ORDER BY k.id");
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        std::vector<ApiKeyRow> all;
        for (int i = 0; i < PQntuples(rows); ++i)
            all.push_back(ApiKeyRow{Int(rows, i, 0), Int(rows, i, 1), Text(rows, i, 2), Text(rows, i, 3), Int(rows, i, 4),
                                    GrantOf(rows, i, 5)});
        return all;
    }

    StoreResult<bool> RevokeKey(long long Id) override
    {
        return Changed("DELETE FROM api_keys WHERE id = $1::bigint", {std::to_string(Id)});
    }

    StoreResult<std::optional<KeyHolder>> HolderOfKey(std::string_view KeyDigest, long long Now) override
    {
        // An expired key, or a key whose account is disabled, finds no holder, the same as an
        // unknown digest.
        const std::string sql = std::string(JoinedAccount) + ", k.scopes, k.domain, k.expires_at"
                                " FROM api_keys k JOIN accounts a ON a.id = k.account WHERE k.key_hash = $1"
                                " AND (k.expires_at IS NULL OR k.expires_at > $2::bigint) AND NOT a.disabled";
        auto done = conn_->Run(sql.c_str(),
                               {std::string(KeyDigest), std::to_string(Now)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        if (PQntuples(rows) == 0)
            return std::optional<KeyHolder>();
        // The grant starts at column 8, just after the eight account columns.
        return std::optional<KeyHolder>(KeyHolder{AccountOf(rows, 0), GrantOf(rows, 0, 8)});
    }

    StoreResult<std::monostate> AddSession(std::string_view TokenDigest, long long AccountId, long long Now,
                                           long long ExpiresAt) override
    {
        // Each new session first deletes every account's sessions that ended at or before Now, so
        // that old rows do not pile up.
        auto done = conn_->Run("WITH cleared AS (DELETE FROM sessions WHERE expires_at <= $3::bigint)"
                               " INSERT INTO sessions (token_hash, account, created_at, expires_at)"
                               " VALUES ($1, $2::bigint, $3::bigint, $4::bigint)",
                               {std::string(TokenDigest), std::to_string(AccountId), std::to_string(Now),
                                std::to_string(ExpiresAt)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return std::monostate{};
    }

    StoreResult<std::optional<Account>> AccountOfSession(std::string_view TokenDigest, long long Now) override
    {
        // A session that has expired, or that belongs to a disabled account, gives no account.
        return One((std::string(JoinedAccount) + " FROM sessions s JOIN accounts a ON a.id = s.account"
                   " WHERE s.token_hash = $1 AND s.expires_at > $2::bigint AND NOT a.disabled").c_str(),
                   {std::string(TokenDigest), std::to_string(Now)});
    }

    StoreResult<std::monostate> RemoveSession(std::string_view TokenDigest) override
    {
        auto done = conn_->Run("DELETE FROM sessions WHERE token_hash = $1", {std::string(TokenDigest)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return std::monostate{};
    }

    StoreResult<std::vector<ApiKeyRow>> KeysOf(long long AccountId) override
    {
        auto done = conn_->Run("SELECT k.id, k.account, a.name, k.name, k.created_at, k.scopes, k.domain, k.expires_at"
                               " FROM api_keys k JOIN accounts a ON a.id = k.account WHERE k.account = $1::bigint"
                               " ORDER BY k.id",
                               {std::to_string(AccountId)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        std::vector<ApiKeyRow> all;
        for (int i = 0; i < PQntuples(rows); ++i)
            all.push_back(ApiKeyRow{Int(rows, i, 0), Int(rows, i, 1), Text(rows, i, 2), Text(rows, i, 3), Int(rows, i, 4),
                                    GrantOf(rows, i, 5)});
        return all;
    }

    StoreResult<bool> RevokeKeyOf(long long AccountId, long long KeyId) override
    {
        return Changed("DELETE FROM api_keys WHERE id = $1::bigint AND account = $2::bigint",
                       {std::to_string(KeyId), std::to_string(AccountId)});
    }

    StoreResult<std::vector<SessionRow>> SessionsOf(long long AccountId, long long Now) override
    {
        // Only the first SessionHandleChars characters of each digest go out as the session's
        // handle. Sessions come newest first, and ties are ordered by digest bytes.
        auto done = conn_->Run("SELECT left(token_hash, $3::integer), created_at, expires_at FROM sessions"
                               " WHERE account = $1::bigint AND expires_at > $2::bigint"
                               " ORDER BY created_at DESC, token_hash COLLATE \"C\"",
                               {std::to_string(AccountId), std::to_string(Now), std::to_string(SessionHandleChars)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        std::vector<SessionRow> all;
        for (int i = 0; i < PQntuples(rows); ++i)
            all.push_back(SessionRow{Text(rows, i, 0), Int(rows, i, 1), Int(rows, i, 2)});
        return all;
    }

    StoreResult<bool> EndSession(long long AccountId, std::string_view Handle) override
    {
        // A handle of any other length cannot match, so no statement is sent.
        if (Handle.size() != SessionHandleChars)
            return false;
        // Deletes only within AccountId, so a handle never ends another account's session.
        return Changed("DELETE FROM sessions WHERE account = $1::bigint AND left(token_hash, $3::integer) = $2",
                       {std::to_string(AccountId), std::string(Handle), std::to_string(SessionHandleChars)});
    }

    StoreResult<long long> EndSessions(long long AccountId, std::string_view KeepDigest) override
    {
        // Ends every session of the account except the one whose digest is KeepDigest.
        auto done = conn_->Run("DELETE FROM sessions WHERE account = $1::bigint AND token_hash <> $2",
                               {std::to_string(AccountId), std::string(KeepDigest)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        const char *count = PQcmdTuples(std::get<ResultPtr>(done).get());
        // PQcmdTuples gives the number of deleted rows as text; an empty string counts as 0.
        return count && *count ? std::strtoll(count, nullptr, 10) : 0LL;
    }

    StoreResult<bool> SetDisabled(std::string_view Name, bool Disabled) override
    {
        // The account's sessions and pending sign-ins are deleted only when Disabled is true;
        // enabling an account leaves both alone. The result says whether the name exists.
        auto done = conn_->Run("WITH changed AS (UPDATE accounts SET disabled = $2::boolean WHERE name = $1 RETURNING id),"
                               " ended AS (DELETE FROM sessions WHERE $2::boolean AND account IN (SELECT id FROM changed)),"
                               " waiting AS (DELETE FROM pending_sign_ins WHERE $2::boolean"
                               " AND account IN (SELECT id FROM changed))"
                               " SELECT count(*) FROM changed",
                               {std::string(Name), Disabled ? "t" : "f"});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return Int(std::get<ResultPtr>(done).get(), 0, 0) > 0;
    }

    StoreResult<std::monostate> SetPendingTotp(long long AccountId, std::string_view Secret) override
    {
        // Stores a secret that waits for EnableTotp; the active totp_secret stays as it is until
        // then.
        return Nothing("UPDATE accounts SET totp_pending = $2 WHERE id = $1::bigint",
                       {std::to_string(AccountId), std::string(Secret)});
    }

    StoreResult<std::string> PendingTotp(long long AccountId) override
    {
        auto done = conn_->Run("SELECT totp_pending FROM accounts WHERE id = $1::bigint", {std::to_string(AccountId)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        // When no account has that id, the result is the same empty string as when no secret is
        // pending.
        return PQntuples(rows) ? Text(rows, 0, 0) : std::string();
    }

    StoreResult<bool> EnableTotp(long long AccountId, const std::vector<std::string> &RecoveryDigests) override
    {
        // The digests go as one array parameter, so that the switch and its codes are one statement.
        std::string array = "{";
        // Builds an array literal such as {"d1","d2"}; with no digests it stays {} and no codes
        // are inserted.
        for (const std::string &digest : RecoveryDigests)
            array += (array.size() > 1 ? ",\"" : "\"") + digest + "\"";
        array += "}";
        // Acts only when a secret is pending. It makes that secret the active one, resets the
        // step, and replaces the recovery codes in the same statement. The result is false when
        // nothing was pending.
        auto done = conn_->Run("WITH changed AS (UPDATE accounts SET totp_secret = totp_pending, totp_pending = '',"
                               " totp_step = 0 WHERE id = $1::bigint AND totp_pending <> '' RETURNING id),"
                               " cleared AS (DELETE FROM recovery_codes WHERE account IN (SELECT id FROM changed)),"
                               " added AS (INSERT INTO recovery_codes (account, code_hash)"
                               " SELECT c.id, d FROM changed c, unnest($2::text[]) d ON CONFLICT DO NOTHING)"
                               " SELECT count(*) FROM changed",
                               {std::to_string(AccountId), array});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return Int(std::get<ResultPtr>(done).get(), 0, 0) > 0;
    }

    StoreResult<bool> DisableTotp(std::string_view Name) override
    {
        // Clears the active and pending secrets and the step, and deletes the recovery codes, so
        // the account signs in without a second factor.
        auto done = conn_->Run("WITH changed AS (UPDATE accounts SET totp_secret = '', totp_pending = '', totp_step = 0"
                               " WHERE name = $1 RETURNING id),"
                               " cleared AS (DELETE FROM recovery_codes WHERE account IN (SELECT id FROM changed))"
                               " SELECT count(*) FROM changed",
                               {std::string(Name)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return Int(std::get<ResultPtr>(done).get(), 0, 0) > 0;
    }

    StoreResult<bool> TakeTotpStep(long long AccountId, long long Step) override
    {
        // The step moves only forward, so each step can be taken once: with 5 stored, Step 5
        // changes no row and gives false, while Step 6 gives true. The check and the update are
        // one statement.
        return Changed("UPDATE accounts SET totp_step = $2::bigint WHERE id = $1::bigint AND totp_step < $2::bigint",
                       {std::to_string(AccountId), std::to_string(Step)});
    }

    StoreResult<bool> TakeRecoveryCode(long long AccountId, std::string_view Digest) override
    {
        // Deleting the row is what uses the code, so a second try with the same digest gives
        // false.
        return Changed("DELETE FROM recovery_codes WHERE account = $1::bigint AND code_hash = $2",
                       {std::to_string(AccountId), std::string(Digest)});
    }

    // Counts the codes the account still has left.
    StoreResult<long long> RecoveryCodesLeft(long long AccountId) override
    {
        auto done = conn_->Run("SELECT count(*) FROM recovery_codes WHERE account = $1::bigint", {std::to_string(AccountId)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return Int(std::get<ResultPtr>(done).get(), 0, 0);
    }

    StoreResult<std::monostate> AddPendingSignIn(std::string_view TokenDigest, long long AccountId, long long Now,
                                                 long long ExpiresAt) override
    {
        // Now only clears pending sign-ins that expired at or before it; the new row keeps just
        // the account and its end.
        return Nothing("WITH cleared AS (DELETE FROM pending_sign_ins WHERE expires_at <= $3::bigint)"
                       " INSERT INTO pending_sign_ins (token_hash, account, expires_at) VALUES ($1, $2::bigint, $4::bigint)",
                       {std::string(TokenDigest), std::to_string(AccountId), std::to_string(Now), std::to_string(ExpiresAt)});
    }

    StoreResult<std::optional<PendingSignIn>> TakePendingAttempt(std::string_view TokenDigest, long long Now,
                                                                 int MaxAttempts) override
    {
        // The attempt is counted only while the row has not expired and is below MaxAttempts. With
        // MaxAttempts 5, a row at 4 goes to 5 and is returned, and a row at 5 gives nothing. For a
        // disabled account the attempt is still counted but no account is returned.
        const std::string sql = "WITH taken AS (UPDATE pending_sign_ins SET attempts = attempts + 1 WHERE token_hash = $1"
                                " AND expires_at > $2::bigint AND attempts < $3::integer RETURNING account, attempts) " +
                                std::string(JoinedAccount) +
                                ", t.attempts FROM taken t JOIN accounts a ON a.id = t.account WHERE NOT a.disabled";
        auto done = conn_->Run(sql.c_str(), {std::string(TokenDigest), std::to_string(Now), std::to_string(MaxAttempts)});
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        if (PQntuples(rows) == 0)
            return std::optional<PendingSignIn>();
        // Column 8 holds the attempts after this one was counted.
        return std::optional<PendingSignIn>(PendingSignIn{AccountOf(rows, 0), static_cast<int>(Int(rows, 0, 8))});
    }

    StoreResult<std::monostate> RemovePendingSignIn(std::string_view TokenDigest) override
    {
        return Nothing("DELETE FROM pending_sign_ins WHERE token_hash = $1", {std::string(TokenDigest)});
    }

    bool Broken() const override { return conn_->Broken(); }

private:
    // Returns the first row as an Account, or an empty optional when nothing matched; Sql must
    // select the columns in AccountColumns order.
    StoreResult<std::optional<Account>> One(const char *Sql, const std::vector<std::string> &Params)
    {
        auto done = conn_->Run(Sql, Params);
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        PGresult *rows = std::get<ResultPtr>(done).get();
        if (PQntuples(rows) == 0)
            return std::optional<Account>();
        return std::optional<Account>(AccountOf(rows, 0));
    }

    // For statements whose rows and count do not matter.
    StoreResult<std::monostate> Nothing(const char *Sql, const std::vector<std::string> &Params)
    {
        auto done = conn_->Run(Sql, Params);
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        return std::monostate{};
    }

    // Says whether the statement changed at least one row.
    StoreResult<bool> Changed(const char *Sql, const std::vector<std::string> &Params)
    {
        auto done = conn_->Run(Sql, Params);
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        const char *count = PQcmdTuples(std::get<ResultPtr>(done).get());
        // PQcmdTuples gives the row count as text, for example "3", or an empty string. A count
        // never has a leading zero, so a first digit of '0' can only mean no row was changed.
        return count != nullptr && count[0] != '\0' && count[0] != '0';
    }

    std::unique_ptr<Connection> conn_;
};

} // namespace

StoreResult<std::unique_ptr<AccountDb>> OpenAccounts(const std::string &Uri)
{
    // Each error from opening or from MakeSchema is prefixed with DescribeUri(Uri) and keeps its
    // unavailable flag, so a caller can tell a database that cannot be reached from other
    // failures.
    auto opened = Connection::Open(Uri, ConnectBound, {});
    if (auto *error = std::get_if<StoreError>(&opened))
        return StoreError{DescribeUri(Uri) + ": " + error->message, error->unavailable};
    auto &conn = std::get<std::unique_ptr<Connection>>(opened);
    // The schema is made on the new connection before any account statement runs on it.
    if (auto error = MakeSchema(*conn))
        return StoreError{DescribeUri(Uri) + ": " + error->message, error->unavailable};
    return std::unique_ptr<AccountDb>(std::make_unique<PgAccounts>(std::move(conn)));
}

} // namespace KurzoShare::Pg

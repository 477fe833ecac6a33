#pragma once
// Accounts, their API keys and their sign-in sessions, in the same database
// as the links. A password is kept as its Argon2id string, a key or a session
// token only as its digest (the caller hashes; nothing here sees a secret).
// AccountDb is one connection, for the commands; AccountStore runs the
// service's look-ups on threads of its own, never on a serving thread.

#include "store/LinkStore.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace KurzoShare {

struct Account {
    Account() = default;
    // What an account is made with; the rest starts off.
    Account(long long Id, std::string Name, std::string PasswordHash, bool Admin, long long CreatedAt)
        : id(Id), name(std::move(Name)), passwordHash(std::move(PasswordHash)), admin(Admin), createdAt(CreatedAt)
    {
    }

    long long id = 0;
    std::string name;
    std::string passwordHash; // libsodium's crypto_pwhash_str form
    bool admin = false;
    long long createdAt = 0; // unix seconds
    bool disabled = false;   // may neither sign in nor use its keys
    std::string totpSecret;  // the second factor's secret, in hex; empty: none
    long long totpStep = 0;  // the last time step a code was taken for, so that none is taken twice
};

// A sign-in session as its account sees it: the digest stays in the store, a page names it by
// Handle, a part of the digest that says nothing of the token.
struct SessionRow {
    std::string handle;
    long long createdAt = 0;
    long long expiresAt = 0;
};
inline constexpr std::size_t SessionHandleChars = 16;

// A sign-in whose password was right, waiting for its second factor.
struct PendingSignIn {
    Account account;
    int attempts = 0; // taken so far, this one included
};

// What a key may do within its account's say, and until when. Empty: what keys made before
// scopes could, everything the account can, on every domain, for good.
struct KeyGrant {
    std::optional<std::string> scopes;  // names, comma-separated (web/accounts/KeyScopes.h); none: every scope
    std::optional<std::string> domain;  // the one domain, as links store it ("" = the default); none: any
    std::optional<long long> expiresAt; // unix seconds; refused from then on
};

struct ApiKeyRow {
    long long id = 0;
    long long account = 0;
    std::string accountName;
    std::string name;
    long long createdAt = 0;
    KeyGrant grant;
};

// The account a key speaks for, and what the key grants of it.
struct KeyHolder {
    Account account;
    KeyGrant grant;
};

struct NameTaken {};
using AddAccountResult = std::variant<long long, NameTaken, StoreError>;

class AccountDb {
public:
    virtual ~AccountDb() = default;

    virtual AddAccountResult AddAccount(const Account &New) = 0; // the new id
    virtual StoreResult<std::vector<Account>> Accounts() = 0;     // by name
    virtual StoreResult<std::optional<Account>> AccountNamed(std::string_view Name) = 0;
    // Its keys and sessions go with it; its links stay, with no one but an admin to see them.
    virtual StoreResult<bool> RemoveAccount(std::string_view Name) = 0;
    // A new password also ends every session of the account.
    virtual StoreResult<bool> SetPassword(std::string_view Name, std::string_view Hash) = 0;

    virtual StoreResult<long long> AddKey(long long AccountId, std::string_view Name, std::string_view KeyDigest,
                                          long long Now, const KeyGrant &Grant = {}) = 0;
    virtual StoreResult<std::vector<ApiKeyRow>> Keys() = 0; // by id
    virtual StoreResult<bool> RevokeKey(long long Id) = 0;
    // The holder of a key that has not expired at Now.
    virtual StoreResult<std::optional<KeyHolder>> HolderOfKey(std::string_view KeyDigest, long long Now) = 0;
    // The account of a key that has not expired now.
    StoreResult<std::optional<Account>> AccountOfKey(std::string_view KeyDigest);

    // A new session; the expired ones of every account are cleared on the way.
    virtual StoreResult<std::monostate> AddSession(std::string_view TokenDigest, long long AccountId, long long Now,
                                                   long long ExpiresAt) = 0;
    // The account of a session that has not expired at Now.
    virtual StoreResult<std::optional<Account>> AccountOfSession(std::string_view TokenDigest, long long Now) = 0;
    virtual StoreResult<std::monostate> RemoveSession(std::string_view TokenDigest) = 0;

    // The account's own: its keys, its one key revoked, its sessions, and its sessions ended
    // (one by its handle; or all but the one of KeepDigest, empty for all). False or 0: none was.
    virtual StoreResult<std::vector<ApiKeyRow>> KeysOf(long long AccountId) = 0;
    virtual StoreResult<bool> RevokeKeyOf(long long AccountId, long long KeyId) = 0;
    virtual StoreResult<std::vector<SessionRow>> SessionsOf(long long AccountId, long long Now) = 0;
    virtual StoreResult<bool> EndSession(long long AccountId, std::string_view Handle) = 0;
    virtual StoreResult<long long> EndSessions(long long AccountId, std::string_view KeepDigest) = 0;

    // Disabled: no sign-in, no key, and its sessions ended.
    virtual StoreResult<bool> SetDisabled(std::string_view Name, bool Disabled) = 0;

    // The second factor: a secret being set up (kept apart until a code confirms it), then
    // switched on with the digests of its recovery codes, or off again with them.
    virtual StoreResult<std::monostate> SetPendingTotp(long long AccountId, std::string_view Secret) = 0;
    virtual StoreResult<std::string> PendingTotp(long long AccountId) = 0;
    // False when no set-up was pending.
    virtual StoreResult<bool> EnableTotp(long long AccountId, const std::vector<std::string> &RecoveryDigests) = 0;
    virtual StoreResult<bool> DisableTotp(std::string_view Name) = 0;
    // Takes time step Step for the account's code: false when it (or a later one) was taken already.
    virtual StoreResult<bool> TakeTotpStep(long long AccountId, long long Step) = 0;
    // Uses up one recovery code: false when it is not one of the account's.
    virtual StoreResult<bool> TakeRecoveryCode(long long AccountId, std::string_view Digest) = 0;
    virtual StoreResult<long long> RecoveryCodesLeft(long long AccountId) = 0;

    // Sign-ins waiting for their second factor, by their token's digest: each look takes one
    // attempt; past MaxAttempts or ExpiresAt it is gone. Expired ones are cleared on the way.
    virtual StoreResult<std::monostate> AddPendingSignIn(std::string_view TokenDigest, long long AccountId, long long Now,
                                                         long long ExpiresAt) = 0;
    virtual StoreResult<std::optional<PendingSignIn>> TakePendingAttempt(std::string_view TokenDigest, long long Now,
                                                                         int MaxAttempts) = 0;
    virtual StoreResult<std::monostate> RemovePendingSignIn(std::string_view TokenDigest) = 0;

    // Lost for good (a PostgreSQL connection that broke): open another.
    virtual bool Broken() const { return false; }
};

// One connection to the store at Location (an SQLite file or a postgresql:// URI); makes or
// upgrades the schema like LinkStore::Open.
StoreResult<std::unique_ptr<AccountDb>> OpenAccountDb(const std::string &Location);

namespace Sqlite {
StoreResult<std::unique_ptr<AccountDb>> OpenAccounts(const std::string &File);
}
namespace Pg {
StoreResult<std::unique_ptr<AccountDb>> OpenAccounts(const std::string &Uri);
}

// The service's side: jobs run on a few threads, each with its own connection (opened when
// first needed, opened again after a failure). The queue is bounded.
class AccountStore {
public:
    // Db is null when the job cannot run: the queue was full, the store is stopping or
    // unreachable. Called on a worker thread, or at once when refused.
    using Job = std::function<void(AccountDb *Db)>;

    explicit AccountStore(std::string Location, std::size_t Threads = 2, std::size_t MaxQueued = 1024);
    // Answers what is still queued with null, then stops.
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    void Post(Job Work);

private:
    void Run();

    const std::string location_;
    const std::size_t maxQueued_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace KurzoShare

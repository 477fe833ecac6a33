// Accounts, keys and sessions on both databases: names are unique, a key or a
// session finds its account by digest alone and stops when revoked, ended or
// expired, a new password ends the sessions, and a removed account takes its
// keys and sessions with it. The service's side answers off the caller's thread.

#include "store/AccountStore.h"
#include "store/LinkStore.h"
#include "PgCluster.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace KurzoShare;

namespace {

// One cluster for every Postgres case, started on first use and kept until the program exits.
KurzoTest::PgCluster &Cluster()
{
    static KurzoTest::PgCluster cluster;
    return cluster;
}

enum class Backend { Sqlite, Postgres };

// Unwraps a store result. On a StoreError it records a non-fatal failure and returns a
// value-initialised T (zero, false, empty or nullopt), so the test goes on and its later checks
// also fail.
template <class T>
T Must(StoreResult<T> Result)
{
    if (const auto *error = std::get_if<StoreError>(&Result)) {
        ADD_FAILURE() << error->message;
        return T{};
    }
    return std::get<T>(std::move(Result));
}

class Accounts : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // Each SQLite case has its own file in its own temporary directory.
        if (GetParam() == Backend::Sqlite) {
            location_ = (dir_.path() / "links.sqlite3").string();
        } else {
            ASSERT_EQ(Cluster().error(), "");
            // The counter gives each Postgres case its own database (accounts1, accounts2, ...),
            // so no case sees another's rows in the shared cluster.
            static int databases = 0;
            const std::string name = "accounts" + std::to_string(++databases);
            ASSERT_TRUE(Cluster().createDatabase(name)) << Cluster().error();
            location_ = Cluster().uri(name);
        }
        // Returns either the opened database or a StoreError, whose message is shown when the
        // ASSERT fails.
        auto opened = OpenAccountDb(location_);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AccountDb>>(opened)) << std::get<StoreError>(opened).message;
        db_ = std::move(std::get<std::unique_ptr<AccountDb>>(opened));
    }

    // Adds an account with a made-up hash string and a creation time of 1000. Returns its id, or 0
    // when the add failed.
    long long Add(const std::string &Name, bool Admin = false)
    {
        auto added = db_->AddAccount(Account{0, Name, "$argon2id$hash-of-" + Name, Admin, 1000});
        EXPECT_TRUE(std::holds_alternative<long long>(added)) << Name;
        return std::holds_alternative<long long>(added) ? std::get<long long>(added) : 0;
    }

    // The name of the account that owns the session digest at time Now, or nullopt when none does.
    std::optional<std::string> SessionOwner(const std::string &Digest, long long Now)
    {
        auto found = Must(db_->AccountOfSession(Digest, Now));
        return found ? std::optional<std::string>(found->name) : std::nullopt;
    }
    std::optional<std::string> KeyOwner(const std::string &Digest)
    {
        auto found = Must(db_->AccountOfKey(Digest));
        return found ? std::optional<std::string>(found->name) : std::nullopt;
    }

    KurzoTest::TempDir dir_;
    std::string location_;
    std::unique_ptr<AccountDb> db_;
};

TEST_P(Accounts, NamesAreUniqueAndListedWithTheirRole)
{
    const long long alice = Add("alice");
    const long long root = Add("root", true);
    EXPECT_NE(alice, root);
    // A second "alice" is refused with NameTaken. The check at all[0] shows the first account's
    // hash is unchanged.
    EXPECT_TRUE(std::holds_alternative<NameTaken>(db_->AddAccount(Account{0, "alice", "$other", true, 2000})));
    const auto all = Must(db_->Accounts());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "alice");
    EXPECT_FALSE(all[0].admin);
    EXPECT_EQ(all[0].passwordHash, "$argon2id$hash-of-alice") << "the taken name kept its first password";
    EXPECT_EQ(all[1].name, "root");
    EXPECT_TRUE(all[1].admin);
    EXPECT_EQ(all[1].createdAt, 1000);
    auto found = Must(db_->AccountNamed("root"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, root);
    // Names are compared case-sensitively, so "ROOT" finds nothing.
    EXPECT_FALSE(Must(db_->AccountNamed("ROOT"))) << "names are compared exactly";
}

TEST_P(Accounts, KeysFindTheirAccountUntilRevoked)
{
    const long long alice = Add("alice");
    Add("bob");
    // AddKey takes the account id, a key name, the key's digest and a creation time, and returns
    // the key's id.
    const long long first = Must(db_->AddKey(alice, "laptop", "digest-1", 1500));
    const long long second = Must(db_->AddKey(alice, "phone", "digest-2", 1600));
    EXPECT_EQ(KeyOwner("digest-1"), "alice");
    EXPECT_EQ(KeyOwner("digest-2"), "alice");
    EXPECT_EQ(KeyOwner("digest-3"), std::nullopt);
    const auto keys = Must(db_->Keys());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].id, first);
    EXPECT_EQ(keys[0].accountName, "alice");
    EXPECT_EQ(keys[1].name, "phone");
    EXPECT_TRUE(Must(db_->RevokeKey(first)));
    // Revoking an already revoked key returns false.
    EXPECT_FALSE(Must(db_->RevokeKey(first))) << "revoked once";
    EXPECT_EQ(KeyOwner("digest-1"), std::nullopt);
    EXPECT_EQ(KeyOwner("digest-2"), "alice") << "the other key still works";
    EXPECT_NE(second, first);
}

// A key's grant comes back as it was given; a key with an end stops at it; one without any
// grant is a key as they were before scopes (every part absent).
TEST_P(Accounts, KeysKeepTheirGrantAndStopAtTheirEnd)
{
    const long long alice = Add("alice");
    Must(db_->AddKey(alice, "plain", "d-plain", 100));
    // KeyGrant holds scopes, domain and an optional end time. Here the key ends at 500.
    Must(db_->AddKey(alice, "held", "d-held", 100, KeyGrant{"links:read,links:create", "b.example", 500}));
    // Scopes and end are absent, but the domain is given as an empty string.
    Must(db_->AddKey(alice, "default", "d-default", 100, KeyGrant{std::nullopt, "", std::nullopt}));
    const auto keys = Must(db_->Keys());
    ASSERT_EQ(keys.size(), 3u);
    // A key added without a grant reads back with all three parts absent.
    EXPECT_EQ(keys[0].grant.scopes, std::nullopt);
    EXPECT_EQ(keys[0].grant.domain, std::nullopt);
    EXPECT_EQ(keys[0].grant.expiresAt, std::nullopt);
    EXPECT_EQ(keys[1].grant.scopes, "links:read,links:create");
    EXPECT_EQ(keys[1].grant.domain, "b.example");
    EXPECT_EQ(keys[1].grant.expiresAt, 500);
    EXPECT_EQ(keys[2].grant.domain, std::string()) << "the default domain is a domain, not none";

    // The end time is exclusive: the key is found at 499 and not at 500. A key without an end is
    // still found at 4,000,000,000, which is past the 32-bit range. An unknown digest is not
    // found.
    const struct {
        const char *digest;
        long long now;
        bool found;
    } cases[] = {{"d-held", 499, true}, {"d-held", 500, false}, {"d-held", 10'000, false},
                 {"d-plain", 4'000'000'000, true}, {"d-none", 1, false}};
    for (const auto &c : cases) {
        const auto holder = Must(db_->HolderOfKey(c.digest, c.now));
        EXPECT_EQ(holder.has_value(), c.found) << c.digest << " at " << c.now;
        if (holder) {
            EXPECT_EQ(holder->account.name, "alice");
        }
    }
    // HolderOfKey returns the key's grant with its account, as it was stored.
    const auto held = Must(db_->HolderOfKey("d-held", 1));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->grant.scopes, "links:read,links:create");
    EXPECT_EQ(held->grant.domain, "b.example");
}

TEST_P(Accounts, SessionsEndByTimeBySignOutAndByANewPassword)
{
    const long long alice = Add("alice");
    // AddSession takes the digest, account id, creation time and expiry.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddSession("s-1", alice, 100, 200)));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddSession("s-2", alice, 100, 500)));
    const struct {
        const char *digest;
        long long now;
        bool found;
    } cases[] = {{"s-1", 199, true}, {"s-1", 200, false}, {"s-2", 300, true}, {"s-9", 150, false}};
    for (const auto &c : cases)
        EXPECT_EQ(SessionOwner(c.digest, c.now).has_value(), c.found) << c.digest << " at " << c.now;
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->RemoveSession("s-2")));
    EXPECT_EQ(SessionOwner("s-2", 300), std::nullopt);

    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddSession("s-3", alice, 300, 900)));
    // Returns true for a known name and ends that account's sessions, so s-3 is gone well before
    // its expiry at 900.
    EXPECT_TRUE(Must(db_->SetPassword("alice", "$argon2id$new")));
    EXPECT_EQ(SessionOwner("s-3", 400), std::nullopt) << "a new password ends the sessions";
    EXPECT_EQ(Must(db_->AccountNamed("alice"))->passwordHash, "$argon2id$new");
    EXPECT_FALSE(Must(db_->SetPassword("nobody", "$x")));
}

TEST_P(Accounts, ARemovedAccountTakesItsKeysAndSessions)
{
    const long long alice = Add("alice");
    const long long bob = Add("bob");
    Must(db_->AddKey(alice, "a", "alice-key", 1));
    Must(db_->AddKey(bob, "b", "bob-key", 1));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddSession("alice-session", alice, 1, 1000)));
    EXPECT_TRUE(Must(db_->RemoveAccount("alice")));
    // A second removal of the same name returns false.
    EXPECT_FALSE(Must(db_->RemoveAccount("alice")));
    EXPECT_EQ(KeyOwner("alice-key"), std::nullopt);
    EXPECT_EQ(SessionOwner("alice-session", 10), std::nullopt);
    EXPECT_EQ(KeyOwner("bob-key"), "bob");
    // Only bob's key remains in the full list.
    EXPECT_EQ(Must(db_->Keys()).size(), 1u);
    // A new account of the same name gets nothing of the old one's.
    const long long again = Add("alice");
    EXPECT_EQ(KeyOwner("alice-key"), std::nullopt);
    EXPECT_NE(again, 0);
}

TEST_P(Accounts, TheServiceSideAnswersOnItsOwnThreadsAndRefusesWhenStopped)
{
    Must(db_->AddKey(Add("alice"), "a", "alice-key", 1));
    std::promise<std::pair<std::thread::id, std::string>> answer;
    {
        // Leaving this scope destroys the store before the second one is made.
        AccountStore store(location_, 2);
        // The callback receives the database, or null when the store refuses the task.
        store.Post([&](AccountDb *Db) {
            std::string name = "none";
            if (Db)
                if (auto found = Db->AccountOfKey("alice-key"); std::holds_alternative<std::optional<Account>>(found))
                    name = std::get<std::optional<Account>>(found) ? std::get<std::optional<Account>>(found)->name : "";
            answer.set_value({std::this_thread::get_id(), name});
        });
        auto future = answer.get_future();
        // Waits at most 30 seconds for the callback, so a store that never runs it fails the test
        // instead of hanging.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto [thread, name] = future.get();
        // The callback ran on a thread other than the test's.
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_EQ(name, "alice");
    }
    // Past its bound the queue refuses at once, with no database.
    AccountStore tiny(location_, 1, 0);
    bool refused = false;
    // Checked right after Post: a refused callback has already run with a null database before
    // Post returns.
    tiny.Post([&](AccountDb *Db) { refused = Db == nullptr; });
    EXPECT_TRUE(refused);
}

// An account removed and another made: the new one never gets the removed
// one's id, so the links that still name it are no one's to list or change.
TEST_P(Accounts, ARemovedAccountsIdIsNeverGivenAgain)
{
    StoreOptions options;
    options.location = location_;
    // The link store opens the same location as the account database.
    options.connectRetry = std::chrono::seconds(5);
    auto opened = LinkStore::Open(std::move(options));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened)) << std::get<StoreError>(opened).message;
    LinkStore &links = *std::get<std::unique_ptr<LinkStore>>(opened);
    // Begin starts an operation that takes a callback. Kind only supplies the result type. The
    // promise is held in a shared_ptr so the copied callback keeps it alive until it answers.
    const auto await = [](auto Begin, auto Kind) {
        auto answer = std::make_shared<std::promise<decltype(Kind)>>();
        auto future = answer->get_future();
        Begin([answer](decltype(Kind) Result) { answer->set_value(std::move(Result)); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    };
    const auto listOf = [&](long long Owner) {
        ListQuery query;
        query.owner = Owner;
        auto page = await([&](auto Done) { links.List(query, Done); }, StoreResult<ListPage>{});
        EXPECT_TRUE(std::holds_alternative<ListPage>(page));
        std::vector<std::string> codes;
        if (const auto *found = std::get_if<ListPage>(&page))
            for (const auto &record : found->records)
                codes.push_back(record.code);
        return codes;
    };

    // Added first so that "a" holds the largest id when it is removed. Reusing the largest id plus
    // one would then hand out a's old id.
    Add("first");
    const long long a = Add("a");
    NewLink link;
    link.longLink = "https://example.com/of-a";
    link.alias = "of-a";
    link.owner = a;
    auto made = await([&](auto Done) { links.Create(link, Done); }, ShortenResult{});
    ASSERT_TRUE(std::holds_alternative<Shortened>(made));
    ASSERT_EQ(listOf(a), std::vector<std::string>{"of-a"});
    ASSERT_TRUE(Must(db_->RemoveAccount("a")));

    // Both a new name and a's own name must get a larger id, and neither may see the link of-a.
    for (const char *name : {"b", "a"}) {
        SCOPED_TRACE(name);
        const long long next = Add(name);
        EXPECT_GT(next, a) << "the largest id, removed, is not given again";
        EXPECT_EQ(listOf(next), std::vector<std::string>{}) << "the removed account's links are not the new one's";
    }
}

TEST_P(Accounts, ADisabledAccountLosesItsSessionsAndKeysUntilEnabled)
{
    const long long alice = Add("alice");
    Add("bob");
    Must(db_->AddKey(alice, "laptop", "k-1", 100));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddSession("s-1", alice, 100, 900)));
    // AddPendingSignIn takes the digest, account id, creation time and expiry, like AddSession.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddPendingSignIn("p-1", alice, 100, 400)));
    EXPECT_TRUE(Must(db_->SetDisabled("alice", true)));
    EXPECT_FALSE(Must(db_->SetDisabled("nobody", true)));
    EXPECT_TRUE(Must(db_->AccountNamed("alice"))->disabled);
    EXPECT_FALSE(Must(db_->AccountNamed("bob"))->disabled);
    EXPECT_EQ(KeyOwner("k-1"), std::nullopt);
    EXPECT_EQ(SessionOwner("s-1", 200), std::nullopt);
    // TakePendingAttempt takes the digest, the current time and the attempts allowed. It finds
    // nothing for the disabled account.
    EXPECT_FALSE(Must(db_->TakePendingAttempt("p-1", 200, 5))) << "a sign-in waiting for its code ends too";
    EXPECT_TRUE(Must(db_->SetDisabled("alice", false)));
    EXPECT_EQ(KeyOwner("k-1"), "alice") << "its keys work again";
    // Enabling restores the key but not the session that disabling ended.
    EXPECT_EQ(SessionOwner("s-1", 200), std::nullopt) << "its sessions stay ended";
}

TEST_P(Accounts, AnAccountListsAndEndsOnlyItsOwnSessionsAndKeys)
{
    const long long alice = Add("alice");
    const long long bob = Add("bob");
    // Each digest begins with 16 characters, which SessionsOf lists as the session's handle.
    for (const char *digest : {"aaaaaaaaaaaaaaaa-1", "bbbbbbbbbbbbbbbb-2", "cccccccccccccccc-3"})
        ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddSession(digest, alice, 100, 900)));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddSession("dddddddddddddddd-4", bob, 100, 900)));
    // Expires at 150, so it is not live at 200.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddSession("eeeeeeeeeeeeeeee-5", alice, 100, 150)));
    const auto sessions = Must(db_->SessionsOf(alice, 200));
    ASSERT_EQ(sessions.size(), 3u) << "the expired one is not listed, nor bob's";
    EXPECT_EQ(sessions[0].handle.size(), SessionHandleChars);
    EXPECT_EQ(sessions[0].expiresAt, 900);

    // EndSession looks up a handle among alice's sessions only, so bob's session stays.
    EXPECT_FALSE(Must(db_->EndSession(alice, "dddddddddddddddd"))) << "bob's session is no session of alice's";
    EXPECT_EQ(SessionOwner("dddddddddddddddd-4", 200), "bob");
    EXPECT_FALSE(Must(db_->EndSession(alice, "aaaa"))) << "a handle is the whole handle";
    EXPECT_TRUE(Must(db_->EndSession(alice, "aaaaaaaaaaaaaaaa")));
    EXPECT_EQ(SessionOwner("aaaaaaaaaaaaaaaa-1", 200), std::nullopt);
    // Keeps bbbb and ends alice's other sessions. The 2 counts cccc and the expired eeee, since
    // aaaa had already ended.
    EXPECT_EQ(Must(db_->EndSessions(alice, "bbbbbbbbbbbbbbbb-2")), 2) << "the one kept and the expired one aside";
    EXPECT_EQ(SessionOwner("bbbbbbbbbbbbbbbb-2", 200), "alice");
    EXPECT_EQ(SessionOwner("cccccccccccccccc-3", 200), std::nullopt);
    // With an empty digest none is kept, so bbbb, the one left, is ended. bob's session survives.
    EXPECT_EQ(Must(db_->EndSessions(alice, "")), 1);
    EXPECT_EQ(SessionOwner("dddddddddddddddd-4", 200), "bob");

    const long long key = Must(db_->AddKey(alice, "laptop", "k-1", 100));
    Must(db_->AddKey(bob, "phone", "k-2", 100));
    ASSERT_EQ(Must(db_->KeysOf(alice)).size(), 1u);
    EXPECT_EQ(Must(db_->KeysOf(alice))[0].name, "laptop");
    // RevokeKeyOf revokes only a key of the given account. bob's attempt returns false and the key
    // still finds alice.
    EXPECT_FALSE(Must(db_->RevokeKeyOf(bob, key))) << "bob cannot revoke alice's key";
    EXPECT_EQ(KeyOwner("k-1"), "alice");
    EXPECT_TRUE(Must(db_->RevokeKeyOf(alice, key)));
    EXPECT_EQ(KeyOwner("k-1"), std::nullopt);
}

TEST_P(Accounts, TheSecondFactorIsOnOnlyOnceConfirmedAndEachCodeIsTakenOnce)
{
    const long long alice = Add("alice");
    // Enabling returns false when no secret was being set up.
    EXPECT_FALSE(Must(db_->EnableTotp(alice, {"r-1"}))) << "nothing was being set up";
    // The secret waits as pending and is not on the account until EnableTotp confirms it.
    // Confirming moves it across and clears the pending one.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->SetPendingTotp(alice, "00ff")));
    EXPECT_EQ(Must(db_->PendingTotp(alice)), "00ff");
    EXPECT_EQ(Must(db_->AccountNamed("alice"))->totpSecret, "") << "not on before it is confirmed";
    EXPECT_TRUE(Must(db_->EnableTotp(alice, {"r-1", "r-2"})));
    EXPECT_EQ(Must(db_->AccountNamed("alice"))->totpSecret, "00ff");
    EXPECT_EQ(Must(db_->PendingTotp(alice)), "");
    EXPECT_EQ(Must(db_->RecoveryCodesLeft(alice)), 2);

    // Each time step is taken once. Step 50 is taken, 50 again is refused, the older 49 is
    // refused, and 51 is taken.
    const struct {
        long long step;
        bool taken;
    } steps[] = {{50, true}, {50, false}, {49, false}, {51, true}};
    for (const auto &c : steps)
        EXPECT_EQ(Must(db_->TakeTotpStep(alice, c.step)), c.taken) << "step " << c.step;
    EXPECT_TRUE(Must(db_->TakeRecoveryCode(alice, "r-1")));
    EXPECT_FALSE(Must(db_->TakeRecoveryCode(alice, "r-1"))) << "a recovery code is used up";
    EXPECT_FALSE(Must(db_->TakeRecoveryCode(alice, "r-9")));
    EXPECT_EQ(Must(db_->RecoveryCodesLeft(alice)), 1);

    // Turning off by name clears the secret and every recovery code left. An unknown name returns
    // false.
    EXPECT_TRUE(Must(db_->DisableTotp("alice")));
    EXPECT_EQ(Must(db_->AccountNamed("alice"))->totpSecret, "");
    EXPECT_EQ(Must(db_->RecoveryCodesLeft(alice)), 0);
    EXPECT_FALSE(Must(db_->DisableTotp("nobody")));
}

TEST_P(Accounts, AWaitingSignInTakesBoundedAttemptsUntilItExpires)
{
    const long long alice = Add("alice");
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddPendingSignIn("p-1", alice, 100, 400)));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddPendingSignIn("p-2", alice, 100, 400)));
    // With 3 allowed, the three takes return attempt counts 1, 2 and 3. The fourth is refused.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const auto taken = Must(db_->TakePendingAttempt("p-1", 200, 3));
        ASSERT_TRUE(taken) << "attempt " << attempt;
        EXPECT_EQ(taken->attempts, attempt);
        EXPECT_EQ(taken->account.name, "alice");
    }
    EXPECT_FALSE(Must(db_->TakePendingAttempt("p-1", 200, 3))) << "past its attempts";
    // At time 400, equal to its expiry, p-2 is refused, so the expiry is exclusive.
    EXPECT_FALSE(Must(db_->TakePendingAttempt("p-2", 400, 3))) << "past its time";
    EXPECT_FALSE(Must(db_->TakePendingAttempt("p-9", 200, 3)));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->AddPendingSignIn("p-3", alice, 200, 500)));
    // A removed waiting sign-in cannot be taken.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(db_->RemovePendingSignIn("p-3")));
    EXPECT_FALSE(Must(db_->TakePendingAttempt("p-3", 300, 3)));
    EXPECT_TRUE(Must(db_->RemoveAccount("alice")));
}

// Runs every case once per backend, named Sqlite and Postgres.
INSTANTIATE_TEST_SUITE_P(Both, Accounts, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &Info) { return Info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

} // namespace

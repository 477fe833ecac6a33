// The store on its own, the same table of cases on the SQLite file and on a
// throw-away PostgreSQL cluster: same link same code, code collisions,
// aliases, removal, visits, reopening. Then what only one of them has.

#include "store/ImportLinks.h"
#include "store/LinkStore.h"
#include "FirstSchemaFile.h"
#include "PgCluster.h"
#include "TempDir.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

using namespace KurzoShare;
using namespace KurzoTest;

namespace {

using CodeSource = std::function<std::optional<std::string>()>;

// The location is either a SQLite file path or a PostgreSQL URI. An empty Codes leaves the store's
// own code source in place.
StoreOptions OptionsFor(const std::string &Location, CodeSource Codes = {})
{
    StoreOptions options;
    options.location = Location;
    options.codes = std::move(Codes);
    options.connectRetry = std::chrono::seconds(5);
    return options;
}

// A StoreError becomes a recorded test failure and a nullptr, so callers follow this with
// ASSERT_TRUE on the pointer.
std::unique_ptr<LinkStore> OpenAt(const std::string &Location, CodeSource Codes = {})
{
    auto opened = LinkStore::Open(OptionsFor(Location, std::move(Codes)));
    if (auto *error = std::get_if<StoreError>(&opened)) {
        ADD_FAILURE() << error->message;
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

std::unique_ptr<LinkStore> OpenStore(const std::filesystem::path &File, CodeSource Codes = {})
{
    return OpenAt(File.string(), std::move(Codes));
}

// Codes handed out in order, for tests that need collisions.
CodeSource Scripted(std::deque<std::string> Codes)
{
    // All copies of the returned lambda share one queue. The mutex guards it in case the source is
    // called from more than one thread, and an empty queue answers nullopt.
    auto queue = std::make_shared<std::deque<std::string>>(std::move(Codes));
    auto lock = std::make_shared<std::mutex>();
    return [queue, lock]() -> std::optional<std::string> {
        std::lock_guard guard(*lock);
        if (queue->empty())
            return std::nullopt;
        auto next = queue->front();
        queue->pop_front();
        return next;
    };
}

// On error this records a failure and answers nullopt, so an error reads like an unknown code
// apart from the failure it leaves.
std::optional<std::string> Found(LinkStore &Store, std::string_view Code)
{
    auto found = FindNow(Store, Code);
    if (auto *error = std::get_if<StoreError>(&found)) {
        ADD_FAILURE() << error->message;
        return std::nullopt;
    }
    return std::get<0>(found);
}

// One cluster for the test process, started by the first test that wants it.
KurzoTest::PgCluster &Cluster()
{
    // As a function-local static, the cluster is built on the first call and destroyed at process
    // exit. A run of only SQLite tests never starts it.
    static KurzoTest::PgCluster cluster;
    return cluster;
}

enum class Backend { Sqlite, Postgres };

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            // The "sub" folder is never created by the test, so opening at this path must make its
            // parent folder too.
            location_ = (dir_.path() / "sub" / "links.sqlite3").string();
            return;
        }
        // An empty error string means the cluster came up.
        ASSERT_EQ(Cluster().error(), "");
        // This static counter runs across all tests in the process, so each Postgres test gets its
        // own new database: links1, links2 and so on.
        static int databases = 0;
        const std::string name = "links" + std::to_string(++databases);
        ASSERT_TRUE(Cluster().createDatabase(name)) << Cluster().error();
        location_ = Cluster().uri(name);
    }
    std::unique_ptr<LinkStore> Open(CodeSource Codes = {}) { return OpenAt(location_, std::move(Codes)); }

    KurzoShareTest::TempDir dir_;
    std::string location_;
};

// The name generator makes test names such as Both/StoreTest.TakenCodeIsDrawnAgain/Sqlite.
INSTANTIATE_TEST_SUITE_P(Both, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &Info) { return Info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

// Shortening the same link twice gives one code and one creation time, with created set only the
// first time. After reopening, the code still resolves and a never-made code does not.
TEST_P(StoreTest, SameLinkKeepsItsCodeAndSurvivesReopening)
{
    std::string code;
    {
        auto store = Open();
        ASSERT_TRUE(store);
        const auto first = std::get<Shortened>(ShortenNow(*store, "https://example.com/a"));
        const auto again = std::get<Shortened>(ShortenNow(*store, "https://example.com/a"));
        EXPECT_TRUE(first.created);
        EXPECT_FALSE(again.created);
        EXPECT_EQ(first.code, again.code);
        EXPECT_GT(first.createdAt, 0);
        EXPECT_EQ(first.createdAt, again.createdAt);
        code = first.code;
    }
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(Found(*store, code), "https://example.com/a");
    EXPECT_EQ(Found(*store, "zzzzzzz"), std::nullopt);
    EXPECT_EQ(std::get<long long>(CountNow(*store)), 1);
    EXPECT_TRUE(Healthy(*store));
    // The Postgres description uses the database name, which is the part of the URI after the last
    // '/'. For example, a URI ending in "/links3" gives "links3".
    if (GetParam() == Backend::Sqlite)
        EXPECT_EQ(store->Describe(), "sqlite " + location_);
    else
        EXPECT_EQ(store->Describe(), "postgresql 127.0.0.1:" + std::to_string(Cluster().port()) + "/" +
                                         location_.substr(location_.rfind('/') + 1));
}

// The first link takes AAAAAAA. The second draws AAAAAAA twice, finds it taken both times, then
// takes BBBBBBB. The third finds the queue empty and must fail.
TEST_P(StoreTest, TakenCodeIsDrawnAgain)
{
    auto store = Open(Scripted({"AAAAAAA", "AAAAAAA", "AAAAAAA", "BBBBBBB"}));
    ASSERT_TRUE(store);
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/1")).code, "AAAAAAA");
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/2")).code, "BBBBBBB");
    EXPECT_TRUE(std::holds_alternative<StoreError>(ShortenNow(*store, "https://example.com/3")));
}

TEST_P(StoreTest, NoFreeCodeIsAnErrorAndStoresNothing)
{
    // Because this source always returns the same code, the second link can never get a free one.
    // The test only ends if the store stops drawing after some number of tries.
    auto store = Open([] { return std::optional<std::string>("AAAAAAA"); });
    ASSERT_TRUE(store);
    ASSERT_TRUE(std::holds_alternative<Shortened>(ShortenNow(*store, "https://example.com/1")));
    EXPECT_TRUE(std::holds_alternative<StoreError>(ShortenNow(*store, "https://example.com/2")));
    // A source that returns nullopt at once must also fail. The count of 1 afterwards shows that
    // neither failure stored a row.
    EXPECT_TRUE(std::holds_alternative<StoreError>(
        ShortenNow(*Open([] { return std::optional<std::string>(); }), "https://example.com/3")));
    EXPECT_EQ(std::get<long long>(CountNow(*store)), 1);
}

// Three paths must be refused, each with a non-empty message: a directory, 8192 bytes of 'x' that
// are not a database, and a valid store made read-only.
TEST(LinkStore, FilesItCannotWriteAreRefused)
{
    KurzoShareTest::TempDir dir;
    // A folder where the file should be.
    std::filesystem::create_directories(dir.path() / "folder.sqlite3");
    {
        std::ofstream garbage(dir.path() / "garbage.sqlite3", std::ios::binary);
        garbage << std::string(8192, 'x');
    }
    {
        // The read-only file is first made a working store with one link, so only the missing
        // write permission sets it apart.
        auto store = OpenStore(dir.path() / "readonly.sqlite3");
        ASSERT_TRUE(store);
        ASSERT_TRUE(std::holds_alternative<Shortened>(ShortenNow(*store, "https://example.com/1")));
    }
    std::filesystem::permissions(dir.path() / "readonly.sqlite3", std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::group_read);
    for (const char *name : {"folder.sqlite3", "garbage.sqlite3", "readonly.sqlite3"}) {
        auto opened = LinkStore::Open(OptionsFor((dir.path() / name).string()));
        // root may write a read-only file; then opening it is right.
        if (std::string(name) == "readonly.sqlite3" && ::geteuid() == 0)
            continue;
        ASSERT_TRUE(std::holds_alternative<StoreError>(opened)) << name;
        EXPECT_FALSE(std::get<StoreError>(opened).message.empty()) << name;
    }
}

TEST(LinkStore, NewFileAndItsLogAreTheOwnersAloneAndAnOldFileKeepsItsMode)
{
    KurzoShareTest::TempDir dir;
    // This gives the low nine permission bits, or ~0u if stat fails, which never equals an
    // expected mode.
    const auto mode = [](const std::filesystem::path &File) {
        struct stat st {};
        return ::stat(File.c_str(), &st) == 0 ? st.st_mode & 0777 : ~0u;
    };
    const auto old = dir.path() / "old.sqlite3";
    { std::ofstream(old, std::ios::binary); }
    ::chmod(old.c_str(), 0640);
    // With umask 022 a new file would normally get 0644, so 0600 shows the store sets the mode
    // itself. The umask is restored right after opening, before any ASSERT can leave the block.
    const mode_t before = ::umask(022);
    {
        auto fresh = OpenStore(dir.path() / "new.sqlite3");
        auto kept = OpenStore(old);
        ::umask(before);
        ASSERT_TRUE(fresh && kept);
        // A write is made first so the database and its -wal log exist when their modes are
        // checked.
        ASSERT_TRUE(std::holds_alternative<Shortened>(ShortenNow(*fresh, "https://example.com/private")));
        EXPECT_EQ(mode(dir.path() / "new.sqlite3"), 0600u);
        EXPECT_EQ(mode(dir.path() / "new.sqlite3-wal"), 0600u);
        // An existing file keeps its own 0640 rather than being narrowed to 0600.
        EXPECT_EQ(mode(old), 0640u);
    }
    ::umask(before);
}

// The scripted source holds only RRRRRRR, so the plain request must take it. Repeating the same
// alias for the same link gives created false.
TEST_P(StoreTest, AliasGetsExactlyThatCodeOrIsTaken)
{
    auto store = Open(Scripted({"RRRRRRR"}));
    ASSERT_TRUE(store);
    const auto first = ShortenNow(*store, "https://example.com/a");
    ASSERT_TRUE(std::holds_alternative<Shortened>(first)) << std::get<StoreError>(first).message;
    const auto plain = std::get<Shortened>(first);
    EXPECT_EQ(plain.code, "RRRRRRR");

    // The same long link may have an alias beside its random code.
    const auto alias = std::get<Shortened>(ShortenNow(*store, "https://example.com/a", "my-link"));
    EXPECT_EQ(alias.code, "my-link");
    EXPECT_TRUE(alias.created);
    const auto again = std::get<Shortened>(ShortenNow(*store, "https://example.com/a", "my-link"));
    EXPECT_FALSE(again.created);
    EXPECT_TRUE(std::holds_alternative<AliasTaken>(ShortenNow(*store, "https://example.com/b", "my-link")));
    // An alias that equals an existing random code also counts as taken.
    EXPECT_TRUE(std::holds_alternative<AliasTaken>(ShortenNow(*store, "https://example.com/b", "RRRRRRR")));
    // A plain request still answers the random code, not the alias.
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/a")).code, "RRRRRRR");
    EXPECT_EQ(Found(*store, "my-link"), "https://example.com/a");
    // The count is two rows: the random code and the alias, both for one long link.
    EXPECT_EQ(std::get<long long>(CountNow(*store)), 2);
}

TEST_P(StoreTest, RemovedCodeIsForgottenAndVisitsAddUp)
{
    auto store = Open();
    ASSERT_TRUE(store);
    const auto a = std::get<Shortened>(ShortenNow(*store, "https://example.com/a")).code;
    const auto b = std::get<Shortened>(ShortenNow(*store, "https://example.com/b")).code;
    ASSERT_EQ(Found(*store, a), "https://example.com/a"); // now in the cache

    // The unknown code is ignored without making the call fail. Code a totals 3 + 2 = 5 visits
    // over the two calls.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(AddVisitsNow(*store, {{a, 3}, {b, 1}, {"unknown", 5}})));
    ASSERT_TRUE(std::holds_alternative<std::monostate>(AddVisitsNow(*store, {{a, 2}})));
    const auto info = std::get<std::optional<LinkInfo>>(InfoNow(*store, a));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->code, a);
    EXPECT_EQ(info->longLink, "https://example.com/a");
    EXPECT_EQ(info->visits, 5);
    EXPECT_GT(info->createdAt, 0);

    // Only the call that actually removes the row answers true; the repeat answers false.
    EXPECT_EQ(std::get<bool>(RemoveNow(*store, a)), true);
    EXPECT_EQ(std::get<bool>(RemoveNow(*store, a)), false);
    // Code a was cached before it was removed, so removal must also drop the cached entry.
    EXPECT_EQ(Found(*store, a), std::nullopt);
    EXPECT_EQ(std::get<std::optional<LinkInfo>>(InfoNow(*store, a)), std::nullopt);
    EXPECT_EQ(Found(*store, b), "https://example.com/b");
    // The long link may be shortened again after its code was removed.
    EXPECT_TRUE(std::get<Shortened>(ShortenNow(*store, "https://example.com/a")).created);
}

TEST_P(StoreTest, UnknownCodeIsFoundAtOnceWhenItIsMade)
{
    auto store = Open(Scripted({"CCCCCCC"}));
    ASSERT_TRUE(store);
    // Making the code must replace this remembered miss, or the second look-up would still answer
    // nullopt.
    EXPECT_EQ(Found(*store, "CCCCCCC"), std::nullopt); // now remembered as unknown
    ASSERT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/c")).code, "CCCCCCC");
    EXPECT_EQ(Found(*store, "CCCCCCC"), "https://example.com/c");
}

// The file starts in the first schema. Both rounds must give the same results, so the first
// opening's upgrade keeps the old link and its time, starts visits at 0, and accepts a long alias.
// The second opening adds nothing, because the aliased link is already there.
TEST(LinkStore, FileOfTheFirstSchemaIsUpgradedAndKeepsItsLinks)
{
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "links.sqlite3";
    ASSERT_EQ(KurzoTest::WriteFirstSchemaFile(file, {{"OldCode", "https://example.com/old", 1400000000}}), "");
    for (int round = 0; round < 2; ++round) {
        auto store = OpenStore(file);
        ASSERT_TRUE(store);
        EXPECT_EQ(Found(*store, "OldCode"), "https://example.com/old");
        const auto old = std::get<Shortened>(ShortenNow(*store, "https://example.com/old"));
        EXPECT_EQ(old.code, "OldCode");
        EXPECT_EQ(old.createdAt, 1400000000);
        EXPECT_EQ(std::get<std::optional<LinkInfo>>(InfoNow(*store, "OldCode"))->visits, 0);
        EXPECT_TRUE(std::holds_alternative<Shortened>(ShortenNow(*store, "https://example.com/x", "long-alias-name")));
        EXPECT_EQ(std::get<long long>(CountNow(*store)), 2);
    }
}

} // namespace

namespace {

// Many new links at once, each given several times, from several threads:
// every copy of a link gets the same code, and every code finds its link.
void ShortenManyAtOnce(std::vector<LinkStore *> Stores, int Links, int Copies)
{
    std::mutex lock;
    std::map<std::string, std::set<std::string>> codesOf;
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    // Thread t sends requests i*8+t, which covers 0 to Links*Copies-1 exactly once across the
    // eight threads. Taking that modulo Links asks for each link exactly Copies times. For 2000
    // links and 3 copies that is 750 requests per thread. Links*Copies must divide by 8.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Threads are shared round-robin over the stores: with two stores, even t uses the
            // first and odd t the second.
            LinkStore &store = *Stores[static_cast<std::size_t>(t) % Stores.size()];
            // left and allDone belong to one thread and are captured by reference in its
            // callbacks. The thread waits on the future before returning, so both outlive every
            // callback. The counter is atomic because callbacks may run elsewhere, and the last
            // one to finish sets the promise.
            std::atomic<int> left{Links * Copies / 8};
            std::promise<void> allDone;
            for (int i = 0; i < Links * Copies / 8; ++i) {
                const std::string link = "https://many.example/" + std::to_string((i * 8 + t) % Links);
                store.Shorten(link, std::nullopt, [&, link](ShortenResult Result) {
                    if (const auto *made = std::get_if<Shortened>(&Result)) {
                        std::lock_guard guard(lock);
                        codesOf[link].insert(made->code);
                    } else {
                        ++errors;
                    }
                    if (--left == 0)
                        allDone.set_value();
                });
            }
            allDone.get_future().wait();
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(errors, 0);
    // Every link must have been answered, with exactly one code across all its copies and all
    // stores.
    ASSERT_EQ(codesOf.size(), static_cast<std::size_t>(Links));
    std::set<std::string> allCodes;
    for (const auto &[link, codes] : codesOf) {
        ASSERT_EQ(codes.size(), 1u) << link;
        allCodes.insert(*codes.begin());
        for (LinkStore *store : Stores)
            EXPECT_EQ(Found(*store, *codes.begin()), link);
    }
    // No two links share a code, and every store holds exactly Links rows.
    EXPECT_EQ(allCodes.size(), static_cast<std::size_t>(Links));
    for (LinkStore *store : Stores)
        EXPECT_EQ(std::get<long long>(CountNow(*store)), Links);
}

TEST_P(StoreTest, ConcurrentNewLinksGetOneCodeEach)
{
    auto store = Open();
    ASSERT_TRUE(store);
    // 2000 links, each asked for 3 times, all through one store.
    ShortenManyAtOnce({store.get()}, 2000, 3);
}

// Two stores on one database stand for two instances of the service.
TEST_P(StoreTest, TwoInstancesAgreeOnEveryCode)
{
    auto one = Open();
    auto two = Open();
    ASSERT_TRUE(one && two);
    // 1000 links, each asked for 4 times, split across two stores on one database.
    ShortenManyAtOnce({one.get(), two.get()}, 1000, 4);
}

TEST(LinkStore, ReadsGoOnWhileAnotherConnectionHoldsTheWriteLock)
{
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "links.sqlite3";
    std::vector<std::pair<std::string, std::string>> links;
    {
        auto store = OpenStore(file);
        ASSERT_TRUE(store);
        for (int i = 0; i < 50; ++i) {
            const std::string link = "https://locked.example/" + std::to_string(i);
            links.emplace_back(std::get<Shortened>(ShortenNow(*store, link)).code, link);
        }
    }
    // A fresh store: nothing cached, every look-up goes to the file.
    auto store = OpenStore(file);
    ASSERT_TRUE(store);
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other(raw, &sqlite3_close);
    // BEGIN IMMEDIATE takes the file's write lock, and the uncommitted insert keeps it held until
    // the COMMIT below.
    ASSERT_EQ(sqlite3_exec(other.get(), "BEGIN IMMEDIATE; INSERT INTO links (code, long_url, created_at)"
                                        " VALUES ('Pending', 'https://locked.example/pending', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The look-ups must not wait for that lock: a store whose readers took it
    // (as its first connections did) would answer errors after its busy time-out.
    for (const auto &[code, link] : links)
        EXPECT_EQ(Found(*store, code), link);
    EXPECT_EQ(std::get<long long>(CountNow(*store)), 50); // the other's row is not committed
    EXPECT_TRUE(Healthy(*store));
    ASSERT_EQ(sqlite3_exec(other.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // Pending was never looked up before the commit, so no cached miss hides it.
    EXPECT_EQ(Found(*store, "Pending"), "https://locked.example/pending");
}

TEST(LinkStore, FailingWriterAnswersErrorsAndIsUnhealthy)
{
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "links.sqlite3";
    auto store = OpenStore(file);
    ASSERT_TRUE(store);
    const auto kept = std::get<Shortened>(ShortenNow(*store, "https://example.com/kept")).code;
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other(raw, &sqlite3_close);
    // Something outside the service breaks the file's schema under it.
    ASSERT_EQ(sqlite3_exec(other.get(), "ALTER TABLE links RENAME TO gone", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto result = ShortenNow(*store, "https://example.com/new");
    ASSERT_TRUE(std::holds_alternative<StoreError>(result));
    EXPECT_FALSE(Healthy(*store));
    // The cache still answers what it had.
    EXPECT_EQ(Found(*store, kept), "https://example.com/kept");
    // Renaming it back must make the same store write and report healthy again, without being
    // reopened.
    ASSERT_EQ(sqlite3_exec(other.get(), "ALTER TABLE gone RENAME TO links", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(std::holds_alternative<Shortened>(ShortenNow(*store, "https://example.com/new")));
    EXPECT_TRUE(Healthy(*store));
}

} // namespace

namespace {

TEST_P(StoreTest, ImportKeepsCodesAndAddsNothingTwice)
{
    const auto source = dir_.path() / "old.sqlite3";
    // The source holds four links in the first schema.
    ASSERT_EQ(KurzoTest::WriteFirstSchemaFile(source, {{"Import1", "https://import.example/1", 1400000001},
                                                       {"Import2", "https://import.example/2", 1400000002},
                                                       {"Shared3", "https://import.example/3", 1400000003},
                                                       {"Taken44", "https://import.example/4", 1400000004}}),
              "");
    // The store first takes Mine333 for link 3 and Taken44 for a different link. Round 0 adds
    // Import1, Import2 and Shared3 and counts Taken44 as a clash. Round 1 finds those three
    // present and the same clash again.
    auto store = Open(Scripted({"Mine333", "Taken44"}));
    ASSERT_TRUE(store);
    // Here already: link 3 under another code, and code Taken44 for another link.
    ASSERT_EQ(std::get<Shortened>(ShortenNow(*store, "https://import.example/3")).code, "Mine333");
    ASSERT_EQ(std::get<Shortened>(ShortenNow(*store, "https://elsewhere.example/")).code, "Taken44");

    for (int round = 0; round < 2; ++round) {
        auto imported = ImportLinks(source.string(), *store);
        ASSERT_TRUE(std::holds_alternative<ImportCounts>(imported)) << std::get<StoreError>(imported).message;
        const auto counts = std::get<ImportCounts>(imported);
        EXPECT_EQ(counts.added, round == 0 ? 3 : 0);
        EXPECT_EQ(counts.present, round == 0 ? 0 : 3);
        EXPECT_EQ(counts.clashes, 1);
    }
    EXPECT_EQ(Found(*store, "Import1"), "https://import.example/1");
    EXPECT_EQ(Found(*store, "Import2"), "https://import.example/2");
    EXPECT_EQ(std::get<std::optional<LinkInfo>>(InfoNow(*store, "Import2"))->createdAt, 1400000002);
    // Both codes of link 3 lead to it; a new request for it still gets this store's own code.
    EXPECT_EQ(Found(*store, "Shared3"), "https://import.example/3");
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, "https://import.example/3")).code, "Mine333");
    EXPECT_EQ(Found(*store, "Taken44"), "https://elsewhere.example/");
    // The five rows are Mine333, Taken44, Import1, Import2 and Shared3.
    EXPECT_EQ(std::get<long long>(CountNow(*store)), 5);

    // A source file that does not exist is an error, not an empty import.
    EXPECT_TRUE(std::holds_alternative<StoreError>(ImportLinks((dir_.path() / "missing.sqlite3").string(), *store)));
}

} // namespace

// Files and databases of the release before managed links: brought up to the
// new schema once, at start, in one transaction, keeping every link, its
// visits and its aliases; a failed upgrade leaves the file as it was.

#include "store/AccountStore.h"
#include "store/LinkStore.h"
#include "BothBackends.h"
#include "PgCluster.h"
#include "SchemaOneFile.h"
#include "TempDir.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <deque>
#include <future>
#include <mutex>

using namespace KurzoShare;
using namespace KurzoTest;

namespace {

const std::vector<KurzoTest::SchemaOneLink> TodaysLinks = {
    {"Today01", "https://example.com/today", 1'650'000'000, 5, false},
    {"my-alias", "https://example.com/today", 1'650'000'100, 2, true},
    {"CaseOne", "https://example.com/upper", 1'650'000'200, 0, false},
    {"caseone", "https://example.com/lower", 1'650'000'300, 0, false},
};

StoreResult<std::unique_ptr<LinkStore>> OpenWith(const std::string &Location, std::deque<std::string> Codes)
{
    StoreOptions options;
    options.location = Location;
    auto queue = std::make_shared<std::deque<std::string>>(std::move(Codes));
    options.codes = [queue]() -> std::optional<std::string> {
        if (queue->empty())
            return std::nullopt;
        auto next = queue->front();
        queue->pop_front();
        return next;
    };
    options.connectRetry = std::chrono::seconds(5);
    return LinkStore::Open(std::move(options));
}

// What an upgraded store must show of TodaysLinks, and that the new parts work on it.
void ExpectUpgraded(const std::string &Location, int Round)
{
    const std::string fresh = "Fresh0" + std::to_string(Round);
    auto opened = OpenWith(Location, {"CASEONE", "today01", fresh});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened)) << std::get<StoreError>(opened).message;
    auto &store = *std::get<std::unique_ptr<LinkStore>>(opened);
    for (const auto &link : TodaysLinks) {
        EXPECT_EQ(std::get<std::optional<std::string>>(FindNow(store, link.code)), link.longUrl) << link.code;
        const auto info = std::get<std::optional<LinkInfo>>(InfoNow(store, link.code));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->visits, link.visits);
        EXPECT_EQ(info->createdAt, link.createdAt);
    }
    // The own code is still the long link's; the alias stays an alias.
    EXPECT_EQ(std::get<Shortened>(ShortenNow(store, "https://example.com/today")).code, "Today01");
    std::promise<StoreResult<std::optional<LinkRecord>>> got;
    store.Get(LinkName::OfKey("my-alias"), [&](auto Result) { got.set_value(std::move(Result)); });
    const auto record = std::get<std::optional<LinkRecord>>(got.get_future().get());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->alias);
    EXPECT_EQ(record->rules, LinkRules{});
    EXPECT_TRUE(record->tags.empty());
    // Old codes are claimed in every case: the two drawn first are drawn again.
    EXPECT_EQ(std::get<Shortened>(ShortenNow(store, "https://example.com/new" + std::to_string(Round))).code, fresh);
}

long long SqliteVersion(const std::filesystem::path &File)
{
    sqlite3 *raw = nullptr;
    if (sqlite3_open(File.c_str(), &raw) != SQLITE_OK)
        return -1;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db.get(), "PRAGMA user_version", -1, &stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(stmt, &sqlite3_finalize);
    return sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
}

TEST(SchemaUpgrade, TodaysSqliteFileIsUpgradedOnceAndKeepsEverything)
{
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "links.sqlite3";
    ASSERT_EQ(KurzoTest::WriteSchemaOneFile(file, TodaysLinks), "");
    ASSERT_EQ(SqliteVersion(file), 1);
    for (int round = 0; round < 2; ++round) {
        ExpectUpgraded(file.string(), round);
        EXPECT_EQ(SqliteVersion(file), 12);
    }
}

TEST(SchemaUpgrade, FailedSqliteUpgradeLeavesTheFileAsItWas)
{
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "links.sqlite3";
    ASSERT_EQ(KurzoTest::WriteSchemaOneFile(file, TodaysLinks), "");
    {
        // A column the upgrade means to add is there already: its ALTER fails half-way.
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        ASSERT_EQ(sqlite3_exec(db.get(), "ALTER TABLE links ADD COLUMN owner INTEGER", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    auto opened = OpenWith(file.string(), {});
    ASSERT_TRUE(std::holds_alternative<StoreError>(opened));
    EXPECT_EQ(SqliteVersion(file), 1);
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    int columns = 0;
    sqlite3_exec(db.get(), "SELECT count(*) FROM pragma_table_info('links')",
                 [](void *Out, int, char **Values, char **) {
                     *static_cast<int *>(Out) = std::atoi(Values[0]);
                     return 0;
                 },
                 &columns, nullptr);
    EXPECT_EQ(columns, 6); // the five of schema 1 and the one added here, none of the upgrade's
}

TEST(SchemaUpgrade, TodaysPostgresDatabaseIsUpgradedOnceAndKeepsEverything)
{
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("today")) << cluster.error();
    ASSERT_TRUE(cluster.psql("today", KurzoTest::SchemaOnePostgresSql(TodaysLinks)));
    // Two instances starting at once: one upgrades, the other waits and finds it done.
    auto other = std::async(std::launch::async, [&] { return OpenWith(cluster.uri("today"), {}); });
    for (int round = 0; round < 2; ++round) {
        ExpectUpgraded(cluster.uri("today"), round);
        std::string version;
        ASSERT_TRUE(cluster.psql("today", "SELECT version FROM kurzo_schema", &version));
        EXPECT_EQ(version.substr(0, version.find_first_not_of("0123456789")), "12");
    }
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(other.get()));
}

// A store of schema 5 (visits as one row per link, day and whole facts;
// SQLite's account ids reusable) brought to schema 6: every count kept, each
// day's referrers past the kept ones summed into "other", and on SQLite no
// account given an id that was given before, also one only links still name.
class SchemaSix : public KurzoStoreTest::BothBackends {};
INSTANTIATE_TEST_SUITE_P(Both, SchemaSix, ::testing::Values(KurzoStoreTest::Backend::Sqlite,
                                                            KurzoStoreTest::Backend::Postgres),
                         KurzoStoreTest::BackendName);

TEST_P(SchemaSix, FiveIsUpgradedKeepingEveryCount)
{
    {
        auto store = Open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(std::holds_alternative<Shortened>(ShortenNow(*store, "https://example.com/a", std::string("alpha"))));
        auto accounts = OpenAccountDb(location_);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AccountDb>>(accounts));
    }
    // Back to what schema 5 made: 30 referrers of alpha on day 100 (r1 with 1 visit ... r30 with 30), one day more.
    std::string rows;
    long long day100 = 0;
    for (int i = 1; i <= 30; ++i) {
        rows += "('alpha', 100, 'r" + std::to_string(i) + ".example', 'Chrome', 'Android', 'phone', 'DE', " +
                std::to_string(i) + "),";
        day100 += i;
    }
    rows += "('alpha', 101, '', 'Firefox', 'Linux', 'desktop', '', 4)";
    const std::string visitDays =
        "DROP TABLE visit_totals; DROP TABLE visit_facts; ALTER TABLE links DROP COLUMN public_stats;"
        "CREATE TABLE visit_days (code TEXT NOT NULL, day INTEGER NOT NULL, referrer TEXT NOT NULL,"
        " browser TEXT NOT NULL, system TEXT NOT NULL, device TEXT NOT NULL, country TEXT NOT NULL,"
        " visits INTEGER NOT NULL, PRIMARY KEY (code, day, referrer, browser, system, device, country));"
        "INSERT INTO visit_days VALUES " + rows + ";"
        "INSERT INTO links (code, long_url, created_at, visits, owner) VALUES ('owned', 'https://example.com/o', 1, 0, 9);";
    if (Pg())
        Raw(visitDays + "UPDATE kurzo_schema SET version = 5;");
    else
        Raw(visitDays +
            "DROP TABLE accounts; CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
            " password_hash TEXT NOT NULL, admin INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL) STRICT;"
            "INSERT INTO accounts VALUES (3, 'kept', 'hash', 1, 1000);"
            "INSERT INTO api_keys (account, name, key_hash, created_at) VALUES (3, 'k', 'digest-of-k', 1000);"
            "PRAGMA user_version = 5;");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto store = Open();
        ASSERT_TRUE(store);
        auto read = VisitsOfNow(*store, "alpha", 90, 110);
        ASSERT_TRUE(std::holds_alternative<VisitSummary>(read)) << std::get<StoreError>(read).message;
        const auto &summary = std::get<VisitSummary>(read);
        EXPECT_EQ(summary.total, day100 + 4);
        EXPECT_EQ(summary.days, (std::vector<std::pair<long long, long long>>{{100, day100}, {101, 4}}));
        ASSERT_EQ(summary.referrers.size(), VisitTopSize + 1);
        EXPECT_EQ(summary.referrers.front(), (std::pair<std::string, long long>{"r30.example", 30}));
        EXPECT_EQ(summary.referrers.back(), (std::pair<std::string, long long>{std::string(VisitOtherValue), 210}))
            << "1 to 20: the ten past the kept ones folded at the upgrade, ten past the top";
        EXPECT_EQ(summary.browsers, (VisitSummary::Top{{"Chrome", day100}, {"Firefox", 4}}));
        EXPECT_EQ(summary.countries, (VisitSummary::Top{{"DE", day100}}));
        std::string stored;
        Raw("SELECT count(*) FROM visit_facts WHERE code = 'alpha' AND day = 100 AND kind = 'referrer'", &stored);
        EXPECT_EQ(std::stoll(stored.substr(stored.find_first_of("0123456789"))),
                  static_cast<long long>(VisitValuesKept) + 1);
        std::string version;
        Raw(Pg() ? "SELECT version FROM kurzo_schema" : "PRAGMA user_version", &version);
        EXPECT_EQ(version.substr(version.find_first_of("0123456789"), 2), "12");
    }
    if (Pg())
        return;
    auto opened = OpenAccountDb(location_);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AccountDb>>(opened)) << std::get<StoreError>(opened).message;
    auto &accounts = *std::get<std::unique_ptr<AccountDb>>(opened);
    const auto kept = std::get<std::optional<Account>>(accounts.AccountNamed("kept"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, 3) << "ids are kept";
    EXPECT_TRUE(kept->admin);
    const auto keyOwner = std::get<std::optional<Account>>(accounts.AccountOfKey("digest-of-k"));
    ASSERT_TRUE(keyOwner);
    EXPECT_EQ(keyOwner->name, "kept") << "its key still finds it";
    const auto added = accounts.AddAccount(Account{0, "new", "hash", false, 2000});
    ASSERT_TRUE(std::holds_alternative<long long>(added));
    EXPECT_GT(std::get<long long>(added), 9) << "not the id a removed account's links still name";
}

} // namespace

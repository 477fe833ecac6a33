// Files and databases of the release before managed links: brought up to the
// new schema once, at start, in one transaction, keeping every link, its
// visits and its aliases; a failed upgrade leaves the file as it was.

#include "store/LinkStore.h"
#include "PgCluster.h"
#include "SchemaOneFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <deque>
#include <future>
#include <mutex>

using namespace KurzoShare;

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
        EXPECT_EQ(std::get<std::optional<std::string>>(store.Find(link.code)), link.longUrl) << link.code;
        const auto info = std::get<std::optional<LinkInfo>>(store.Info(link.code));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->visits, link.visits);
        EXPECT_EQ(info->createdAt, link.createdAt);
    }
    // The own code is still the long link's; the alias stays an alias.
    EXPECT_EQ(std::get<Shortened>(store.ShortenNow("https://example.com/today")).code, "Today01");
    std::promise<StoreResult<std::optional<LinkRecord>>> got;
    store.Get("my-alias", [&](auto Result) { got.set_value(std::move(Result)); });
    const auto record = std::get<std::optional<LinkRecord>>(got.get_future().get());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->alias);
    EXPECT_EQ(record->rules, LinkRules{});
    EXPECT_TRUE(record->tags.empty());
    // Old codes are claimed in every case: the two drawn first are drawn again.
    EXPECT_EQ(std::get<Shortened>(store.ShortenNow("https://example.com/new" + std::to_string(Round))).code, fresh);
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
        EXPECT_EQ(SqliteVersion(file), 7);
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
        EXPECT_EQ(version.substr(0, version.find_first_not_of("0123456789")), "7");
    }
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(other.get()));
}

} // namespace

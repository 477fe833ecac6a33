// The visits' facts on both databases: written with their totals in one
// batch, summed per day and facts, read back per day and as top lists, and
// gone with their link.

#include "store/LinkStore.h"
#include "PgCluster.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <future>

using namespace KurzoShare;

namespace {

KurzoTest::PgCluster &Cluster()
{
    static KurzoTest::PgCluster cluster;
    return cluster;
}

enum class Backend { Sqlite, Postgres };

class VisitStore : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        std::string location = (dir_.path() / "links.sqlite3").string();
        if (GetParam() == Backend::Postgres) {
            ASSERT_EQ(Cluster().error(), "");
            static int databases = 0;
            const std::string name = "visits" + std::to_string(++databases);
            ASSERT_TRUE(Cluster().createDatabase(name)) << Cluster().error();
            location = Cluster().uri(name);
        }
        StoreOptions options;
        options.location = location;
        options.connectRetry = std::chrono::seconds(5);
        auto opened = LinkStore::Open(std::move(options));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened)) << std::get<StoreError>(opened).message;
        store_ = std::move(std::get<std::unique_ptr<LinkStore>>(opened));
        for (const char *code : {"alpha", "beta"})
            ASSERT_TRUE(std::holds_alternative<Shortened>(
                store_->ShortenNow(std::string("https://example.com/") + code, std::string(code))));
    }

    VisitSummary Summary(std::string_view Code, long long From, long long To)
    {
        auto read = store_->VisitsOf(Code, From, To);
        if (auto *error = std::get_if<StoreError>(&read)) {
            ADD_FAILURE() << error->message;
            return {};
        }
        return std::get<VisitSummary>(read);
    }

    void Record(const std::vector<std::pair<std::string, long long>> &Counts, const std::vector<VisitRow> &Rows)
    {
        auto written = store_->RecordVisits(Counts, Rows);
        ASSERT_TRUE(std::holds_alternative<std::monostate>(written)) << std::get<StoreError>(written).message;
    }

    long long Total(std::string_view Code)
    {
        auto info = store_->Info(Code);
        if (!std::holds_alternative<std::optional<LinkInfo>>(info) || !std::get<std::optional<LinkInfo>>(info))
            return -1;
        return std::get<std::optional<LinkInfo>>(info)->visits;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<LinkStore> store_;
};

INSTANTIATE_TEST_SUITE_P(Both, VisitStore, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &Info) { return Info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

const VisitFacts ChromeFromSearch{100, "search.example", "Chrome", "Android", "phone", "DE"};
const VisitFacts FirefoxDirect{100, "", "Firefox", "Linux", "desktop", ""};
const VisitFacts NextDay{101, "news.example", "Chrome", "Windows", "desktop", "FR"};

TEST_P(VisitStore, BatchesAddUpPerDayAndFacts)
{
    Record({{"alpha", 6}, {"beta", 1}},
           {{"alpha", ChromeFromSearch, 3}, {"alpha", FirefoxDirect, 1}, {"alpha", NextDay, 2}, {"beta", NextDay, 1}});
    // The same facts again are summed into their row, not stored beside it.
    Record({{"alpha", 2}}, {{"alpha", ChromeFromSearch, 2}});
    EXPECT_EQ(Total("alpha"), 8);
    EXPECT_EQ(Total("beta"), 1);

    const VisitSummary all = Summary("alpha", 90, 110);
    EXPECT_EQ(all.total, 8);
    EXPECT_EQ(all.days, (std::vector<std::pair<long long, long long>>{{100, 6}, {101, 2}}));
    using Top = VisitSummary::Top;
    EXPECT_EQ(all.browsers, (Top{{"Chrome", 7}, {"Firefox", 1}}));
    EXPECT_EQ(all.systems, (Top{{"Android", 5}, {"Windows", 2}, {"Linux", 1}}));
    EXPECT_EQ(all.devices, (Top{{"phone", 5}, {"desktop", 3}}));
    EXPECT_EQ(all.referrers, (Top{{"search.example", 5}, {"news.example", 2}})) << "no referrer: not listed";
    EXPECT_EQ(all.countries, (Top{{"DE", 5}, {"FR", 2}})) << "no country: not listed";

    // The range holds both its ends and nothing else.
    const VisitSummary second = Summary("alpha", 101, 101);
    EXPECT_EQ(second.total, 2);
    EXPECT_EQ(second.browsers, (Top{{"Chrome", 2}}));
    EXPECT_EQ(Summary("alpha", 102, 200).total, 0);
    EXPECT_EQ(Summary("beta", 90, 110).total, 1);
}

TEST_P(VisitStore, TopListsAreBoundedAndMostFirst)
{
    std::vector<VisitRow> rows;
    long long total = 0;
    for (int i = 0; i < 15; ++i) {
        VisitFacts facts = FirefoxDirect;
        facts.referrer = "site" + std::to_string(i) + ".example";
        rows.push_back({"alpha", facts, i + 1});
        total += i + 1;
    }
    Record({{"alpha", total}}, rows);
    const VisitSummary summary = Summary("alpha", 100, 100);
    ASSERT_EQ(summary.referrers.size(), VisitTopSize);
    EXPECT_EQ(summary.referrers.front(), (std::pair<std::string, long long>{"site14.example", 15}));
    for (std::size_t i = 1; i < summary.referrers.size(); ++i)
        EXPECT_GT(summary.referrers[i - 1].second, summary.referrers[i].second);
    EXPECT_EQ(summary.total, total) << "the total is of every visit, not only the listed ones";
}

TEST_P(VisitStore, RemovedLinkTakesItsFactsAlong)
{
    Record({{"alpha", 3}}, {{"alpha", ChromeFromSearch, 3}});
    auto removed = store_->Remove("alpha");
    ASSERT_TRUE(std::holds_alternative<bool>(removed));
    EXPECT_TRUE(std::get<bool>(removed));
    // The code stays retired, so nothing could show its old facts; they are gone all the same.
    EXPECT_TRUE(std::holds_alternative<AliasTaken>(store_->ShortenNow("https://example.com/other", std::string("alpha"))));
    EXPECT_EQ(Summary("alpha", 0, 1000).total, 0) << "the removed link's facts went with it";
}

TEST_P(VisitStore, DaysOfManyCodesComeInOneAnswer)
{
    ASSERT_TRUE(std::holds_alternative<Shortened>(store_->ShortenNow("https://example.com/quiet", std::string("quiet"))));
    Record({{"alpha", 6}, {"beta", 2}},
           {{"alpha", ChromeFromSearch, 3}, {"alpha", FirefoxDirect, 1}, {"alpha", NextDay, 2}, {"beta", NextDay, 2}});
    const auto read = [&](std::vector<std::string> Codes, long long From, long long To) {
        std::promise<StoreResult<VisitDaysByCode>> answer;
        store_->VisitDaysOf(std::move(Codes), From, To, [&](StoreResult<VisitDaysByCode> R) { answer.set_value(std::move(R)); });
        auto result = answer.get_future().get();
        if (auto *error = std::get_if<StoreError>(&result)) {
            ADD_FAILURE() << error->message;
            return VisitDaysByCode{};
        }
        return std::get<VisitDaysByCode>(result);
    };
    using Days = std::vector<std::pair<long long, long long>>;
    const struct {
        const char *name;
        std::vector<std::string> codes;
        long long from, to;
        VisitDaysByCode expected;
    } cases[] = {
        {"facts of a day summed", {"alpha", "beta", "quiet"}, 90, 110,
         {{"alpha", Days{{100, 4}, {101, 2}}}, {"beta", Days{{101, 2}}}}},
        {"only the codes asked", {"beta"}, 90, 110, {{"beta", Days{{101, 2}}}}},
        {"both ends in the range", {"alpha", "beta"}, 101, 101, {{"alpha", Days{{101, 2}}}, {"beta", Days{{101, 2}}}}},
        {"a code of odd text is only a value", {"alpha') OR 1=1 --", "\"beta\""}, 0, 1000, {}},
        {"none", {}, 0, 1000, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.codes, c.from, c.to), c.expected) << c.name;

    // The summary on the read threads is the one the blocking call gives.
    std::promise<StoreResult<VisitSummary>> later;
    store_->VisitSummaryOf("alpha", 90, 110, [&](StoreResult<VisitSummary> R) { later.set_value(std::move(R)); });
    auto summary = later.get_future().get();
    ASSERT_TRUE(std::holds_alternative<VisitSummary>(summary)) << std::get<StoreError>(summary).message;
    EXPECT_EQ(std::get<VisitSummary>(summary).days, Summary("alpha", 90, 110).days);
    EXPECT_EQ(std::get<VisitSummary>(summary).referrers, Summary("alpha", 90, 110).referrers);
}

TEST_P(VisitStore, OddTextInFactsIsKeptAsIs)
{
    VisitFacts odd = FirefoxDirect;
    odd.referrer = "quote\"back\\slash,comma{brace}'";
    Record({{"alpha", 1}}, {{"alpha", odd, 1}});
    EXPECT_EQ(Summary("alpha", 100, 100).referrers, (VisitSummary::Top{{odd.referrer, 1}}));
}

} // namespace

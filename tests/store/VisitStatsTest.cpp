// The visits' facts on both databases: written with their totals in one
// batch, summed per day and facts, read back per day and as top lists, and
// gone with their link.

#include "BothBackends.h"
#include "StoreWaits.h"

#include <future>
#include <thread>

using namespace KurzoShare;
using namespace KurzoTest;
using KurzoStoreTest::Backend;

namespace {

class VisitStore : public KurzoStoreTest::BothBackends {
protected:
    void SetUp() override
    {
        BothBackends::SetUp();
        store_ = Open();
        ASSERT_TRUE(store_);
        for (const char *code : {"alpha", "beta"})
            ASSERT_TRUE(std::holds_alternative<Shortened>(
                ShortenNow(*store_, std::string("https://example.com/") + code, std::string(code))));
    }

    VisitSummary Summary(std::string_view Code, long long From, long long To)
    {
        auto read = VisitsOfNow(*store_, Code, From, To);
        if (auto *error = std::get_if<StoreError>(&read)) {
            ADD_FAILURE() << error->message;
            return {};
        }
        return std::get<VisitSummary>(read);
    }

    void Record(const std::vector<std::pair<std::string, long long>> &Counts, const std::vector<VisitRow> &Rows)
    {
        auto written = RecordVisitsNow(*store_, Counts, Rows);
        ASSERT_TRUE(std::holds_alternative<std::monostate>(written)) << std::get<StoreError>(written).message;
    }

    long long Total(std::string_view Code)
    {
        auto info = InfoNow(*store_, Code);
        if (!std::holds_alternative<std::optional<LinkInfo>>(info) || !std::get<std::optional<LinkInfo>>(info))
            return -1;
        return std::get<std::optional<LinkInfo>>(info)->visits;
    }

    // Rows of the store's own table of each fact's values, for one link.
    long long StoredValues(std::string_view Code, std::string_view Fact)
    {
        std::string out;
        Raw("SELECT count(*) FROM visit_facts WHERE code = '" + std::string(Code) + "' AND kind = '" +
                std::string(Fact) + "'",
            &out);
        return out.empty() ? -1 : std::stoll(out.substr(out.find_first_of("0123456789")));
    }

    std::unique_ptr<LinkStore> store_;
};

INSTANTIATE_TEST_SUITE_P(Both, VisitStore, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         KurzoStoreTest::BackendName);

const VisitFacts ChromeFromSearch{100, "search.example", "Chrome", "Android", "phone", "DE", ""};
const VisitFacts FirefoxDirect{100, "", "Firefox", "Linux", "desktop", "", ""};
const VisitFacts NextDay{101, "news.example", "Chrome", "Windows", "desktop", "FR", ""};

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
    ASSERT_EQ(summary.referrers.size(), VisitTopSize + 1);
    EXPECT_EQ(summary.referrers.front(), (std::pair<std::string, long long>{"site14.example", 15}));
    for (std::size_t i = 1; i < VisitTopSize; ++i)
        EXPECT_GT(summary.referrers[i - 1].second, summary.referrers[i].second);
    // The five with the fewest (1 to 5 visits) are the rest, listed last as one.
    EXPECT_EQ(summary.referrers.back(), (std::pair<std::string, long long>{std::string(VisitOtherValue), 15}));
    EXPECT_EQ(summary.total, total) << "the total is of every visit, not only the listed ones";
}

TEST_P(VisitStore, RemovedLinkTakesItsFactsAlong)
{
    Record({{"alpha", 3}}, {{"alpha", ChromeFromSearch, 3}});
    auto removed = RemoveNow(*store_, "alpha");
    ASSERT_TRUE(std::holds_alternative<bool>(removed));
    EXPECT_TRUE(std::get<bool>(removed));
    // The code stays retired, so nothing could show its old facts; they are gone all the same.
    EXPECT_TRUE(std::holds_alternative<AliasTaken>(ShortenNow(*store_, "https://example.com/other", std::string("alpha"))));
    EXPECT_EQ(Summary("alpha", 0, 1000).total, 0) << "the removed link's facts went with it";
}

TEST_P(VisitStore, DaysOfManyCodesComeInOneAnswer)
{
    ASSERT_TRUE(std::holds_alternative<Shortened>(ShortenNow(*store_, "https://example.com/quiet", std::string("quiet"))));
    Record({{"alpha", 6}, {"beta", 2}},
           {{"alpha", ChromeFromSearch, 3}, {"alpha", FirefoxDirect, 1}, {"alpha", NextDay, 2}, {"beta", NextDay, 2}});
    const auto read = [&](std::vector<std::string> Codes, long long From, long long To) {
        std::promise<StoreResult<VisitDaysByCode>> answer;
        std::vector<LinkName> names;
        for (const auto &code : Codes)
            names.push_back(LinkName::OfKey(code));
        store_->VisitDaysOf(std::move(names), From, To, [&](StoreResult<VisitDaysByCode> R) { answer.set_value(std::move(R)); });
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
    store_->VisitSummaryOf(LinkName::OfKey("alpha"), 90, 110, [&](StoreResult<VisitSummary> R) { later.set_value(std::move(R)); });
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

// A client sending a made-up Referer host with every visit, in many batches:
// each link and day keeps a bounded number of referrers whatever arrives,
// the rest summed under "other", the day's total and every fact's sum exact,
// and a referrer seen often keeps its own row.
TEST_P(VisitStore, AFloodOfMadeUpReferrersIsBoundedPerLinkAndDay)
{
    constexpr int Batches = 6, PerBatch = 1000;
    long long total = 0;
    for (int batch = 0; batch < Batches; ++batch) {
        std::vector<VisitRow> rows;
        for (int i = 0; i < PerBatch; ++i) {
            VisitFacts facts = ChromeFromSearch;
            facts.referrer = "x" + std::to_string(batch) + "-" + std::to_string(i) + ".example";
            rows.push_back({"alpha", facts, 1});
        }
        rows.push_back({"alpha", ChromeFromSearch, 50}); // search.example, the one real referrer
        rows.push_back({"alpha", FirefoxDirect, 5});     // no referrer, no country
        total += PerBatch + 55;
        Record({{"alpha", PerBatch + 55}}, rows);
        EXPECT_LE(StoredValues("alpha", "referrer"), static_cast<long long>(VisitValuesKept) + 2)
            << "kept values, the unknown one and other, after batch " << batch;
    }
    EXPECT_EQ(Total("alpha"), total);
    const VisitSummary summary = Summary("alpha", 100, 100);
    EXPECT_EQ(summary.total, total);
    EXPECT_EQ(summary.days, (std::vector<std::pair<long long, long long>>{{100, total}}));
    ASSERT_FALSE(summary.referrers.empty());
    EXPECT_EQ(summary.referrers.front(), (std::pair<std::string, long long>{"search.example", 50 * Batches}));
    EXPECT_EQ(summary.referrers.back().first, VisitOtherValue);
    EXPECT_LE(summary.referrers.size(), VisitTopSize + 1);
    const auto sum = [](const VisitSummary::Top &Top) {
        long long visits = 0;
        for (const auto &[value, count] : Top)
            visits += count;
        return visits;
    };
    EXPECT_EQ(sum(summary.referrers), total - 5 * Batches) << "every visit with a referrer, listed or other";
    EXPECT_EQ(sum(summary.browsers), total);
    EXPECT_EQ(summary.countries, (VisitSummary::Top{{"DE", total - 5 * Batches}}));
    EXPECT_EQ(StoredValues("beta", "referrer"), 0);
}

// Two instances writing floods of the same link and day at once each keep
// to the bound: a writer waits for the other's commit before it counts
// what is stored. (SQLite has one writer per file.)
TEST_P(VisitStore, WritersOfTheSameLinkAndDayKeepTheBoundTogether)
{
    if (!Pg())
        GTEST_SKIP() << "one writer per SQLite file";
    auto second = Open();
    ASSERT_TRUE(second);
    constexpr int Rounds = 10, PerRound = 200;
    const auto flood = [&](LinkStore &Store, int Writer) {
        for (int round = 0; round < Rounds; ++round) {
            std::vector<VisitRow> rows;
            for (int i = 0; i < PerRound; ++i) {
                VisitFacts facts = ChromeFromSearch;
                facts.referrer = "w" + std::to_string(Writer) + "-" + std::to_string(round) + "-" + std::to_string(i);
                rows.push_back({"alpha", facts, 1});
            }
            auto written = RecordVisitsNow(Store, {{"alpha", PerRound}}, rows);
            EXPECT_TRUE(std::holds_alternative<std::monostate>(written)) << std::get<StoreError>(written).message;
        }
    };
    std::thread other([&] { flood(*second, 2); });
    flood(*store_, 1);
    other.join();
    EXPECT_LE(StoredValues("alpha", "referrer"), static_cast<long long>(VisitValuesKept) + 1);
    EXPECT_EQ(Total("alpha"), 2 * Rounds * PerRound);
    const VisitSummary summary = Summary("alpha", 100, 100);
    EXPECT_EQ(summary.total, 2 * Rounds * PerRound);
    long long referred = 0;
    for (const auto &[value, count] : summary.referrers)
        referred += count;
    EXPECT_EQ(referred, 2 * Rounds * PerRound);
}

} // namespace

// A link's visits stop at MaxVisitCount on both databases: a total brought
// near or past it (by an import, or a store written before the bound) takes
// more visits without overflowing, through both of the store's ways of
// adding them.

#include "BothBackends.h"
#include "StoreWaits.h"

#include <limits>

namespace {

using namespace KurzoStoreTest;
using namespace KurzoTest;

class VisitBound : public BothBackends {
protected:
    long long Total(LinkStore &Store, std::string_view Code)
    {
        auto info = InfoNow(Store, Code);
        if (!std::holds_alternative<std::optional<LinkInfo>>(info) || !std::get<std::optional<LinkInfo>>(info)) {
            ADD_FAILURE() << "no link " << Code;
            return -1;
        }
        return std::get<std::optional<LinkInfo>>(info)->visits;
    }
};

INSTANTIATE_TEST_SUITE_P(Both, VisitBound, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

TEST_P(VisitBound, TotalsStopAtTheBound)
{
    auto store = Open();
    ASSERT_TRUE(store);
    std::vector<LinkRecord> near;
    for (const auto &[code, visits] : std::vector<std::pair<std::string, long long>>{
             {"below", MaxVisitCount - 1}, {"at", MaxVisitCount}, {"small", 7}}) {
        LinkRecord record;
        record.code = code;
        record.longLink = "https://example.com/" + code;
        record.createdAt = 1'700'000'000;
        record.visits = visits;
        near.push_back(std::move(record));
    }
    const auto imported = Await<StoreResult<ImportReport>>(
        [&](auto Done) { store->ImportRecords(std::move(near), {}, std::move(Done)); });
    ASSERT_TRUE(std::holds_alternative<ImportReport>(imported)) << std::get<StoreError>(imported).message;
    // A total a store kept from before the bound, at the largest number the column holds.
    Raw("INSERT INTO links (code, long_url, created_at, visits, alias) VALUES ('huge', 'https://example.com/huge', 1, " +
        std::to_string(std::numeric_limits<long long>::max()) + ", " + (Pg() ? "false" : "0") + ")");

    const std::vector<std::pair<std::string, long long>> five = {{"below", 5}, {"at", 5}, {"small", 5}, {"huge", 5}};
    auto added = AddVisitsNow(*store, five);
    ASSERT_TRUE(std::holds_alternative<std::monostate>(added)) << std::get<StoreError>(added).message;
    auto recorded = RecordVisitsNow(*store, five, {});
    ASSERT_TRUE(std::holds_alternative<std::monostate>(recorded)) << std::get<StoreError>(recorded).message;
    EXPECT_EQ(Total(*store, "below"), MaxVisitCount);
    EXPECT_EQ(Total(*store, "at"), MaxVisitCount);
    EXPECT_EQ(Total(*store, "huge"), MaxVisitCount);
    EXPECT_EQ(Total(*store, "small"), 17) << "a count far from the bound adds as ever";
}

TEST(VisitSums, AddedVisitsSaturates)
{
    struct Case {
        long long a, b, sum;
    };
    constexpr long long Max = MaxVisitCount;
    constexpr long long Top = std::numeric_limits<long long>::max();
    for (const Case &c : std::vector<Case>{{0, 0, 0},
                                           {3, 4, 7},
                                           {Max - 1, 1, Max},
                                           {Max - 1, 2, Max},
                                           {Max, Max, Max},
                                           {Top, 1, Max},
                                           {Top, Top, Max},
                                           {1, Top, Max},
                                           {-5, 3, 3}})
        EXPECT_EQ(AddedVisits(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

} // namespace

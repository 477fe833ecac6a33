// A database that waits makes only what needs it wait, each for a bounded
// time, ending unavailable; cached look-ups go on answering at once. And
// instances sharing PostgreSQL hear of each other's edits and deletes.

#include "store/LinkStore.h"
#include "PgCluster.h"
#include "TempDir.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <future>
#include <thread>

using namespace KurzoShare;
using namespace KurzoTest;

namespace {

using namespace std::chrono_literals;

std::unique_ptr<LinkStore> OpenAt(const std::string &Location)
{
    StoreOptions options;
    options.location = Location;
    options.connectRetry = std::chrono::seconds(5);
    auto opened = LinkStore::Open(std::move(options));
    if (auto *error = std::get_if<StoreError>(&opened)) {
        ADD_FAILURE() << error->message;
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

// Done called before FindTarget returned: the answer came from the cache on this thread.
bool AnsweredInline(LinkStore &Store, const std::string &Code, std::string &Link)
{
    bool answered = false;
    Store.FindTarget(LinkName::OfKey(Code), [&](FindResult Result) {
        answered = true;
        if (auto *target = std::get_if<std::optional<LinkTarget>>(&Result); target && *target)
            Link = (*target)->longLink;
    });
    return answered;
}

template <class R>
struct Pending {
    std::shared_ptr<std::promise<R>> promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    auto Done()
    {
        return [p = promise](R Result) { p->set_value(std::move(Result)); };
    }
    // Waits for the store's own bound, with room; a store that never answers fails here.
    R Get()
    {
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within a minute";
            return R(StoreError{"no answer"});
        }
        return future.get();
    }
};

TEST(NeverBlocks, SqliteWriteLockHeldElsewhereDelaysOnlyTheWrites)
{
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "links.sqlite3";
    auto store = OpenAt(file.string());
    ASSERT_TRUE(store);
    const auto cached = std::get<Shortened>(ShortenNow(*store, "https://example.com/cached")).code;
    const auto other = std::get<Shortened>(ShortenNow(*store, "https://example.com/other")).code;

    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::vector<Pending<StoreResult<bool>>> deletes(3);
    for (auto &pending : deletes)
        store->Remove(LinkName::OfKey(other), pending.Done()); // returns at once; the writer waits for the lock
    Pending<ShortenResult> created;
    store->Shorten("https://example.com/while-locked", std::nullopt, created.Done());

    std::string link;
    EXPECT_TRUE(AnsweredInline(*store, cached, link));
    EXPECT_EQ(link, "https://example.com/cached");
    EXPECT_TRUE(store->FindCached(cached).has_value());
    EXPECT_TRUE(Healthy(*store));
    EXPECT_EQ(deletes[0].future.wait_for(0s), std::future_status::timeout);

    for (auto &pending : deletes) {
        const auto removed = pending.Get();
        ASSERT_TRUE(std::holds_alternative<StoreError>(removed));
        EXPECT_TRUE(std::get<StoreError>(removed).unavailable);
    }
    const auto stored = created.Get();
    ASSERT_TRUE(std::holds_alternative<StoreError>(stored));
    EXPECT_TRUE(std::get<StoreError>(stored).unavailable);
    EXPECT_TRUE(Healthy(*store)); // a lock held elsewhere is not a broken store

    ASSERT_EQ(sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(std::get<bool>(RemoveNow(*store, other)), true);
}

TEST(NeverBlocks, StoppedPostgresEndsUncachedLookUpsUnavailableWhileCachedOnesAnswer)
{
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("stopped")) << cluster.error();
    auto store = OpenAt(cluster.uri("stopped"));
    ASSERT_TRUE(store);
    const auto cached = std::get<Shortened>(ShortenNow(*store, "https://example.com/cached")).code;
    const auto uncached = std::get<Shortened>(ShortenNow(*store, "https://example.com/uncached")).code;
    const auto doomed = std::get<Shortened>(ShortenNow(*store, "https://example.com/doomed")).code;
    // The store learnt both when it made them; a fresh store knows neither.
    store.reset();
    store = OpenAt(cluster.uri("stopped"));
    ASSERT_TRUE(store);
    ASSERT_EQ(std::get<std::optional<std::string>>(FindNow(*store, cached)), "https://example.com/cached");

    ASSERT_TRUE(cluster.pause()) << cluster.error();
    Pending<FindResult> lookUp;
    store->FindTarget(LinkName::OfKey(uncached), lookUp.Done());
    Pending<StoreResult<bool>> removed;
    // Whether the server, once going again, still runs this delete is not known: it may or may not.
    store->Remove(LinkName::OfKey(doomed), removed.Done());

    std::string link;
    EXPECT_TRUE(AnsweredInline(*store, cached, link));
    EXPECT_EQ(link, "https://example.com/cached");

    const auto found = lookUp.Get();
    ASSERT_TRUE(std::holds_alternative<StoreError>(found));
    EXPECT_TRUE(std::get<StoreError>(found).unavailable);
    const auto gone = removed.Get();
    ASSERT_TRUE(std::holds_alternative<StoreError>(gone));
    EXPECT_TRUE(std::get<StoreError>(gone).unavailable);

    ASSERT_TRUE(cluster.resume()) << cluster.error();
    // Back again: the broken connections are replaced on the next use.
    FindResult again = StoreError{};
    for (int attempt = 0; attempt < 20 && std::holds_alternative<StoreError>(again); ++attempt) {
        Pending<FindResult> retry;
        store->FindTarget(LinkName::OfKey(uncached), retry.Done());
        again = retry.Get();
        if (std::holds_alternative<StoreError>(again))
            std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(std::holds_alternative<std::optional<LinkTarget>>(again));
    const auto &target = std::get<std::optional<LinkTarget>>(again);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->longLink, "https://example.com/uncached");
}

// Polls Store's answer for Code until Wanted says yes, for a few seconds at most.
template <class Want>
bool Eventually(LinkStore &Store, const std::string &Code, Want Wanted)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        Pending<FindResult> found;
        Store.FindTarget(LinkName::OfKey(Code), found.Done());
        const auto result = found.Get();
        if (const auto *target = std::get_if<std::optional<LinkTarget>>(&result); target && Wanted(*target))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(NeverBlocks, InstancesHearOfEachOthersEditsAndDeletes)
{
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("shared")) << cluster.error();
    auto one = OpenAt(cluster.uri("shared"));
    auto two = OpenAt(cluster.uri("shared"));
    ASSERT_TRUE(one && two);
    const auto code = std::get<Shortened>(ShortenNow(*one, "https://example.com/before")).code;
    // Two keeps what it read in its cache; without a word from one it would redirect there for ever.
    ASSERT_EQ(std::get<std::optional<std::string>>(FindNow(*two, code)), "https://example.com/before");
    ASSERT_TRUE(two->FindCached(code).has_value());

    LinkPatch patch;
    patch.longLink = "https://example.com/after";
    Pending<UpdateResult> updated;
    one->Update(LinkName::OfKey(code), patch, updated.Done());
    ASSERT_TRUE(std::holds_alternative<LinkRecord>(updated.Get()));
    EXPECT_TRUE(Eventually(*two, code, [](const auto &Target) {
        return Target && Target->longLink == "https://example.com/after";
    }));

    ASSERT_EQ(std::get<bool>(RemoveNow(*one, code)), true);
    EXPECT_TRUE(Eventually(*two, code, [](const auto &Target) { return !Target; }));
}

} // namespace

// The found-code cache: its bounds hold, it evicts one entry at a time and
// keeps what is used, and entries with a time to live go stale.

#include "store/CodeCache.h"

#include <gtest/gtest.h>

#include <thread>

using KurzoShare::CodeCache;

namespace {

TEST(CodeCache, StaysWithinItsBytesWhateverTheEntriesWeigh)
{
    constexpr std::size_t budget = 1 << 20;
    for (const std::size_t linkSize : {std::size_t{20}, std::size_t{8 << 10}, std::size_t{60 << 10}}) {
        CodeCache cache(budget, 1 << 20);
        const std::string link(linkSize, 'x');
        for (int i = 0; i < 5000; ++i)
            cache.Put("c" + std::to_string(i), link);
        EXPECT_LE(cache.Bytes(), budget) << linkSize;
        EXPECT_GT(cache.Entries(), 0u) << linkSize;
        // The newest entry is in: a full cache makes room instead of refusing or emptying itself.
        EXPECT_EQ(cache.Find("c4999"), link) << linkSize;
    }
    // An entry larger than a shard's share of the budget is not kept at all.
    CodeCache small(16 << 10, 100);
    small.Put("big", std::string(64 << 10, 'y'));
    EXPECT_EQ(small.Find("big"), std::nullopt);
    EXPECT_EQ(small.Bytes(), 0u);
}

TEST(CodeCache, EntryBoundHoldsAndUsedEntriesOutliveAScan)
{
    CodeCache cache(64 << 20, 1600);
    for (int i = 0; i < 100; ++i)
        cache.Put("hot" + std::to_string(i), "https://hot.example/" + std::to_string(i));
    // A scan of many codes seen once passes through while the hot ones are used.
    for (int i = 0; i < 20000; ++i) {
        cache.Put("cold" + std::to_string(i), "https://cold.example/");
        if (i % 50 == 0)
            for (int h = 0; h < 100; ++h)
                cache.Find("hot" + std::to_string(h));
    }
    EXPECT_LE(cache.Entries(), 1600u);
    int hot = 0;
    for (int h = 0; h < 100; ++h)
        hot += cache.Find("hot" + std::to_string(h)).has_value();
    EXPECT_GE(hot, 95);
}

TEST(CodeCache, ForgottenAndExpiredEntriesAreGone)
{
    CodeCache cache(1 << 20, 1000, std::chrono::milliseconds(30));
    cache.Put("a", "1");
    cache.Put("b", "2");
    EXPECT_EQ(cache.Find("a"), "1");
    cache.Forget("a");
    EXPECT_EQ(cache.Find("a"), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(cache.Find("b"), std::nullopt);
    EXPECT_EQ(cache.Entries(), 0u);
    // Putting a code again replaces its value and its cost.
    cache.Put("c", "long value");
    cache.Put("c", "v");
    EXPECT_EQ(cache.Find("c"), "v");
    EXPECT_EQ(cache.Bytes(), CodeCache::Cost("c", "v"));
}

} // namespace

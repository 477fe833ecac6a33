// The token bucket per client address, on a clock the test moves.

#include "web/guard/RateLimiter.h"

#include <gtest/gtest.h>

using namespace KurzoShare::Web;
using namespace std::chrono_literals;

TEST(RateLimiter, BurstThenTheSteadyRatePerClient)
{
    RateLimiter limiter({.perMinute = 6, .burst = 3, .maxClients = 100});
    const auto t0 = RateLimiter::Clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(limiter.Take("198.51.100.7", t0).has_value()) << i;
    const auto refused = limiter.Take("198.51.100.7", t0);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, 10);  // one token every 10 s
    // Another address has its own bucket.
    EXPECT_FALSE(limiter.Take("198.51.100.8", t0).has_value());
    // Refused attempts spend nothing: after 10 s there is exactly one token.
    EXPECT_TRUE(limiter.Take("198.51.100.7", t0 + 5s).has_value());
    EXPECT_FALSE(limiter.Take("198.51.100.7", t0 + 10s).has_value());
    EXPECT_TRUE(limiter.Take("198.51.100.7", t0 + 10s).has_value());
    // A long pause refills up to the burst, not beyond.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(limiter.Take("198.51.100.7", t0 + 1h).has_value()) << i;
    EXPECT_TRUE(limiter.Take("198.51.100.7", t0 + 1h).has_value());
}

TEST(RateLimiter, OffAtZeroAndBoundedTable)
{
    RateLimiter off({.perMinute = 0, .burst = 1, .maxClients = 10});
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(off.Take("192.0.2.1").has_value());

    RateLimiter limiter({.perMinute = 60, .burst = 2, .maxClients = 4});
    const auto t0 = RateLimiter::Clock::now();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(limiter.Take("192.0.2." + std::to_string(i), t0).has_value());
    // Every tracked bucket is still spending: a fifth address is still served,
    // in the place of the least recently seen one, and the bound holds.
    EXPECT_FALSE(limiter.Take("192.0.2.200", t0).has_value());
    EXPECT_EQ(limiter.Tracked(), 4u);
    // Once they have refilled, their places are free again.
    EXPECT_FALSE(limiter.Take("192.0.2.201", t0 + 5s).has_value());
    EXPECT_EQ(limiter.Tracked(), 1u);
}

TEST(RateLimiter, AFullTableNeverLocksANewcomerOut)
{
    // A client rotating addresses fills the table; real clients still get in,
    // and one that keeps coming back keeps its spent bucket.
    RateLimiter limiter({.perMinute = 1, .burst = 1, .maxClients = 8});
    const auto t0 = RateLimiter::Clock::now();
    EXPECT_FALSE(limiter.Take("198.51.100.1", t0).has_value());
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(limiter.Take("203.0.113." + std::to_string(i), t0 + std::chrono::milliseconds(i)).has_value()) << i;
        if (i % 4 == 0) {
            EXPECT_TRUE(limiter.Take("198.51.100.1", t0 + std::chrono::milliseconds(i)).has_value()) << i;
        }
    }
    EXPECT_EQ(limiter.Tracked(), 8u);
    // The rotated addresses that were pushed out start afresh; the recent ones are still spent.
    EXPECT_FALSE(limiter.Take("203.0.113.0", t0 + 1s).has_value());
    EXPECT_TRUE(limiter.Take("203.0.113.99", t0 + 1s).has_value());
}

TEST(RateLimiter, ClientKey)
{
    struct Case {
        std::string peer, forwarded;
        bool trust;
        std::string key;
    };
    for (const Case &c : std::vector<Case>{
             {"127.0.0.1", "", false, "127.0.0.1"},
             {"127.0.0.1", "203.0.113.9", false, "127.0.0.1"},
             {"127.0.0.1", "203.0.113.9", true, "203.0.113.9"},
             {"127.0.0.1", "10.0.0.1, 203.0.113.9", true, "203.0.113.9"},  // the proxy's own entry
             {"127.0.0.1", "203.0.113.9, bogus", true, "127.0.0.1"},
             {"127.0.0.1", "unknown", true, "127.0.0.1"},
             {"::ffff:127.0.0.1", "", false, "127.0.0.1"},
             {"2001:db8:1:2:3:4:5:6", "", false, "2001:db8:1:2::/64"},
             {"2001:db8:1:2:ffff::1", "", false, "2001:db8:1:2::/64"},
             {"::1", "[2001:db8::1]", true, "2001:db8::/64"},
         })
        EXPECT_EQ(ClientKey(c.peer, c.forwarded, c.trust), c.key) << c.peer << " | " << c.forwarded;
}

TEST(RateLimiter, LoopbackClients)
{
    struct Case {
        std::string peer, forwarded;
        bool trust, loopback;
    };
    for (const Case &c : std::vector<Case>{
             {"127.0.0.1", "", false, true},
             {"127.3.4.5", "", false, true},
             {"::1", "", false, true},
             {"::ffff:127.0.0.1", "", false, true},
             {"::2", "", false, false},
             {"128.0.0.1", "", false, false},
             {"192.0.2.1", "127.0.0.1", false, false},
             // Behind a trusted proxy on loopback, the forwarded address counts.
             {"127.0.0.1", "203.0.113.9", true, false},
             {"127.0.0.1", "203.0.113.9, 127.0.0.1", true, true},
         })
        EXPECT_EQ(ClientOf(c.peer, c.forwarded, c.trust).loopback, c.loopback) << c.peer << " | " << c.forwarded;
}

// The attack on the per-name sign-in limit in small: spend a victim's burst, flood the table
// with other keys past its bound, then try the victim again. A limit per target keeps it spent;
// one per address forgets it (a flood of addresses must never lock a newcomer out, and
// flushing gives nothing that as many addresses would not).
TEST(RateLimiter, AFloodOfOtherKeysGivesASpentTargetNoBurstBack)
{
    struct Case {
        const char *what;
        WhenFull whenFull;
        bool victimServed;
    };
    for (const Case &c : {Case{"per target", WhenFull::KeepSpent, false},
                          Case{"per address", WhenFull::ForgetOldest, true}}) {
        RateLimiter limiter({.perMinute = 1, .burst = 3, .maxClients = 8, .whenFull = c.whenFull});
        const auto t0 = RateLimiter::Clock::now();
        for (int i = 0; i < 3; ++i)
            ASSERT_FALSE(limiter.Take("victim", t0).has_value()) << c.what;
        ASSERT_TRUE(limiter.Take("victim", t0).has_value()) << c.what;
        for (int i = 0; i < 100; ++i)
            limiter.Take("flood" + std::to_string(i), t0 + std::chrono::milliseconds(i));
        EXPECT_EQ(limiter.Tracked(), 8u) << c.what;
        EXPECT_EQ(!limiter.Take("victim", t0 + 1s).has_value(), c.victimServed) << c.what;
    }
}

TEST(RateLimiter, KeepingSpentKeysNewcomersShareOneBucketUntilPlacesRefill)
{
    RateLimiter limiter({.perMinute = 1, .burst = 2, .maxClients = 4, .whenFull = WhenFull::KeepSpent});
    const auto t0 = RateLimiter::Clock::now();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(limiter.Take("spent" + std::to_string(i), t0).has_value());
    // The table is full of keys still spending: newcomers take from one shared bucket of the
    // same burst, and past it wait.
    EXPECT_FALSE(limiter.Take("new1", t0).has_value());
    EXPECT_FALSE(limiter.Take("new2", t0).has_value());
    const auto refused = limiter.Take("new3", t0);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, 60);
    EXPECT_EQ(limiter.Tracked(), 4u);
    // A minute on, the tracked keys have refilled and make room: a newcomer has its own burst.
    EXPECT_FALSE(limiter.Take("new3", t0 + 61s).has_value());
    EXPECT_FALSE(limiter.Take("new3", t0 + 61s).has_value());
    EXPECT_TRUE(limiter.Take("new3", t0 + 61s).has_value());
    EXPECT_EQ(limiter.Tracked(), 1u);
}

TEST(RateLimiter, AGivenBackTokenServesOnceMoreAndNeverPastTheBurst)
{
    RateLimiter limiter({.perMinute = 1, .burst = 2, .maxClients = 4, .whenFull = WhenFull::KeepSpent});
    const auto t0 = RateLimiter::Clock::now();
    EXPECT_FALSE(limiter.Take("link", t0).has_value());
    EXPECT_FALSE(limiter.Take("link", t0).has_value());
    EXPECT_TRUE(limiter.Take("link", t0).has_value());
    limiter.Give("link", t0);
    EXPECT_FALSE(limiter.Take("link", t0).has_value());
    EXPECT_TRUE(limiter.Take("link", t0).has_value());
    // Given back to a full bucket, nothing is added past the burst.
    for (int i = 0; i < 5; ++i)
        limiter.Give("link", t0);
    EXPECT_FALSE(limiter.Take("link", t0).has_value());
    EXPECT_FALSE(limiter.Take("link", t0).has_value());
    EXPECT_TRUE(limiter.Take("link", t0).has_value());
}

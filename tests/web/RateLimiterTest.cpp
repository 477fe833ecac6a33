// The token bucket per client address, on a clock the test moves.

#include "web/RateLimiter.h"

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
    // Every tracked bucket is still spending: a fifth address waits.
    EXPECT_TRUE(limiter.Take("192.0.2.200", t0).has_value());
    EXPECT_EQ(limiter.Tracked(), 4u);
    // Once they have refilled, their places are free again.
    EXPECT_FALSE(limiter.Take("192.0.2.200", t0 + 5s).has_value());
    EXPECT_EQ(limiter.Tracked(), 1u);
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

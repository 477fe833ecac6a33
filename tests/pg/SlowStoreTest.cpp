// kurzo-share on one serving thread while its PostgreSQL server is stopped
// (SIGSTOP: connections stay open, nothing answers): the reads that miss the
// cache wait on the store's read threads, and /healthz and cached redirects
// are answered meanwhile; once the server goes on, the links answer again.

#include "LoopbackHttp.h"
#include "PgCluster.h"
#include "ShareChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

namespace {

using KurzoTest::HttpGet;
using namespace std::chrono_literals;

TEST(SlowStore, HealthAndCachedRedirectsAnswerWhileReadsWaitForAStoppedDatabase)
{
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("slow")) << cluster.error();
    KurzoTest::ShareChild share(KURZO_SHARE, {"--db", cluster.uri("slow"), "--threads", "1"}, 60s);
    ASSERT_TRUE(share.listening());
    const int port = share.port();
    // Stored behind the service's back, so that neither is in its caches yet.
    ASSERT_TRUE(cluster.psql("slow", "INSERT INTO links (code, long_url, created_at) VALUES"
                                     " ('Cached1', 'https://example.com/cached', 1600000000),"
                                     " ('Missed1', 'https://example.com/missed', 1600000000)"))
        << cluster.error();
    ASSERT_EQ(HttpGet(port, "/Cached1").status, 302);

    ASSERT_TRUE(cluster.pause()) << cluster.error();
    // Every route that reads the store beside the cache.
    std::vector<std::future<KurzoTest::HttpReply>> waiting;
    for (const char *target : {"/Missed1", "/Missed1+", "/Missed1.svg", "/api/v1/links/Missed1/visits"})
        waiting.push_back(std::async(std::launch::async, [port, target] { return HttpGet(port, target); }));
    std::this_thread::sleep_for(200ms); // the reads are under way (were they on the serving thread, it would wait)
    for (int round = 0; round < 3; ++round) {
        EXPECT_NE(HttpGet(port, "/healthz").status, 0);
        const auto redirect = HttpGet(port, "/Cached1");
        EXPECT_EQ(redirect.status, 302);
        EXPECT_EQ(redirect.header("Location"), "https://example.com/cached");
    }
    for (auto &reply : waiting)
        EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout) << "a read ended before the database went on";
    for (auto &reply : waiting)
        EXPECT_EQ(reply.get().status, 503);

    ASSERT_TRUE(cluster.resume()) << cluster.error();
    // The broken read connections are replaced on the next use.
    long status = 0;
    for (int attempt = 0; attempt < 40 && status != 302; ++attempt) {
        status = HttpGet(port, "/Missed1").status;
        if (status != 302)
            std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(status, 302);
    EXPECT_EQ(HttpGet(port, "/Missed1+").status, 200);
}

// The store answers the reads it still holds as it closes, after the routes
// are gone: a stop while they wait ends cleanly, each client answered or cut.
TEST(SlowStore, StopsCleanlyWhileReadsWaitForAStoppedDatabase)
{
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("stopping")) << cluster.error();
    KurzoTest::ShareChild share(KURZO_SHARE, {"--db", cluster.uri("stopping"), "--threads", "1"}, 60s);
    ASSERT_TRUE(share.listening());
    const int port = share.port();
    ASSERT_TRUE(cluster.psql("stopping", "INSERT INTO links (code, long_url, created_at) VALUES"
                                         " ('Missed1', 'https://example.com/missed', 1600000000)"))
        << cluster.error();

    ASSERT_TRUE(cluster.pause()) << cluster.error();
    std::vector<std::future<KurzoTest::HttpReply>> waiting;
    for (const char *target : {"/Missed1", "/Missed1+", "/Missed1.png", "/api/v1/links/Missed1/visits"})
        waiting.push_back(std::async(std::launch::async, [port, target] { return HttpGet(port, target); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(share.stop(SIGTERM, 30s), 0) << share.errorText();
    ASSERT_TRUE(cluster.resume()) << cluster.error();
    for (auto &reply : waiting) {
        const long status = reply.get().status;
        EXPECT_TRUE(status == 0 || status == 503) << status;
    }
}

} // namespace

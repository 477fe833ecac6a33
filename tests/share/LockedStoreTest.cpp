// kurzo-share while another process holds its SQLite file's write lock: the
// new links wait (each within the writer's bound, then refused), and nothing
// else does: /healthz and a cached redirect answer meanwhile.

#include "LoopbackHttp.h"
#include "SchemaOneFile.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <kurzo/Defaults.h>

#include <sqlite3.h>

#include <future>

namespace {

using namespace std::chrono_literals;

// A new-link request as the desktop program sends it, with the built-in key and token.
std::string NewLinkTarget(const std::string &Name)
{
    return "/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2F" + Name + "&appkey=" +
           std::string(Kurzo::Defaults::ShareAppKey) + "&site=&pic=&g_tk=" +
           std::string(Kurzo::Defaults::ShareAntiForgeryValue);
}

TEST(LockedStore, HealthAndCachedRedirectsAnswerWhileNewLinksWaitForTheLock)
{
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "links.sqlite3";
    ASSERT_EQ(KurzoTest::WriteSchemaOneFile(file, {{"Cached1", "https://example.com/cached", 1'600'000'000, 0}}), "");
    KurzoTest::ShareChild share(KURZO_SHARE, {"--db", file.string()}, 30s);
    ASSERT_TRUE(share.listening());
    const int port = share.port();
    ASSERT_EQ(KurzoTest::HttpGet(port, "/Cached1").status, 302); // now in the cache

    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, &sqlite3_close);
    sqlite3_busy_timeout(holder.get(), 10'000);
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::vector<std::future<KurzoTest::HttpReply>> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.push_back(std::async(std::launch::async, [port, i] {
            return KurzoTest::HttpGet(port, NewLinkTarget("locked" + std::to_string(i)));
        }));
    // Each of these would wait behind the lock if the service let a serving thread wait for the writer.
    for (int round = 0; round < 5; ++round) {
        const auto health = KurzoTest::HttpGet(port, "/healthz");
        EXPECT_EQ(health.status, 200);
        EXPECT_EQ(health.body, "ok");
        const auto redirect = KurzoTest::HttpGet(port, "/Cached1");
        EXPECT_EQ(redirect.status, 302);
        EXPECT_EQ(redirect.header("Location"), "https://example.com/cached");
    }
    EXPECT_EQ(waiting.front().wait_for(0s), std::future_status::timeout);
    for (auto &reply : waiting)
        EXPECT_EQ(reply.get().status, 503);
    ASSERT_EQ(sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(KurzoTest::HttpGet(port, NewLinkTarget("after")).status, 200);
}

} // namespace

// Two kurzo-share on one PostgreSQL deliver from one outbox: every event
// once, by one of them, while one is killed midway; only what the killed one
// held (claimed, maybe sent, not yet settled) comes a second time.

#include "LoopbackHttp.h"
#include "PgCluster.h"
#include "Receiver.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using KurzoHookTest::Answers;
using KurzoHookTest::Receiver;

constexpr int Events = 2000;
constexpr std::size_t HeldAtMost = 64; // the deliverer's tries under way at once

TEST(SharedOutbox, EachEventOnceWhileAnInstanceDies)
{
    KurzoTest::PgCluster cluster;
    ASSERT_TRUE(cluster.error().empty()) << cluster.error();
    ASSERT_TRUE(cluster.createDatabase("shared")) << cluster.error();
    KurzoTest::TempDir dir;
    const std::string token = "shared-outbox-token-0123456789";
    const std::string tokenFile = dir.write("token", token + "\n");
    ::chmod(tokenFile.c_str(), 0600);
    Receiver receiver(Answers::Ok);
    const std::vector<std::string> flags{"--db", cluster.uri("shared"), "--api-token-file", tokenFile,
                                         "--webhook-allow-private", "--webhook-poll-ms", "20", "--webhook-lease", "2",
                                         "--webhook-timeout", "1", "--log", "off"};
    auto first = std::make_unique<KurzoTest::ShareChild>(KURZO_SHARE, flags, 30s);
    ASSERT_TRUE(first->listening()) << first->errorText();
    KurzoTest::HttpCall call;
    call.method = "POST";
    call.headers = {"Authorization: Bearer " + token, "Content-Type: application/json"};
    // Only what is put into the outbox below: the endpoint hears of deletes, and nothing is deleted.
    call.body = "{\"url\":\"" + receiver.url() + "\",\"events\":[\"link.deleted\"]}";
    ASSERT_EQ(KurzoTest::HttpExchange(first->port(), "/api/v1/webhooks", call).status, 201);
    ASSERT_TRUE(cluster.psql("shared",
                             "INSERT INTO hook_events (kind, owner, admins, body, created_at)"
                             " SELECT 'link.deleted', NULL, true, '{\"n\":' || n || '}', 1 FROM generate_series(1, " +
                                 std::to_string(Events) + ") n;"
                             " INSERT INTO hook_deliveries (event, endpoint, first_at, next_at)"
                             " SELECT id, 1, 0, 0 FROM hook_events;"));
    KurzoTest::ShareChild second(KURZO_SHARE, flags, 30s);
    ASSERT_TRUE(second.listening()) << second.errorText();
    ASSERT_TRUE(receiver.waitFor(Events / 4, 60s));
    first->stop(SIGKILL, 20s);
    // Everything comes, what the dead one held once its lease is over.
    std::map<std::string, int> times;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        times.clear();
        for (const auto &got : receiver.seen())
            ++times[got.header("webhook-id")];
        if (times.size() >= static_cast<std::size_t>(Events))
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(times.size(), static_cast<std::size_t>(Events));
    std::size_t twice = 0;
    for (const auto &[id, count] : times) {
        EXPECT_LE(count, 2) << id;
        twice += count > 1;
    }
    EXPECT_LE(twice, HeldAtMost) << "only deliveries the killed instance held come again";
    EXPECT_EQ(second.stop(SIGTERM, 20s), 0);
}

} // namespace

// What only the PostgreSQL store has: a server that is not there yet, a
// password that must not show, and a server restarted under load.

#include "store/LinkStore.h"
#include "PgCluster.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace KurzoShare;
using namespace KurzoTest;
using namespace std::chrono_literals;

namespace {

StoreOptions At(const std::string &Location, std::chrono::seconds Retry = 5s)
{
    StoreOptions options;
    options.location = Location;
    options.connectRetry = Retry;
    options.log = [](const std::string &) {};
    return options;
}

TEST(PgStore, AbsentServerIsRetriedForABoundedTimeAndThePasswordNeverShows)
{
    // A port nothing listens on: taken from a stopped cluster.
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.stop());
    const std::string uri = "postgresql://kurzo:Secret-Pass-42@127.0.0.1:" + std::to_string(cluster.port()) + "/links";
    std::vector<std::string> notes;
    auto options = At(uri, 1s);
    options.log = [&](const std::string &Line) { notes.push_back(Line); };
    const auto started = std::chrono::steady_clock::now();
    auto opened = LinkStore::Open(std::move(options));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(std::holds_alternative<StoreError>(opened));
    const auto &error = std::get<StoreError>(opened);
    EXPECT_TRUE(error.unavailable);
    EXPECT_NE(error.message.find("127.0.0.1:" + std::to_string(cluster.port()) + "/links"), std::string::npos)
        << error.message;
    EXPECT_EQ(error.message.find("Secret-Pass-42"), std::string::npos) << error.message;
    ASSERT_FALSE(notes.empty());
    for (const auto &note : notes)
        EXPECT_EQ(note.find("Secret-Pass-42"), std::string::npos) << note;
    EXPECT_GE(waited, 1s); // it did try again rather than give up at once
    EXPECT_EQ(DescribeLocation(uri), "postgresql 127.0.0.1:" + std::to_string(cluster.port()) + "/links");

    // Started while the store waits: it connects and serves.
    std::thread late([&] {
        std::this_thread::sleep_for(300ms);
        cluster.start();
    });
    auto waiting = LinkStore::Open(At(cluster.uri("postgres"), 30s));
    late.join();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(waiting))
        << std::get<StoreError>(waiting).message;
    auto &store = *std::get<std::unique_ptr<LinkStore>>(waiting);
    EXPECT_TRUE(std::holds_alternative<Shortened>(ShortenNow(store, "https://late.example/")));
    EXPECT_EQ(store.Describe().find("Secret"), std::string::npos);
}

// Clients shorten without pause while the server stops and starts again:
// every answer is a stored link or an "unavailable" error, and it recovers
// without being opened again.
TEST(PgStore, RestartUnderLoadGivesErrorsNeverFalseCodesAndRecovers)
{
    KurzoTest::PgCluster cluster;
    ASSERT_EQ(cluster.error(), "");
    ASSERT_TRUE(cluster.createDatabase("links")) << cluster.error();
    auto opened = LinkStore::Open(At(cluster.uri("links")));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened)) << std::get<StoreError>(opened).message;
    auto &store = *std::get<std::unique_ptr<LinkStore>>(opened);

    std::mutex lock;
    std::map<std::string, std::string> answered; // code, long link
    std::atomic<int> failures{0}, wrongErrors{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const std::string link = "https://restart.example/" + std::to_string(t) + "/" + std::to_string(i);
                const auto result = ShortenNow(store, link);
                if (const auto *made = std::get_if<Shortened>(&result)) {
                    std::lock_guard guard(lock);
                    answered.emplace(made->code, link);
                } else {
                    ++failures;
                    if (!std::get<StoreError>(result).unavailable)
                        ++wrongErrors;
                    std::this_thread::sleep_for(20ms);
                }
            }
        });
    }
    const auto answeredCount = [&] {
        std::lock_guard guard(lock);
        return answered.size();
    };
    for (int waited = 0; waited < 500 && answeredCount() < 200; ++waited)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(cluster.stop()) << cluster.error();
    for (int waited = 0; waited < 500 && failures == 0; ++waited)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Healthy(store));
    ASSERT_TRUE(cluster.start()) << cluster.error();
    const std::size_t before = answeredCount();
    for (int waited = 0; waited < 2000 && answeredCount() < before + 200; ++waited)
        std::this_thread::sleep_for(10ms);
    stop = true;
    for (auto &client : clients)
        client.join();

    EXPECT_GT(failures, 0);
    EXPECT_EQ(wrongErrors, 0);
    EXPECT_GE(answeredCount(), before + 200) << "did not recover";
    EXPECT_TRUE(Healthy(store));
    // Every answered code is in the database: a fresh instance finds each.
    auto fresh = LinkStore::Open(At(cluster.uri("links")));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(fresh));
    auto &check = *std::get<std::unique_ptr<LinkStore>>(fresh);
    std::lock_guard guard(lock);
    for (const auto &[code, link] : answered) {
        auto found = FindNow(check, code);
        ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(found));
        EXPECT_EQ(std::get<std::optional<std::string>>(found), link) << code;
    }
}

} // namespace

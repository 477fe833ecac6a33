// The password work's queues: one job of each waiting key in turn, each key's queue and the
// whole bounded, a refusal told apart from a wrong password. Checked by the order the jobs are
// answered in, with the worker held on a first job until everything is queued.

#include "web/secrets/PasswordWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <mutex>
#include <vector>

using namespace KurzoShare::Web;

namespace {

// A hash no password matches, refused at once: the order of the answers is the test, not the cost.
const std::string NoHash = "not a hash";

class HeldWork {
public:
    // One worker, so that the order of the answers is the queue's.
    HeldWork(std::size_t MaxQueued, std::size_t MaxPerKey) : work_(MaxQueued, MaxPerKey, 1)
    {
        // The worker holds on the first job until Release: the rest is queued meanwhile.
        work_.Check("held", "x", NoHash, [this](PasswordCheck) {
            started_.set_value();
            held_.wait_for(std::chrono::seconds(20));
        });
        EXPECT_EQ(started_.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }

    // Queues a check under Key; nothing when it was queued, else the refusal given at once.
    std::optional<PasswordCheck> Queue(const std::string &Key)
    {
        // The worker is held: an answer on this thread is a refusal, any other comes after Release.
        auto refused = std::make_shared<std::optional<PasswordCheck>>();
        work_.Check(Key, "x", NoHash, [this, Key, refused, here = std::this_thread::get_id()](PasswordCheck Checked) {
            if (std::this_thread::get_id() == here) {
                *refused = Checked;
                return;
            }
            std::lock_guard guard(lock_);
            answered_.push_back(Key);
            EXPECT_EQ(Checked, PasswordCheck::Mismatch) << Key;
            if (answered_.size() == expected_)
                all_.set_value();
        });
        if (!*refused)
            ++expected_;
        return *refused;
    }

    // The keys in the order their jobs were answered, once all are.
    std::vector<std::string> Release()
    {
        auto all = all_.get_future();
        release_.set_value();
        EXPECT_EQ(all.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        std::lock_guard guard(lock_);
        return answered_;
    }

private:
    std::promise<void> started_, all_, release_;
    std::shared_future<void> held_ = release_.get_future().share();
    std::mutex lock_;
    std::vector<std::string> answered_;
    std::size_t expected_ = 0;
    PasswordWork work_; // last: gone first, answering its queue while the rest is still here
};

} // namespace

TEST(PasswordWork, EachWaitingKeyTakesItsTurnAndAFloodedKeyWaitsBehindItself)
{
    HeldWork work(64, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(work.Queue("link A").has_value()) << i;
    EXPECT_EQ(work.Queue("link A"), PasswordCheck::Busy) << "a key's queue is bounded";
    EXPECT_FALSE(work.Queue("link B").has_value());
    EXPECT_FALSE(work.Queue("account 7").has_value());
    const std::vector<std::string> order = work.Release();
    std::vector<std::string> expected{"link A", "link B", "account 7"};
    expected.insert(expected.end(), 7, "link A");
    EXPECT_EQ(order, expected);
}

TEST(PasswordWork, TheWholeQueueIsBoundedTooAndAHashKeepsWorking)
{
    {
        HeldWork work(4, 8);
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(work.Queue("key " + std::to_string(i % 2)).has_value()) << i;
        EXPECT_EQ(work.Queue("another key"), PasswordCheck::Busy);
        EXPECT_EQ(work.Release().size(), 4u);
    }
    PasswordWork work;
    std::promise<std::optional<std::string>> hashed;
    work.Hash(AccountWorkKey(7), "open sesame", [&](std::optional<std::string> Hash) { hashed.set_value(std::move(Hash)); });
    auto future = hashed.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto hash = future.get();
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(PasswordMatches("open sesame", *hash));
    EXPECT_FALSE(PasswordMatches("open sesamE", *hash));
}

// Two keys flooded, each holding a worker with a job that does not end: a third key's job is
// answered on the third worker at once, and a flooded key never takes a second worker.
TEST(PasswordWork, AFloodedKeyHoldsOneWorkerAndAnotherKeyIsCheckedMeanwhile)
{
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    std::atomic<int> started{0}, floodAnswered{0};
    std::promise<void> bothStarted, other;
    {
        PasswordWork work(64, 8, 3);
        for (const char *key : {"link A", "account X"})
            for (int i = 0; i < 4; ++i)
                work.Check(key, "x", NoHash, [&](PasswordCheck) {
                    if (++started == 2)
                        bothStarted.set_value();
                    held.wait_for(std::chrono::seconds(20));
                    ++floodAnswered;
                });
        ASSERT_EQ(bothStarted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        work.Check("link B", "x", NoHash, [&](PasswordCheck Checked) {
            EXPECT_EQ(Checked, PasswordCheck::Mismatch);
            other.set_value();
        });
        EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "another key waits for no flooded one";
        EXPECT_EQ(started.load(), 2) << "each flooded key on one worker only";
        EXPECT_EQ(floodAnswered.load(), 0);
        release.set_value();
    }
    EXPECT_EQ(floodAnswered.load(), 8) << "everything queued is answered before the work is gone";
}

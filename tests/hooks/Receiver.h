#pragma once
// A webhook receiver on 127.0.0.1 for the tests: it keeps every delivery it
// gets (head, body, when) and answers as told: 200, 500, never (hangs until
// stopped), half an answer and a close, or a redirect.

#include "RawServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace KurzoHookTest {

enum class Answers { Ok, Fail, Hang, CloseMidAnswer, Redirect };

struct Delivery {
    std::string head, body;
    std::chrono::steady_clock::time_point at;
    std::string header(std::string_view Name) const;
};

class Receiver {
public:
    explicit Receiver(Answers How, std::string RedirectTo = {}) : how_(How), redirectTo_(std::move(RedirectTo)) {}

    std::string url() const { return server_.url("/hook"); }
    void answer(Answers How) { how_ = How; }
    // The first N requests get a 500, the rest as told.
    void failFirst(int N) { failFirst_ = N; }
    int connections() const { return server_.connections(); }

    std::vector<Delivery> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // True once at least Count deliveries came, within Bound.
    bool waitFor(std::size_t Count, std::chrono::milliseconds Bound) const
    {
        std::unique_lock lock(mutex_);
        return came_.wait_for(lock, Bound, [&] { return seen_.size() >= Count; });
    }

private:
    void handle(KurzoTest::Connection &C);

    std::atomic<Answers> how_;
    std::atomic<int> failFirst_{0};
    std::string redirectTo_;
    mutable std::mutex mutex_;
    mutable std::condition_variable came_;
    std::vector<Delivery> seen_;
    // Last, so stopped first: its threads call handle while the rest is here.
    KurzoTest::RawServer server_{[this](KurzoTest::Connection &C) { handle(C); }};
};

} // namespace KurzoHookTest

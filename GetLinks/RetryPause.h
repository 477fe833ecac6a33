#pragma once
// A service's "not now": a 429 or 503 answer's Retry-After (seconds or an
// HTTP date, as libcurl reads it) holds every request that shares this pause
// until the time asked, so that a batch, however many fetchers it runs,
// waits once instead of asking again at once. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace GetLinks {

class RetryPause {
public:
    using Clock = std::chrono::steady_clock;

    // The longest wait taken from an answer; a longer one is cut to this.
    static constexpr std::chrono::seconds MaxHold{24 * 3600};
    // Holds every request until At, or later when already held longer.
    void holdUntil(Clock::time_point At);
    // The answer's wait: Seconds after a 429 or 503 that said one (Retry-After);
    // nothing for any other status, or when none was said (Seconds below 1):
    // the run's own retries then go on as before.
    void noteAnswer(long HttpStatus, long long Seconds);

    Clock::time_point heldUntil() const;

    enum class Passed {
        Open,    // no hold, or it is over
        Stopped, // Stop was asked for while waiting
        TooLate, // the hold ends after Until: returned at once, without waiting
    };
    // Waits out the hold; Tick is called about once a second meanwhile.
    Passed wait(std::stop_token Stop, Clock::time_point Until, const std::function<void()> &Tick = {});

private:
    mutable std::mutex lock;
    std::condition_variable_any changed;
    Clock::time_point until{};
};

} // namespace GetLinks

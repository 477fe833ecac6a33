/*
 * Keeps one shared hold time under a mutex. holdUntil only ever moves it later and wakes every
 * waiter. wait sleeps in steps of at most a second, waking early when the hold changes or a stop
 * arrives, and rechecks the hold after each wake. Tick runs with the lock released, so it may call
 * back into this object.
 */
#include "RetryPause.h"

#include <algorithm>

namespace GetLinks {

void RetryPause::holdUntil(Clock::time_point At)
{
    {
        std::lock_guard Guard(lock);
        // The later of the two hold times wins, so a shorter Retry-After never cuts an existing
        // hold short.
        until = std::max(until, At);
    }
    changed.notify_all();
}

void RetryPause::noteAnswer(long HttpStatus, long long Seconds)
{
    if ((HttpStatus != 429 && HttpStatus != 503) || Seconds < 1)
        return;
    holdUntil(Clock::now() + std::chrono::seconds(std::min<long long>(Seconds, MaxHold.count())));
}

RetryPause::Clock::time_point RetryPause::heldUntil() const
{
    std::lock_guard Guard(lock);
    return until;
}

RetryPause::Passed RetryPause::wait(std::stop_token Stop, Clock::time_point Until, const std::function<void()> &Tick)
{
    std::unique_lock Guard(lock);
    for (;;) {
        const Clock::time_point Now = Clock::now();
        if (until <= Now)
            return Passed::Open;
        if (until > Until)
            return Passed::TooLate;
        // At most a second at a time, for the tick.
        const Clock::time_point Next = std::min(until, Now + std::chrono::seconds(1));
        // The predicate is always false, so this returns only on a notify, a stop or reaching
        // Next. The loop then rechecks the hold.
        changed.wait_until(Guard, Stop, Next, [] { return false; });
        if (Stop.stop_requested())
            return Passed::Stopped;
        if (Tick && Clock::now() < until) {
            // Unlocked so that Tick can take the lock itself through holdUntil or heldUntil.
            Guard.unlock();
            Tick();
            Guard.lock();
        }
    }
}

} // namespace GetLinks

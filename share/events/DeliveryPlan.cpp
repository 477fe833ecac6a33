/*
 * Computes a retry time as Now plus a doubled, capped and jittered wait, or nothing once the
 * delivery's tryFor window would be passed.
 */
#include "events/DeliveryPlan.h"

#include <algorithm>

namespace KurzoShare::Events {

std::optional<long long> NextTry(const RetryRule &Rule, long long Tries, long long FirstAt, long long Now, double Jitter)
{
    const long long max = std::max<long long>(Rule.max.count(), 1);
    long long wait = std::max<long long>(Rule.base.count(), 1);
    for (long long i = 0; i < Tries && wait < max; ++i)
        wait *= 2;
    wait = std::min(wait, max);
    const double share = 0.5 + 0.5 * std::clamp(Jitter, 0.0, 1.0);
    // With base 5000, Tries 2 and Jitter 0, the wait doubles twice to 20000 and share is 0.5, so
    // next is Now plus 10000 ms.
    const long long next = Now + std::max<long long>(1, static_cast<long long>(static_cast<double>(wait) * share));
    if (next - FirstAt > Rule.tryFor.count())
        return std::nullopt;
    return next;
}

} // namespace KurzoShare::Events

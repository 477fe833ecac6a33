#pragma once
// When a failed delivery is tried again: exponential backoff with jitter,
// each wait between half and all of base·2^tries (so the waits still grow),
// at most Max, and not past the period a delivery is tried for.

#include <chrono>
#include <optional>

namespace KurzoShare::Events {

struct RetryRule {
    std::chrono::milliseconds base{5000};
    std::chrono::milliseconds max{std::chrono::hours(1)};
    std::chrono::milliseconds tryFor{std::chrono::hours(24)};
};

// The next try's time (ms), after Tries failed ones of a delivery first due at FirstAt; nothing
// when that would be past Rule.tryFor: the delivery is kept as failed. Jitter is in [0, 1].
std::optional<long long> NextTry(const RetryRule &Rule, long long Tries, long long FirstAt, long long Now, double Jitter);

} // namespace KurzoShare::Events

#pragma once
// The flags of the request guards' limits, read beside the web face's own.

#include "web/guard/RequestGuard.h"

#include <functional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

// True when Flag is one of these; a bad value sets Error and still returns true.
bool ParseGuardFlag(std::string_view Flag, const std::function<std::string()> &TakeValue, GuardLimits &Limits,
                    std::string &Error);

} // namespace KurzoShare::Web

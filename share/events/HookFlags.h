#pragma once
// The webhooks' command-line flags, read by the program beside its own.

#include "events/Deliverer.h"

#include <functional>
#include <string>
#include <string_view>

namespace KurzoShare::Events {

struct HookOptions {
    bool enabled = true; // --no-webhooks: no deliverer, and the API's webhooks answer 503
    DelivererOptions deliverer;
};

// True when Flag is one of these; its value comes from TakeValue. A bad value sets Error.
bool ParseHookFlag(std::string_view Flag, const std::function<std::string()> &TakeValue, HookOptions &Options,
                   std::string &Error);
std::string_view HookFlagsHelp();

} // namespace KurzoShare::Events

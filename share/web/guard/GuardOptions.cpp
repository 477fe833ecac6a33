/*
 * Reads the request guards' command-line flags into GuardLimits: a switch for loopback clients
 * and, for share links and QR codes each, a per-minute rate and a burst. A flag's value is fetched
 * through TakeValue only once the flag is recognized, so an unknown flag consumes nothing.
 */
#include "web/guard/GuardOptions.h"

#include <charconv>
#include <optional>

namespace KurzoShare::Web {
namespace {

// Only plain digits filling all of Text pass (no sign, space or suffix), within Least to 1000000;
// "1e3" and "" both fail.
std::optional<double> WholeNumber(std::string_view Text, unsigned Least)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (ec != std::errc() || end != Text.data() + Text.size() || value < Least || value > 1000000)
        return std::nullopt;
    return static_cast<double>(value);
}

// "--NAME-per-minute" and "--NAME-burst" of one limit.
bool ParseLimit(std::string_view Flag, std::string_view Name, const std::function<std::string()> &TakeValue,
                RateLimit &Limit, std::string &Error)
{
    const bool rate = Flag == "--" + std::string(Name) + "-per-minute";
    const bool burst = Flag == "--" + std::string(Name) + "-burst";
    if (!rate && !burst)
        return false;
    const std::string text = TakeValue();
    // A rate may be 0, which switches the limit off; a burst must be at least 1.
    const auto value = WholeNumber(text, rate ? 0 : 1);
    if (!value)
        Error = std::string(Flag) + (rate ? " wants a whole number from 0 (no limit) to 1000000, not '"
                                          : " wants a whole number from 1 to 1000000, not '") +
                text + "'";
    else
        (rate ? Limit.perMinute : Limit.burst) = *value;
    // True even after a bad value, so the caller reports Error rather than an unknown flag.
    return true;
}

} // namespace

bool ParseGuardFlag(std::string_view Flag, const std::function<std::string()> &TakeValue, GuardLimits &Limits,
                    std::string &Error)
{
    if (Flag == "--limit-loopback") {
        Limits.limitLoopback = true;
        return true;
    }
    return ParseLimit(Flag, "share-links", TakeValue, Limits.shareLinks, Error) ||
           ParseLimit(Flag, "qr-codes", TakeValue, Limits.qrCodes, Error);
}

} // namespace KurzoShare::Web

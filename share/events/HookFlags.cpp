/*
 * Reads the webhook flags into HookOptions. Each valued flag pulls its text through TakeValue and
 * checks it as a whole number within that flag's own range; on success the converted duration goes
 * into the deliverer options. A bad value leaves the option as it was and fills Error, yet the
 * flag still counts as recognised, so the caller reports the value rather than an unknown option.
 * After every recognised flag the lease is kept longer than the timeout.
 */
#include "events/HookFlags.h"

#include <charconv>

namespace KurzoShare::Events {
namespace {

// A whole number from Low to High, or nothing.
std::optional<long long> Whole(const std::string &Text, long long Low, long long High)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    // A leading plus, spaces, an empty text and trailing characters are all refused: "10s" parses
    // 10, but its end falls short of the text's end, so nothing is returned.
    if (error != std::errc() || end != Text.data() + Text.size() || value < Low || value > High)
        return std::nullopt;
    return value;
}

} // namespace

bool ParseHookFlag(std::string_view Flag, const std::function<std::string()> &TakeValue, HookOptions &Options,
                   std::string &Error)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    auto &d = Options.deliverer;
    // Only valued flags call this, so the two boolean flags never consume the next argument.
    const auto number = [&](long long Low, long long High, const char *Unit) -> std::optional<long long> {
        const std::string text = TakeValue();
        auto value = Whole(text, Low, High);
        if (!value)
            Error = std::string(Flag) + " wants " + Unit + " from " + std::to_string(Low) + " to " +
                    std::to_string(High) + ", not '" + text + "'";
        return value;
    };
    constexpr long long Day = 86400, Week = 7 * Day;
    if (Flag == "--webhook-allow-private") {
        d.allowPrivate = true;
    } else if (Flag == "--no-webhooks") {
        Options.enabled = false;
    } else if (Flag == "--webhook-retry-base-ms") {
        if (auto v = number(1, 3'600'000, "milliseconds"))
            d.retry.base = milliseconds(*v);
    } else if (Flag == "--webhook-retry-max") {
        if (auto v = number(1, Day, "seconds"))
            d.retry.max = seconds(*v);
    } else if (Flag == "--webhook-retry-for") {
        if (auto v = number(1, Week, "seconds"))
            d.retry.tryFor = seconds(*v);
    } else if (Flag == "--webhook-pause-after") {
        if (auto v = number(1, Week, "seconds"))
            d.pauseAfter = seconds(*v);
    } else if (Flag == "--webhook-timeout") {
        if (auto v = number(1, 60, "seconds"))
            d.timeout = seconds(*v);
    } else if (Flag == "--webhook-lease") {
        if (auto v = number(2, 3600, "seconds"))
            d.lease = seconds(*v);
    } else if (Flag == "--webhook-poll-ms") {
        if (auto v = number(10, 60'000, "milliseconds"))
            d.poll = milliseconds(*v);
    } else if (Flag == "--webhook-keep-days") {
        if (auto v = number(1, 366, "days"))
            d.keep = std::chrono::hours(24 * *v);
    } else {
        return false;
    }
    // This is checked after every flag, so flag order does not matter. With the default 60-second
    // lease, --webhook-timeout 60 lifts the lease to 65 seconds. A --webhook-lease 10 with the
    // default 10-second timeout becomes 15 seconds.
    if (Error.empty() && d.lease <= d.timeout)
        d.lease = d.timeout + seconds(5); // a try must end inside its claim, or another would start
    return true;
}

std::string_view HookFlagsHelp()
{
    // This text is appended to the program's option list, so its descriptions keep column 26 like
    // the rest.
    return "  --webhook-allow-private deliver webhooks over plain http and to private and\n"
           "                          loopback addresses too (default: https to public ones)\n"
           "  --webhook-retry-base-ms N\n"
           "                          first wait before a failed delivery is tried again\n"
           "                          (default 5000; doubled each time, with jitter)\n"
           "  --webhook-retry-max S   longest wait between tries (default 3600)\n"
           "  --webhook-retry-for S   how long a delivery is tried before it is kept as\n"
           "                          failed (default 86400)\n"
           "  --webhook-pause-after S an endpoint whose deliveries all failed this long is\n"
           "                          paused (default 86400)\n"
           "  --webhook-timeout S     one delivery's time bound (default 10)\n"
           "  --webhook-lease S       how long an instance holds a delivery it claimed\n"
           "                          (default 60)\n"
           "  --webhook-poll-ms N     how often the outbox is looked at (default 200)\n"
           "  --webhook-keep-days N   how long settled deliveries are kept (default 7)\n"
           "  --no-webhooks           deliver no webhooks from this instance\n";
}

} // namespace KurzoShare::Events

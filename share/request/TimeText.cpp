#include "request/TimeText.h"

#include <chrono>
#include <ctime>

namespace KurzoShare {
namespace {

std::string FormatTime(long long UnixSeconds, const char *Format)
{
    const std::time_t when = static_cast<std::time_t>(UnixSeconds);
    std::tm parts{};
    if (gmtime_r(&when, &parts) == nullptr)
        return {};
    char text[64] = {};
    const std::size_t size = std::strftime(text, sizeof text, Format, &parts);
    return std::string(text, size);
}

bool HasDateShape(std::string_view Text)
{
    static constexpr std::string_view Shape = "dddd-dd-ddTdd:dd:dd";
    if (Text.size() < Shape.size())
        return false;
    for (std::size_t i = 0; i < Shape.size(); ++i) {
        const bool digit = Text[i] >= '0' && Text[i] <= '9';
        if (Shape[i] == 'd' ? !digit : Text[i] != Shape[i])
            return false;
    }
    return true;
}

} // namespace

long long NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string IsoTime(long long UnixSeconds)
{
    return FormatTime(UnixSeconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string DisplayTime(long long UnixSeconds)
{
    return FormatTime(UnixSeconds, "%Y-%m-%d %H:%M:%S UTC");
}

std::optional<long long> ParseIsoTime(std::string_view Text)
{
    if (Text.size() > 40)
        return std::nullopt;
    std::string copy(Text);
    // strptime knows no fractions of a second: drop the digits after a "." in the time.
    if (const auto dot = copy.find('.'); dot != std::string::npos && dot > 10) {
        auto end = dot + 1;
        while (end < copy.size() && copy[end] >= '0' && copy[end] <= '9')
            ++end;
        if (end == dot + 1)
            return std::nullopt;
        copy.erase(dot, end - dot);
    }
    if (!HasDateShape(copy))
        return std::nullopt;
    std::tm parts{};
    const char *rest = strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%S%z", &parts);
    if (rest == nullptr || *rest != '\0' || copy.size() < 20)
        return std::nullopt;
    // Without a zone strptime's %z fails; with one, tm_gmtoff holds it. No
    // zone on Earth is further than 14 hours from UTC.
    const long offset = parts.tm_gmtoff;
    if (offset > MaxZoneOffsetSeconds || offset < -MaxZoneOffsetSeconds)
        return std::nullopt;
    // strptime takes any day up to 31 and seconds up to 61, which timegm
    // would carry into the next month or minute: a date that does not come
    // back the same from timegm is not one.
    const std::tm asked = parts;
    const std::time_t utc = timegm(&parts);
    if (utc == static_cast<std::time_t>(-1) || parts.tm_year != asked.tm_year || parts.tm_mon != asked.tm_mon ||
        parts.tm_mday != asked.tm_mday || parts.tm_hour != asked.tm_hour || parts.tm_min != asked.tm_min ||
        parts.tm_sec != asked.tm_sec)
        return std::nullopt;
    return static_cast<long long>(utc) - offset;
}

} // namespace KurzoShare

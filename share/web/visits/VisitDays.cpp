/*
 * Turns times and "YYYY-MM-DD" texts into day numbers counted from 1970-01-01 and back again, and
 * reads the from= and to= of a statistics question into a range of days that is checked for order
 * and width.
 */
#include "web/visits/VisitDays.h"

#include "request/ShareRequest.h"

#include <charconv>
#include <cstdio>

namespace KurzoShare::Web {
namespace {

std::optional<int> Digits(std::string_view Text)
{
    int value = 0;
    // The whole field must be read: "1x" leaves a character over and gives nullopt, so a date with
    // a stray character is refused.
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (ec != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return value;
}

} // namespace

long long DayOf(std::chrono::system_clock::time_point When)
{
    // Floors rather than truncating, so a time before 1970 lands on the day before: one second
    // before the epoch gives -1.
    return std::chrono::floor<std::chrono::days>(When).time_since_epoch().count();
}

std::optional<long long> ParseDay(std::string_view Text)
{
    // Only the exact ten-character form gets past this check; "2024-1-05" is refused here.
    if (Text.size() != 10 || Text[4] != '-' || Text[7] != '-')
        return std::nullopt;
    const auto year = Digits(Text.substr(0, 4)), month = Digits(Text.substr(5, 2)), day = Digits(Text.substr(8, 2));
    if (!year || !month || !day)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Refuses dates the calendar lacks, such as 2023-02-29 or month 13.
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch().count();
}

std::string DayText(long long Day)
{
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(Day))};
    char out[16];
    // Day 0 gives "1970-01-01"; 16 bytes hold the ten characters of any four-digit year.
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return out;
}

std::optional<VisitRange> VisitRangeOf(std::string_view Query, long long Today)
{
    auto pairs = ParseQuery(Query);
    if (!pairs)
        return std::nullopt;
    // The default range ends today: with Today 100 it runs from 71 to 100, thirty days in all.
    VisitRange range{Today - DefaultVisitDays + 1, Today};
    bool fromGiven = false;
    for (const auto &[key, value] : *pairs) {
        if (key != "from" && key != "to")
            continue;
        const auto day = ParseDay(value);
        if (!day)
            return std::nullopt;
        (key == "from" ? range.from : range.to) = *day;
        // A repeated key keeps its last value. A malformed from= or to= refuses the whole
        // question.
        fromGiven = fromGiven || key == "from";
    }
    if (!fromGiven)
        range.from = range.to - DefaultVisitDays + 1;
    // The range covers to - from + 1 days, at most MaxVisitDays: from 0 to 3659 passes, from 0 to
    // 3660 does not.
    if (range.from > range.to || range.to - range.from >= MaxVisitDays)
        return std::nullopt;
    return range;
}

} // namespace KurzoShare::Web

#pragma once
// Days of the visit statistics: days since 1970-01-01 (UTC) and their
// "YYYY-MM-DD" form, as the API takes and gives them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

// The widest span one question may cover.
inline constexpr long long MaxVisitDays = 3660;
// Without from=, the last this many days.
inline constexpr long long DefaultVisitDays = 30;

long long DayOf(std::chrono::system_clock::time_point When);
std::optional<long long> ParseDay(std::string_view Text);
std::string DayText(long long Day);

// Days asked for, both included.
struct VisitRange {
    long long from = 0, to = 0;
};
// from= and to= of Query (by default the last 30 days to Today); nullopt when malformed or too wide.
std::optional<VisitRange> VisitRangeOf(std::string_view Query, long long Today);

} // namespace KurzoShare::Web

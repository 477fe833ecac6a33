#pragma once
// The time now and its texts, in one place for the whole service: unix
// seconds, ISO 8601 in UTC as the API and the exports give it, and the form
// the pages show. Always UTC; no zone of the machine's is ever used.

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare {

// Unix seconds now.
long long NowSeconds();
// "2026-12-17T17:55:33Z"; empty for a time the C library cannot render.
std::string IsoTime(long long UnixSeconds);
// "2026-12-17 17:55:33 UTC", as the pages show it.
std::string DisplayTime(long long UnixSeconds);

// The furthest a time's zone may be from UTC (Kiribati's +14:00).
inline constexpr long MaxZoneOffsetSeconds = 14 * 3600;

// "2030-01-02T03:04:05Z" or with "+08:00" (a fraction of a second is dropped);
// nothing without a zone, for a day the month does not have (2027-02-30), a
// time past 23:59:59 or a zone beyond +-14:00.
std::optional<long long> ParseIsoTime(std::string_view Text);

} // namespace KurzoShare

#pragma once
// Wall-clock times in a named zone ("Asia/Shanghai") made into unix
// seconds with the C library's zone data (tzdata's files, read by mktime).
// Only where rules are read, never on a redirect.

#include <optional>
#include <string_view>

namespace KurzoShare::Rules {

// Whether Zone names a zone of the system's zone data.
bool KnownZone(std::string_view Zone);
// The unix seconds of a wall-clock time in Zone, given as the unix seconds the same wall-clock
// time has in UTC; nothing for an unknown zone. A time the clocks skip is taken as after the skip.
std::optional<long long> ZoneWallToUtc(std::string_view Zone, long long WallAsUtc);

} // namespace KurzoShare::Rules

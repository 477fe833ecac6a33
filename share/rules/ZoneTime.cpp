/*
 * Checks a zone name against the system's zone files and turns a wall-clock time in that zone into
 * unix seconds. ZoneWallToUtc first splits the given seconds into calendar fields as UTC, then has
 * mktime read them back while ZoneSwitch points TZ at the zone under ZoneLock.
 */
#include "rules/ZoneTime.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

namespace KurzoShare::Rules {
namespace {

constexpr std::string_view ZoneFolder = "/usr/share/zoneinfo/";

// The zone's file, or empty for a name that could reach outside the zone folder.
std::string ZoneFile(std::string_view Zone)
{
    // A leading slash, "..", or more than 64 bytes is refused before the character check, so the
    // joined path stays under ZoneFolder.
    if (Zone.empty() || Zone.size() > 64 || Zone.front() == '/' || Zone.find("..") != std::string_view::npos)
        return {};
    for (const char c : Zone)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
              c == '-' || c == '+'))
            return {};
    return std::string(ZoneFolder) + std::string(Zone);
}

// mktime reads the zone from TZ, which is the process's: one conversion at a time, TZ put back after.
std::mutex ZoneLock;

class ZoneSwitch {
public:
    explicit ZoneSwitch(const std::string &Zone)
    {
        if (const char *old = std::getenv("TZ")) {
            hadOld_ = true;
            old_ = old;
        }
        // The leading colon makes the C library read TZ as a zone file name rather than a rule
        // string.
        setenv("TZ", (":" + Zone).c_str(), 1);
        tzset();
    }
    ~ZoneSwitch()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneSwitch(const ZoneSwitch &) = delete;
    ZoneSwitch &operator=(const ZoneSwitch &) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

} // namespace

bool KnownZone(std::string_view Zone)
{
    const std::string file = ZoneFile(Zone);
    if (file.empty())
        return false;
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

std::optional<long long> ZoneWallToUtc(std::string_view Zone, long long WallAsUtc)
{
    if (!KnownZone(Zone))
        return std::nullopt;
    const auto wall = static_cast<std::time_t>(WallAsUtc);
    std::tm parts{};
    if (gmtime_r(&wall, &parts) == nullptr)
        return std::nullopt;
    // -1 lets mktime decide from the zone whether daylight time applies at that wall time.
    parts.tm_isdst = -1;
    // Locked before the switch, so the switch's destructor restores TZ while the lock is still
    // held.
    std::lock_guard lock(ZoneLock);
    const ZoneSwitch zone{std::string(Zone)};
    const std::time_t utc = std::mktime(&parts);
    if (utc == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<long long>(utc);
}

} // namespace KurzoShare::Rules

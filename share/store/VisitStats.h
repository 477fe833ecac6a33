#pragma once
// What is kept of a visit, and what is read back of a link's visits. A visit
// is kept as a count per day and facts; the client's address and its
// user-agent string never get this far.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KurzoShare {

struct VisitFacts {
    long long day = 0;    // days since 1970-01-01, UTC
    std::string referrer; // the referring page's host; empty: none or unknown
    std::string browser;  // family, e.g. "Chrome"
    std::string system;   // operating system, e.g. "Android"
    std::string device;   // "desktop", "phone", "tablet"; empty: unknown
    std::string country;  // ISO 3166 code; empty without a database or an entry
    bool operator==(const VisitFacts &) const = default;
};

// Visits of one link with the same facts.
struct VisitRow {
    std::string code;
    VisitFacts facts;
    long long visits = 0;
};

// Up to this many entries in each top list.
inline constexpr std::size_t VisitTopSize = 10;

struct VisitSummary {
    long long total = 0;                                 // in the days asked for
    std::vector<std::pair<long long, long long>> days;   // day, visits; ascending, only days with visits
    using Top = std::vector<std::pair<std::string, long long>>; // value, visits; most first
    Top referrers, countries, browsers, systems, devices;
};

struct VisitFactsHash {
    std::size_t operator()(const VisitFacts &Facts) const
    {
        std::size_t seed = std::hash<long long>{}(Facts.day);
        for (const std::string *part :
             {&Facts.referrer, &Facts.browser, &Facts.system, &Facts.device, &Facts.country})
            seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};

} // namespace KurzoShare

#pragma once
// What is kept of a visit, and what is read back of a link's visits. A visit
// is kept as a count per day and, beside it, a count per value of each fact
// (referrer, country, browser, system, device, via); the client's address and its
// user-agent string never get this far. Each fact keeps a bounded number of
// values per link and day, the rest summed under one "other" value, so that
// made-up values cannot grow the store, and every count stays exact.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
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
    std::string route = {}; // which redirect rule or split target sent it: "rule 1", "split 2", "default"; empty: a link without either
    std::string via = {};   // "qr": a scan of the link's QR code; empty: a click
    bool operator==(const VisitFacts &) const = default;
};

// The facts, in the order of their names in the store.
enum class VisitFact : std::size_t { Referrer, Country, Browser, System, Device, Route, Via };
inline constexpr std::size_t VisitFactCount = 7;
inline constexpr std::array<std::string_view, VisitFactCount> VisitFactNames = {"referrer", "country", "browser",
                                                                                 "system", "device", "rule", "via"};
// The via value of a QR code's scan.
inline constexpr std::string_view VisitViaQr = "qr";
const std::string &ValueOf(const VisitFacts &Facts, VisitFact Fact);

// Of each fact, this many values are kept per link and day; the visits of
// the others are counted under VisitOtherValue (the unknown value "" aside).
inline constexpr std::size_t VisitValuesKept = 20;
// Never a real value: hosts, country codes and agent classes hold no parentheses.
inline constexpr std::string_view VisitOtherValue = "(other)";

// Visits of one link with the same facts, as tools and tests count whole visits.
struct VisitRow {
    std::string code;
    VisitFacts facts;
    long long visits = 0;
};

// Each value of one fact with its visits.
using VisitValues = std::vector<std::pair<std::string, long long>>;

// One link's visits of one day as a batch writes them: the day's visits
// and each fact's values, whose visits add up to the day's.
struct VisitDay {
    std::string code;
    long long day = 0;
    long long visits = 0;
    std::array<VisitValues, VisitFactCount> facts;
};

// Rows folded into days, one per code and day, each fact's values summed and bounded.
std::vector<VisitDay> DaysOfRows(const std::vector<VisitRow> &Rows);
// At most VisitValuesKept values beside "" and VisitOtherValue: the fewest
// visits (then the last by value) are summed into VisitOtherValue.
void BoundValues(VisitValues &Values);

// Up to this many entries in each top list, then VisitOtherValue with the rest.
inline constexpr std::size_t VisitTopSize = 10;

struct VisitSummary {
    long long total = 0;                                 // in the days asked for
    std::vector<std::pair<long long, long long>> days;   // day, visits; ascending, only days with visits
    using Top = std::vector<std::pair<std::string, long long>>; // value, visits; most first, VisitOtherValue last
    Top referrers, countries, browsers, systems, devices;
    Top routes; // per redirect rule and split target ("rule 1", "split 2", "default")
    Top vias; // "qr" for the scans of the link's QR code
    // The visits that scanned the link's QR code; the rest are clicks.
    long long Scans() const;
};

// A summary from what a store reads: each day's visits and each fact's
// value with its visits, in any order, then Done.
class VisitSummaryBuilder {
public:
    void Day(long long Day, long long Visits);
    // Fact is one of VisitFactNames; others are ignored. "" (unknown) is not listed.
    void Value(std::string_view Fact, std::string Value, long long Visits);
    VisitSummary Done();

private:
    VisitSummary summary_;
    std::array<VisitValues, VisitFactCount> values_;
};

} // namespace KurzoShare

#pragma once
// One link's visits per day and fact, as the visit counter keeps them
// between batches: each day's visits, and for each fact a few values found
// by a scan of their hashes (a few words in a row). A fact keeps at most
// VisitValuesKept values; a new one past them takes the place of one seen at
// most once since the last batch (the next such after the last taken, as a
// clock's hand goes round), or counts as "other": a flood of made-up values
// costs no memory, a value seen often keeps its place, and every count stays exact.

#include "store/VisitStats.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

// Counted since the last batch was taken, and in the batch being written
// (or held after a failed write).
struct VisitTally {
    long long fresh = 0, inFlight = 0;
};

// One fact's values of one link and day.
class VisitValueTallies {
public:
    void Count(std::string_view Value);
    // What was counted joins what is in flight; Into gets every value in flight. False: nothing is.
    bool Take(VisitValues &Into);
    void EndFlight();
    // The values kept by name (the unknown "" and "other" aside), for tests.
    std::size_t size() const { return values_.size(); }

private:
    struct Entry {
        std::size_t hash = 0;
        std::string value;
        VisitTally tally;
    };
    std::vector<Entry> values_;
    VisitTally unknown_, other_;
    std::size_t hand_ = 0;
};

class VisitTallies {
public:
    void Count(const VisitFacts &Facts);
    // Moves what was counted into flight and appends each day with visits
    // in flight to Into, under Key; days with none go.
    void Take(std::string_view Key, std::vector<VisitDay> &Into);
    void EndFlight();
    bool empty() const { return days_.empty(); }
    // Values kept by name of Fact on Day (0 when the day is not kept), for tests.
    std::size_t ValuesOf(long long Day, VisitFact Fact) const;

private:
    struct Day {
        long long day = 0;
        VisitTally visits;
        std::array<VisitValueTallies, VisitFactCount> facts;
    };
    std::vector<Day> days_; // mostly one, two around midnight
};

} // namespace KurzoShare::Web

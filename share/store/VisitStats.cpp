/*
 * Folds visit counts into one record per link and day, and reads them back as a summary.
 * DaysOfRows groups rows by code and day, adds one value entry per row to each fact, then
 * BoundValues merges and trims each fact's list. VisitSummaryBuilder collects days and fact values
 * from a store read, and Done sorts the days and cuts each fact to a top list. Both cuts order
 * values with Before, so the same values survive wherever the cut happens, and the visits that are
 * dropped go into one VisitOtherValue entry.
 */
#include "store/VisitStats.h"

#include <algorithm>
#include <map>

namespace KurzoShare {
namespace {

// Whether a value competes for a kept place; the unknown value "" and an existing VisitOtherValue
// entry never do.
bool Listed(std::string_view Value) { return !Value.empty() && Value != VisitOtherValue; }

// Most visits first, then by value, so that every store keeps and drops the same.
bool Before(const std::pair<std::string, long long> &A, const std::pair<std::string, long long> &B)
{
    return A.second != B.second ? A.second > B.second : A.first < B.first;
}

// Values merged: one entry per value.
void Merge(VisitValues &Values)
{
    std::map<std::string, long long> merged;
    for (auto &[value, visits] : Values)
        merged[std::move(value)] += visits;
    // The map leaves one entry per value, ordered by value: ("a",2),("b",1),("a",3) comes back as
    // ("a",5),("b",1).
    Values.assign(std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
}

} // namespace

const std::string &ValueOf(const VisitFacts &Facts, VisitFact Fact)
{
    switch (Fact) {
    case VisitFact::Referrer: return Facts.referrer;
    case VisitFact::Country: return Facts.country;
    case VisitFact::Browser: return Facts.browser;
    case VisitFact::System: return Facts.system;
    case VisitFact::Device: return Facts.device;
    case VisitFact::Route: return Facts.route;
    // Via is answered after the switch, so every path returns a reference into Facts, which must
    // outlive its use.
    case VisitFact::Via: break;
    }
    return Facts.via;
}

void BoundValues(VisitValues &Values)
{
    Merge(Values);
    VisitValues listed, kept;
    long long other = 0;
    for (auto &entry : Values) {
        // "" keeps its own entry, and an existing VisitOtherValue is folded into the new total, so
        // bounding a list that was already bounded gives the same list.
        if (Listed(entry.first))
            listed.push_back(std::move(entry));
        else if (entry.first.empty())
            kept.push_back(std::move(entry));
        else
            other += entry.second;
    }
    std::sort(listed.begin(), listed.end(), Before);
    // With 25 listed values, the last 5 after sorting add to other and 20 remain.
    for (std::size_t i = VisitValuesKept; i < listed.size(); ++i)
        other += listed[i].second;
    if (listed.size() > VisitValuesKept)
        listed.resize(VisitValuesKept);
    kept.insert(kept.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    if (other != 0)
        kept.emplace_back(std::string(VisitOtherValue), other);
    Values = std::move(kept);
}

std::vector<VisitDay> DaysOfRows(const std::vector<VisitRow> &Rows)
{
    std::map<std::pair<std::string, long long>, VisitDay> days;
    for (const VisitRow &row : Rows) {
        // Rows that differ only in their other facts add to the same day, and the map hands the
        // days back ordered by code, then day.
        VisitDay &day = days[{row.code, row.facts.day}];
        day.code = row.code;
        day.day = row.facts.day;
        day.visits += row.visits;
        for (std::size_t fact = 0; fact < VisitFactCount; ++fact)
            day.facts[fact].emplace_back(ValueOf(row.facts, static_cast<VisitFact>(fact)), row.visits);
    }
    std::vector<VisitDay> out;
    for (auto &[key, day] : days) {
        for (VisitValues &values : day.facts)
            BoundValues(values);
        out.push_back(std::move(day));
    }
    return out;
}

void VisitSummaryBuilder::Day(long long Day, long long Visits)
{
    summary_.days.emplace_back(Day, Visits);
    summary_.total += Visits;
}

void VisitSummaryBuilder::Value(std::string_view Fact, std::string Value, long long Visits)
{
    const auto found = std::find(VisitFactNames.begin(), VisitFactNames.end(), Fact);
    if (found == VisitFactNames.end() || Value.empty())
        return;
    values_[static_cast<std::size_t>(found - VisitFactNames.begin())].emplace_back(std::move(Value), Visits);
}

long long VisitSummary::Scans() const
{
    for (const auto &[value, visits] : vias)
        if (value == VisitViaQr)
            return visits;
    return 0;
}

VisitSummary VisitSummaryBuilder::Done()
{
    std::sort(summary_.days.begin(), summary_.days.end());
    VisitSummary::Top *tops[VisitFactCount] = {&summary_.referrers, &summary_.countries, &summary_.browsers,
                                               &summary_.systems, &summary_.devices, &summary_.routes,
                                               &summary_.vias};
    for (std::size_t fact = 0; fact < VisitFactCount; ++fact) {
        VisitValues &values = values_[fact];
        Merge(values);
        long long other = 0;
        // A VisitOtherValue entry read from the store is taken out so that it neither takes a top
        // place nor appears twice; its visits return in the last entry.
        std::erase_if(values, [&](const auto &Entry) {
            if (Entry.first != VisitOtherValue)
                return false;
            other += Entry.second;
            return true;
        });
        std::sort(values.begin(), values.end(), Before);
        for (std::size_t i = VisitTopSize; i < values.size(); ++i)
            other += values[i].second;
        if (values.size() > VisitTopSize)
            values.resize(VisitTopSize);
        if (other != 0)
            values.emplace_back(std::string(VisitOtherValue), other);
        *tops[fact] = std::move(values);
    }
    return std::move(summary_);
}

} // namespace KurzoShare

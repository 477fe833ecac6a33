/*
 * Keeps one link's counts per day and per fact between batches. Each tally splits into fresh
 * counts and those in the batch in flight. Count adds to the fresh counts. Take moves the fresh
 * counts into flight, reports everything in flight and drops entries with nothing in flight.
 * EndFlight clears what is in flight; until it is called, each later Take reports those counts
 * again with any new ones added.
 */
#include "web/visits/VisitTallies.h"

#include <functional>
#include <utility>

namespace KurzoShare::Web {

void VisitValueTallies::Count(std::string_view Value)
{
    // An empty value counts as unknown and never takes a place among the kept values.
    if (Value.empty()) {
        ++unknown_.fresh;
        return;
    }
    // A value spelled like the "other" name joins "other" rather than being kept under its own
    // name.
    if (Value == VisitOtherValue) {
        ++other_.fresh;
        return;
    }
    const std::size_t hash = std::hash<std::string_view>{}(Value);
    for (Entry &kept : values_)
        if (kept.hash == hash && kept.value == Value) {
            ++kept.tally.fresh;
            return;
        }
    if (values_.size() < VisitValuesKept) {
        values_.push_back(Entry{hash, std::string(Value), VisitTally{1, 0}});
        return;
    }
    // A clock's hand goes round: a value seen twice before it comes back keeps its place.
    for (std::size_t step = 0; step < values_.size(); ++step) {
        Entry &kept = values_[(hand_ + step) % values_.size()];
        if (kept.tally.inFlight != 0 || kept.tally.fresh > 1)
            continue;
        other_.fresh += kept.tally.fresh;
        kept = Entry{hash, std::string(Value), VisitTally{1, 0}};
        hand_ = (hand_ + step + 1) % values_.size();
        return;
    }
    // Every kept value is in flight or was seen twice, so the new value counts only as "other".
    ++other_.fresh;
}

bool VisitValueTallies::Take(VisitValues &Into)
{
    const auto take = [&](std::string_view Name, VisitTally &Tally) {
        // A tally with nothing in flight is not reported, so Into gets only nonzero values, with
        // "" standing for unknown.
        Tally.inFlight += std::exchange(Tally.fresh, 0);
        if (Tally.inFlight != 0)
            Into.emplace_back(std::string(Name), Tally.inFlight);
    };
    const std::size_t before = Into.size();
    take("", unknown_);
    for (Entry &kept : values_)
        take(kept.value, kept.tally);
    take(VisitOtherValue, other_);
    // A value idle since the last batch gives up its place. hand_ starts over because the erase
    // moved the indexes.
    std::erase_if(values_, [](const Entry &Kept) { return Kept.tally.inFlight == 0; });
    hand_ = 0;
    return Into.size() != before;
}

void VisitValueTallies::EndFlight()
{
    unknown_.inFlight = other_.inFlight = 0;
    for (Entry &kept : values_)
        kept.tally.inFlight = 0;
}

void VisitTallies::Count(const VisitFacts &Facts)
{
    Day *day = nullptr;
    for (Day &kept : days_)
        if (kept.day == Facts.day)
            day = &kept;
    if (!day) {
        days_.emplace_back();
        day = &days_.back();
        day->day = Facts.day;
    }
    ++day->visits.fresh;
    // Each fact counts every visit once, an empty value as unknown, so each fact's tallies for a
    // day add up to that day's visits.
    for (std::size_t fact = 0; fact < VisitFactCount; ++fact)
        day->facts[fact].Count(ValueOf(Facts, static_cast<VisitFact>(fact)));
}

void VisitTallies::Take(std::string_view Key, std::vector<VisitDay> &Into)
{
    for (Day &kept : days_) {
        kept.visits.inFlight += std::exchange(kept.visits.fresh, 0);
        VisitDay out;
        for (std::size_t fact = 0; fact < VisitFactCount; ++fact)
            kept.facts[fact].Take(out.facts[fact]);
        if (kept.visits.inFlight == 0)
            continue;
        out.code = std::string(Key);
        out.day = kept.day;
        out.visits = kept.visits.inFlight;
        Into.push_back(std::move(out));
    }
    // Each fact of a day counts each of its visits once: a day with none in flight has no value in flight either.
    std::erase_if(days_, [](const Day &Kept) { return Kept.visits.inFlight == 0; });
}

void VisitTallies::EndFlight()
{
    for (Day &kept : days_) {
        kept.visits.inFlight = 0;
        for (VisitValueTallies &fact : kept.facts)
            fact.EndFlight();
    }
}

std::size_t VisitTallies::ValuesOf(long long Day, VisitFact Fact) const
{
    for (const auto &kept : days_)
        if (kept.day == Day)
            return kept.facts[static_cast<std::size_t>(Fact)].size();
    return 0;
}

} // namespace KurzoShare::Web

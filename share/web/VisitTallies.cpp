#include "web/VisitTallies.h"

namespace KurzoShare::Web {
namespace {

// Up to this many a scan is cheaper than an index.
constexpr std::size_t ScanUpTo = 48;

} // namespace

std::size_t VisitTallies::Find(std::size_t Hash, const VisitFacts &Facts) const
{
    if (!index_.empty()) {
        const auto found = index_.find(Hash);
        if (found == index_.end())
            return None; // every hash present is in the index
        if (tallies_[found->second].first == Facts)
            return found->second;
        // Other facts with the same hash: rare, so scanned for.
    }
    for (std::size_t i = 0; i < hashes_.size(); ++i)
        if (hashes_[i] == Hash && tallies_[i].first == Facts)
            return i;
    return None;
}

VisitTally &VisitTallies::Of(const VisitFacts &Facts)
{
    const std::size_t hash = VisitFactsHash{}(Facts);
    if (const std::size_t at = Find(hash, Facts); at != None)
        return tallies_[at].second;
    hashes_.push_back(hash);
    tallies_.emplace_back(Facts, VisitTally{});
    if (!index_.empty())
        index_.emplace(hash, hashes_.size() - 1);
    else if (hashes_.size() > ScanUpTo)
        Reindex();
    return tallies_.back().second;
}

void VisitTallies::Reindex()
{
    index_.clear();
    if (hashes_.size() <= ScanUpTo)
        return;
    for (std::size_t i = 0; i < hashes_.size(); ++i)
        index_.emplace(hashes_[i], i);
}

} // namespace KurzoShare::Web

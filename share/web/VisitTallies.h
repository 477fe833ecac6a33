#pragma once
// One link's visits per facts, as the visit counter keeps them between
// batches: the facts in the order first seen, found by a scan of their
// hashes (a few words in a row, where a hash table would chase a bucket
// and a node or two for each visit); past a few dozen the hashes get an index.

#include "store/VisitStats.h"

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace KurzoShare::Web {

// Counted since the last batch was taken, and in the batch being written
// (or held after a failed write).
struct VisitTally {
    long long fresh = 0, inFlight = 0;
};

class VisitTallies {
public:
    // The tally of Facts, a new one when they are new.
    VisitTally &Of(const VisitFacts &Facts);
    // Each(facts, tally) for every tally; those it answers false for go.
    template <class F>
    void Sweep(F Each)
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < tallies_.size(); ++i) {
            if (!Each(std::as_const(tallies_[i].first), tallies_[i].second))
                continue;
            if (kept != i) {
                tallies_[kept] = std::move(tallies_[i]);
                hashes_[kept] = hashes_[i];
            }
            ++kept;
        }
        if (kept == tallies_.size())
            return;
        tallies_.resize(kept);
        hashes_.resize(kept);
        Reindex();
    }
    template <class F>
    void ForEach(F Each)
    {
        for (auto &[facts, tally] : tallies_)
            Each(std::as_const(facts), tally);
    }
    bool empty() const { return tallies_.empty(); }

private:
    static constexpr std::size_t None = static_cast<std::size_t>(-1);
    std::size_t Find(std::size_t Hash, const VisitFacts &Facts) const;
    void Reindex();
    std::vector<std::size_t> hashes_;
    std::vector<std::pair<VisitFacts, VisitTally>> tallies_;
    std::unordered_map<std::size_t, std::size_t> index_; // a hash's first position, once there are many
};

} // namespace KurzoShare::Web

#pragma once
// Visits of short links, counted in memory on the redirect's path and
// written in one batch per interval by a thread of its own. A redirect costs
// one short lock of one of several shards, never a write. At SIGKILL the
// visits of the last interval (and of a batch the store had not committed)
// are lost; a clean stop writes everything. Beside each code's total it
// counts the visits per facts (day, referrer, browser, ...), written with it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/VisitStats.h"

namespace KurzoShare::Web {

class VisitCounter {
public:
    using Counts = std::vector<std::pair<std::string, long long>>;
    using Rows = std::vector<VisitRow>;
    // Writes one batch (the totals and the facts) in one transaction; false
    // when it could not (the counts are kept and tried again with the next batch).
    using Writer = std::function<bool(const Counts &, const Rows &)>;

    VisitCounter(Writer Write, std::chrono::milliseconds Interval = std::chrono::seconds(1));
    // Writes what is left.
    ~VisitCounter();
    VisitCounter(const VisitCounter &) = delete;
    VisitCounter &operator=(const VisitCounter &) = delete;

    // Facts, when given, are counted too; without them only the total.
    void Add(std::string_view Code, const VisitFacts *Facts = nullptr);
    // Visits of Code not yet committed by the writer.
    long long Pending(std::string_view Code) const;
    // A removed link's counts go with it.
    void Forget(std::string_view Code);
    // Writes the batch now, on the calling thread; false when the writer failed.
    bool Flush();

private:
    static constexpr std::size_t ShardCount = 16;
    struct Key {
        std::string code;
        VisitFacts facts;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &K) const
        {
            return std::hash<std::string>{}(K.code) ^ (VisitFactsHash{}(K.facts) << 1);
        }
    };
    using FactCounts = std::unordered_map<Key, long long, KeyHash>;
    struct Shard {
        mutable std::mutex lock;
        std::unordered_map<std::string, long long> counts;
        FactCounts facts;
    };
    void Settle(const Counts &Batch, const Rows &Facts);
    Shard &ShardOf(std::string_view Code) const;
    void Loop();

    Writer write_;
    std::chrono::milliseconds interval_;
    mutable Shard shards_[ShardCount];

    // The batch being written, still counted by Pending until it is committed.
    mutable std::mutex flushLock_;
    mutable std::mutex inFlightLock_;
    std::unordered_map<std::string, long long> inFlight_;
    FactCounts inFlightFacts_;

    std::mutex stopLock_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace KurzoShare::Web

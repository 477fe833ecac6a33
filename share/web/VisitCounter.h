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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/VisitStats.h"
#include "web/VisitFactsOf.h"

namespace KurzoShare::Web {

class VisitCounter {
public:
    using Counts = std::vector<std::pair<std::string, long long>>;
    using Rows = std::vector<VisitRow>;
    // Writes one batch (the totals and the facts) in one transaction; false
    // when it could not (the counts are kept and tried again with the next batch).
    using Writer = std::function<bool(const Counts &, const Rows &)>;

    // Finds a visit's facts (nullopt: no visit) on the counter's own thread.
    using Classer = std::function<std::optional<VisitFacts>(const VisitSeen &)>;

    VisitCounter(Writer Write, std::chrono::milliseconds Interval = std::chrono::seconds(1));
    // Writes what is left.
    ~VisitCounter();
    VisitCounter(const VisitCounter &) = delete;
    VisitCounter &operator=(const VisitCounter &) = delete;

    // Facts, when given, are counted too; without them only the total.
    void Add(std::string_view Code, const VisitFacts *Facts = nullptr);
    // A visit whose facts are costly to find (a user-agent not classed yet):
    // kept as seen and classed by Class when the batch is taken, so the
    // caller's thread never runs the crawler list. Pending counts it till
    // then (a crawler's is dropped when classed); past a bound per batch a
    // visit counts without facts.
    void AddUnclassed(std::string_view Code, const VisitSeen &Seen);
    // Set before the first AddUnclassed.
    void ClassWith(Classer Class);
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
    struct Unclassed {
        std::string code, method, userAgent, referer, client;
        std::chrono::system_clock::time_point when;
    };
    void Settle(const Counts &Batch, const Rows &Facts);
    void ClassUnclassed();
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

    mutable std::mutex unclassedLock_;
    Classer class_;
    std::vector<Unclassed> unclassed_;
    std::unordered_map<std::string, long long> unclassedCounts_; // by code, till each is classed

    std::mutex stopLock_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace KurzoShare::Web

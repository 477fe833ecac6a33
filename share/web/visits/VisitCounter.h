#pragma once
// Visits of short links, counted in memory on the redirect's path and
// written in one batch per interval by a thread of its own. A redirect costs
// one short lock of one of several shards, never a write. At SIGKILL the
// visits of the last interval (and of a batch the store had not committed)
// are lost; a clean stop writes everything. Beside each code's total it
// counts the visits per day and each fact's values (referrer, browser, ...),
// a bounded number of them per link and day (VisitTallies), written with it.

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
#include "web/visits/VisitFactsOf.h"
#include "web/visits/VisitTallies.h"

namespace KurzoShare::Web {

class VisitCounter {
public:
    using Counts = std::vector<std::pair<std::string, long long>>;
    using Rows = std::vector<VisitDay>;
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

    // Facts, when given, are counted too; without them only the total. InStore: the store has
    // counted the total already (a visit taken from a limit), so only the facts are added.
    void Add(std::string_view Key, const VisitFacts *Facts = nullptr, bool InStore = false);
    // A visit whose facts are costly to find (a user-agent not classed yet):
    // kept as seen and classed by Class when the batch is taken, so the
    // caller's thread never runs the crawler list. Pending counts it till
    // then (a crawler's is dropped when classed); past a bound per batch a
    // visit counts without facts.
    void AddUnclassed(std::string_view Key, const VisitSeen &Seen, bool InStore = false);
    // Set before the first AddUnclassed.
    void ClassWith(Classer Class);
    // Visits of Key not yet committed by the writer: one shard's lock.
    long long Pending(std::string_view Key) const;
    // A removed link's counts go with it.
    void Forget(std::string_view Key);
    // Writes the batch now, on the calling thread; false when the writer failed.
    bool Flush();

private:
    // What a link's counts are kept under, and how it is hashed and found
    // from the callers' view of it (without making a string).
    using LinkKey = std::string;
    using LinkView = std::string_view;
    struct LinkHash {
        using is_transparent = void;
        std::size_t operator()(LinkView Key) const { return std::hash<LinkView>{}(Key); }
    };
    struct LinkEqual {
        using is_transparent = void;
        bool operator()(LinkView A, LinkView B) const { return A == B; }
    };

    static constexpr std::size_t ShardCount = 16;
    using Tally = VisitTally;
    // A link's counts stay in place from batch to batch while it is visited,
    // so that a visit of a known link and values copies nothing; an entry
    // idle for a whole interval goes.
    struct Entry {
        Tally total;
        long long unclassed = 0; // waiting in unclassed_
        long long unclassedInStore = 0; // the same, counted in the store already: not pending
        VisitTallies facts;
    };
    struct Shard {
        mutable std::mutex lock;
        std::unordered_map<LinkKey, Entry, LinkHash, LinkEqual> links;
    };
    struct Unclassed {
        LinkKey code;
        std::string method, userAgent, referer, client;
        std::chrono::system_clock::time_point when;
        std::string route;
        bool inStore = false;
        bool scan = false;
    };
    static void Count(Entry &Link, const VisitFacts *Facts, bool InStore = false);
    Entry &EntryOf(Shard &S, LinkView Key);
    void Take(Counts &Batch, Rows &Facts);
    void EndFlight();
    void ClassUnclassed();
    Shard &ShardOf(LinkView Key) const;
    void Loop();

    Writer write_;
    std::chrono::milliseconds interval_;
    mutable Shard shards_[ShardCount];

    std::mutex flushLock_;

    // Taken before a shard's lock where both are held.
    mutable std::mutex unclassedLock_;
    Classer class_;
    std::vector<Unclassed> unclassed_;

    std::mutex stopLock_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace KurzoShare::Web

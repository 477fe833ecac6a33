#pragma once
// Visits of short links, counted in memory on the redirect's path and
// written in one batch per interval by a thread of its own. A redirect costs
// one short lock of one of several shards, never a write. At SIGKILL the
// visits of the last interval (and of a batch the store had not committed)
// are lost; a clean stop writes everything.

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

namespace KurzoShare::Web {

class VisitCounter {
public:
    using Counts = std::vector<std::pair<std::string, long long>>;
    // Writes one batch in one transaction; false when it could not (the
    // counts are kept and tried again with the next batch).
    using Writer = std::function<bool(const Counts &)>;

    VisitCounter(Writer Write, std::chrono::milliseconds Interval = std::chrono::seconds(1));
    // Writes what is left.
    ~VisitCounter();
    VisitCounter(const VisitCounter &) = delete;
    VisitCounter &operator=(const VisitCounter &) = delete;

    void Add(std::string_view Code);
    // Visits of Code not yet committed by the writer.
    long long Pending(std::string_view Code) const;
    // A removed link's counts go with it.
    void Forget(std::string_view Code);
    // Writes the batch now, on the calling thread; false when the writer failed.
    bool Flush();

private:
    static constexpr std::size_t ShardCount = 16;
    struct Shard {
        mutable std::mutex lock;
        std::unordered_map<std::string, long long> counts;
    };
    Shard &ShardOf(std::string_view Code) const;
    void Loop();

    Writer write_;
    std::chrono::milliseconds interval_;
    mutable Shard shards_[ShardCount];

    // The batch being written, still counted by Pending until it is committed.
    mutable std::mutex flushLock_;
    mutable std::mutex inFlightLock_;
    std::unordered_map<std::string, long long> inFlight_;

    std::mutex stopLock_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace KurzoShare::Web

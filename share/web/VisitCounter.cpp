#include "web/VisitCounter.h"

namespace KurzoShare::Web {
namespace {

// Counts held back after failed writes, bounded so that a store that never
// comes back cannot grow the memory without end.
constexpr std::size_t MaxHeldCodes = 1 << 20;

} // namespace

VisitCounter::VisitCounter(Writer Write, std::chrono::milliseconds Interval)
    : write_(std::move(Write)), interval_(Interval)
{
    thread_ = std::thread([this] { Loop(); });
}

VisitCounter::~VisitCounter()
{
    {
        std::lock_guard guard(stopLock_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    thread_.join();
    Flush();
}

VisitCounter::Shard &VisitCounter::ShardOf(std::string_view Code) const
{
    return shards_[std::hash<std::string_view>{}(Code) % ShardCount];
}

void VisitCounter::Add(std::string_view Code)
{
    Shard &shard = ShardOf(Code);
    std::lock_guard guard(shard.lock);
    auto found = shard.counts.find(std::string(Code));
    if (found != shard.counts.end())
        ++found->second;
    else
        shard.counts.emplace(std::string(Code), 1);
}

long long VisitCounter::Pending(std::string_view Code) const
{
    const std::string code(Code);
    long long total = 0;
    {
        Shard &shard = ShardOf(Code);
        std::lock_guard guard(shard.lock);
        if (auto found = shard.counts.find(code); found != shard.counts.end())
            total += found->second;
    }
    std::lock_guard guard(inFlightLock_);
    if (auto found = inFlight_.find(code); found != inFlight_.end())
        total += found->second;
    return total;
}

void VisitCounter::Forget(std::string_view Code)
{
    const std::string code(Code);
    {
        Shard &shard = ShardOf(Code);
        std::lock_guard guard(shard.lock);
        shard.counts.erase(code);
    }
    std::lock_guard guard(inFlightLock_);
    inFlight_.erase(code);
}

bool VisitCounter::Flush()
{
    std::lock_guard flushing(flushLock_);
    {
        std::lock_guard guard(inFlightLock_);
        for (Shard &shard : shards_) {
            std::unordered_map<std::string, long long> taken;
            {
                std::lock_guard shardGuard(shard.lock);
                taken.swap(shard.counts);
            }
            for (auto &[code, count] : taken)
                inFlight_[code] += count;
        }
        if (inFlight_.empty())
            return true;
    }
    Counts batch;
    {
        std::lock_guard guard(inFlightLock_);
        batch.reserve(inFlight_.size());
        for (const auto &[code, count] : inFlight_)
            batch.emplace_back(code, count);
    }
    const bool written = write_(batch);
    std::lock_guard guard(inFlightLock_);
    if (written) {
        // Forget may have dropped a code meanwhile; the rest is committed now.
        for (const auto &[code, count] : batch) {
            auto found = inFlight_.find(code);
            if (found == inFlight_.end())
                continue;
            found->second -= count;
            if (found->second <= 0)
                inFlight_.erase(found);
        }
    } else if (inFlight_.size() > MaxHeldCodes) {
        inFlight_.clear();
    }
    return written;
}

void VisitCounter::Loop()
{
    std::unique_lock guard(stopLock_);
    while (!stopping_) {
        if (stopWake_.wait_for(guard, interval_, [this] { return stopping_; }))
            break;
        guard.unlock();
        Flush();
        guard.lock();
    }
}

} // namespace KurzoShare::Web

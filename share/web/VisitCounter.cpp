#include "web/VisitCounter.h"

namespace KurzoShare::Web {
namespace {

// Counts held back after failed writes, bounded so that a store that never
// comes back cannot grow the memory without end.
constexpr std::size_t MaxHeldCodes = 1 << 20;
// Visits kept unclassed per batch: a flood of made-up user-agents is
// bounded in memory (a few MB) and in the counter thread's time per batch.
constexpr std::size_t MaxUnclassed = 4096;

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

void VisitCounter::Add(std::string_view Code, const VisitFacts *Facts)
{
    Shard &shard = ShardOf(Code);
    std::lock_guard guard(shard.lock);
    auto found = shard.counts.find(std::string(Code));
    if (found != shard.counts.end())
        ++found->second;
    else
        shard.counts.emplace(std::string(Code), 1);
    if (Facts)
        ++shard.facts[Key{std::string(Code), *Facts}];
}

void VisitCounter::ClassWith(Classer Class)
{
    std::lock_guard guard(unclassedLock_);
    class_ = std::move(Class);
}

void VisitCounter::AddUnclassed(std::string_view Code, const VisitSeen &Seen)
{
    {
        std::lock_guard guard(unclassedLock_);
        if (class_ && unclassed_.size() < MaxUnclassed) {
            unclassed_.push_back(Unclassed{std::string(Code), std::string(Seen.method), std::string(Seen.userAgent),
                                           std::string(Seen.referer), std::string(Seen.client), Seen.when});
            ++unclassedCounts_[std::string(Code)];
            return;
        }
    }
    Add(Code);
}

// On the counter's thread (or the one flushing), before the batch is taken.
void VisitCounter::ClassUnclassed()
{
    std::vector<Unclassed> taken;
    Classer classer;
    {
        std::lock_guard guard(unclassedLock_);
        taken.swap(unclassed_);
        classer = class_;
    }
    for (const Unclassed &visit : taken) {
        const auto facts = classer(VisitSeen{visit.method, visit.userAgent, visit.referer, visit.client, visit.when});
        // Counted and no longer unclassed at once, so that Pending never sees it twice or not at all.
        std::lock_guard guard(unclassedLock_);
        auto found = unclassedCounts_.find(visit.code);
        if (found == unclassedCounts_.end())
            continue; // forgotten meanwhile
        if (--found->second <= 0)
            unclassedCounts_.erase(found);
        if (facts)
            Add(visit.code, &*facts);
    }
}

long long VisitCounter::Pending(std::string_view Code) const
{
    const std::string code(Code);
    long long total = 0;
    {
        std::lock_guard unclassed(unclassedLock_);
        if (auto found = unclassedCounts_.find(code); found != unclassedCounts_.end())
            total += found->second;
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
        std::lock_guard guard(unclassedLock_);
        std::erase_if(unclassed_, [&](const Unclassed &Visit) { return Visit.code == code; });
        unclassedCounts_.erase(code);
    }
    {
        Shard &shard = ShardOf(Code);
        std::lock_guard guard(shard.lock);
        shard.counts.erase(code);
        std::erase_if(shard.facts, [&](const auto &Entry) { return Entry.first.code == code; });
    }
    std::lock_guard guard(inFlightLock_);
    inFlight_.erase(code);
    std::erase_if(inFlightFacts_, [&](const auto &Entry) { return Entry.first.code == code; });
}

bool VisitCounter::Flush()
{
    std::lock_guard flushing(flushLock_);
    ClassUnclassed();
    Counts batch;
    Rows facts;
    {
        std::lock_guard guard(inFlightLock_);
        for (Shard &shard : shards_) {
            std::unordered_map<std::string, long long> taken;
            FactCounts takenFacts;
            {
                std::lock_guard shardGuard(shard.lock);
                taken.swap(shard.counts);
                takenFacts.swap(shard.facts);
            }
            for (auto &[code, count] : taken)
                inFlight_[code] += count;
            for (auto &[key, count] : takenFacts)
                inFlightFacts_[key] += count;
        }
        if (inFlight_.empty() && inFlightFacts_.empty())
            return true;
        batch.reserve(inFlight_.size());
        for (const auto &[code, count] : inFlight_)
            batch.emplace_back(code, count);
        facts.reserve(inFlightFacts_.size());
        for (const auto &[key, count] : inFlightFacts_)
            facts.push_back(VisitRow{key.code, key.facts, count});
    }
    const bool written = write_(batch, facts);
    std::lock_guard guard(inFlightLock_);
    if (written) {
        Settle(batch, facts);
    } else if (inFlight_.size() > MaxHeldCodes || inFlightFacts_.size() > MaxHeldCodes) {
        inFlight_.clear();
        inFlightFacts_.clear();
    }
    return written;
}

// Forget may have dropped a code meanwhile; the rest is committed now.
void VisitCounter::Settle(const Counts &Batch, const Rows &Facts)
{
    for (const auto &[code, count] : Batch) {
        auto found = inFlight_.find(code);
        if (found == inFlight_.end())
            continue;
        found->second -= count;
        if (found->second <= 0)
            inFlight_.erase(found);
    }
    for (const VisitRow &row : Facts) {
        auto found = inFlightFacts_.find(Key{row.code, row.facts});
        if (found == inFlightFacts_.end())
            continue;
        found->second -= row.visits;
        if (found->second <= 0)
            inFlightFacts_.erase(found);
    }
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

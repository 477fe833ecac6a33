#include "web/visits/VisitCounter.h"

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

VisitCounter::Shard &VisitCounter::ShardOf(LinkView Key) const
{
    return shards_[LinkHash{}(Key) % ShardCount];
}

// Under the shard's lock.
VisitCounter::Entry &VisitCounter::EntryOf(Shard &S, LinkView Key)
{
    if (auto found = S.links.find(Key); found != S.links.end())
        return found->second;
    return S.links.emplace(LinkKey(Key), Entry{}).first->second;
}

// Under the shard's lock: a known link's known facts are found, not copied.
void VisitCounter::Count(Entry &Link, const VisitFacts *Facts, bool InStore)
{
    if (!InStore)
        ++Link.total.fresh;
    if (!Facts)
        return;
    Link.facts.Count(*Facts);
}

void VisitCounter::Add(std::string_view Key, const VisitFacts *Facts, bool InStore)
{
    if (InStore && !Facts)
        return;
    Shard &shard = ShardOf(Key);
    std::lock_guard guard(shard.lock);
    Count(EntryOf(shard, Key), Facts, InStore);
}

void VisitCounter::ClassWith(Classer Class)
{
    std::lock_guard guard(unclassedLock_);
    class_ = std::move(Class);
}

void VisitCounter::AddUnclassed(std::string_view Key, const VisitSeen &Seen, bool InStore)
{
    {
        std::lock_guard guard(unclassedLock_);
        if (class_ && unclassed_.size() < MaxUnclassed) {
            unclassed_.push_back(Unclassed{LinkKey(Key), std::string(Seen.method), std::string(Seen.userAgent),
                                           std::string(Seen.referer), std::string(Seen.client), Seen.when,
                                           std::string(Seen.route), InStore, Seen.scan});
            // Held with the list's lock, so that every visit in the list is counted as unclassed.
            Shard &shard = ShardOf(Key);
            std::lock_guard shardGuard(shard.lock);
            Entry &entry = EntryOf(shard, Key);
            ++(InStore ? entry.unclassedInStore : entry.unclassed);
            return;
        }
    }
    Add(Key, nullptr, InStore);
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
        const auto facts = classer(VisitSeen{visit.method, visit.userAgent, visit.referer, visit.client, visit.when, visit.route, visit.scan});
        // Counted and no longer unclassed at once, so that Pending never sees it twice or not at all.
        Shard &shard = ShardOf(visit.code);
        std::lock_guard guard(shard.lock);
        auto found = shard.links.find(LinkView(visit.code));
        if (found == shard.links.end())
            continue; // forgotten meanwhile
        long long &waiting = visit.inStore ? found->second.unclassedInStore : found->second.unclassed;
        if (waiting <= 0)
            continue;
        --waiting;
        if (facts)
            Count(found->second, &*facts, visit.inStore);
    }
}

long long VisitCounter::Pending(std::string_view Key) const
{
    const Shard &shard = ShardOf(Key);
    std::lock_guard guard(shard.lock);
    const auto found = shard.links.find(Key);
    if (found == shard.links.end())
        return 0;
    const Entry &link = found->second;
    return link.total.fresh + link.total.inFlight + link.unclassed;
}

void VisitCounter::Forget(std::string_view Key)
{
    std::lock_guard guard(unclassedLock_);
    std::erase_if(unclassed_, [&](const Unclassed &Visit) { return Visit.code == Key; });
    Shard &shard = ShardOf(Key);
    std::lock_guard shardGuard(shard.lock);
    if (auto found = shard.links.find(Key); found != shard.links.end())
        shard.links.erase(found);
}

// What was counted since the last batch joins what is in flight, and all
// that is in flight is the batch. Counts idle for a whole interval go.
void VisitCounter::Take(Counts &Batch, Rows &Facts)
{
    for (Shard &shard : shards_) {
        std::lock_guard guard(shard.lock);
        for (auto link = shard.links.begin(); link != shard.links.end();) {
            Entry &entry = link->second;
            entry.total.inFlight += std::exchange(entry.total.fresh, 0);
            entry.facts.Take(link->first, Facts);
            if (entry.total.inFlight == 0 && entry.unclassed == 0 && entry.unclassedInStore == 0 &&
                entry.facts.empty()) {
                link = shard.links.erase(link);
                continue;
            }
            if (entry.total.inFlight != 0)
                Batch.emplace_back(link->first, entry.total.inFlight);
            ++link;
        }
    }
}

// The batch is committed (or dropped): only Flush, one at a time, moves
// counts into flight, so all that is in flight now was in the batch.
void VisitCounter::EndFlight()
{
    for (Shard &shard : shards_) {
        std::lock_guard guard(shard.lock);
        for (auto &[key, entry] : shard.links) {
            entry.total.inFlight = 0;
            entry.facts.EndFlight();
        }
    }
}

bool VisitCounter::Flush()
{
    std::lock_guard flushing(flushLock_);
    ClassUnclassed();
    Counts batch;
    Rows facts;
    Take(batch, facts);
    if (batch.empty() && facts.empty())
        return true;
    const bool written = write_(batch, facts);
    if (written || batch.size() > MaxHeldCodes || facts.size() > MaxHeldCodes)
        EndFlight();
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

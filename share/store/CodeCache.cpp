/*
 * Implements CodeCache as 16 independent shards picked by the key's hash. Each shard is a slot
 * array under its own mutex, with a hash index from code to slot, a free list of emptied slots and
 * a CLOCK hand for eviction. Put charges each entry's cost against the shard's byte budget and
 * evicts until the new entry fits. Find checks expiry lazily and marks the entry referenced, so
 * the hand spares it once. Byte and entry totals are sums over the shards.
 */
#include "store/CodeCache.h"

#include <algorithm>
#include <deque>
#include <functional>

namespace KurzoShare {
namespace {

constexpr std::size_t ShardCount = 16;
// A slot, its index node and two allocation headers, roughly.
constexpr std::size_t EntryOverhead = 160;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view Text) const { return std::hash<std::string_view>{}(Text); }
};

} // namespace

class CodeCache::Shard {
public:
    // A MaxEntries of 0 becomes 1, which happens for any total below 16 after the split among the
    // shards.
    Shard(std::size_t MaxBytes, std::size_t MaxEntries, Clock::duration Ttl)
        : maxBytes_(MaxBytes), maxEntries_(std::max<std::size_t>(MaxEntries, 1)), ttl_(Ttl)
    {
    }

    std::optional<std::string> Find(std::string_view Key, Extra *Out)
    {
        std::lock_guard lock(mutex_);
        const auto hit = index_.find(Key);
        if (hit == index_.end())
            return std::nullopt;
        Slot &slot = slots_[hit->second];
        // Expiry is only checked here, on a hit: an expired entry is dropped and reported as a
        // miss, and until then it stays held like any other entry.
        if (ttl_ != Clock::duration::zero() && Clock::now() >= slot.expires) {
            Drop(hit->second);
            return std::nullopt;
        }
        slot.referenced = true;
        if (Out)
            *Out = slot.extra;
        // Returns a copy of the string, taken under the lock.
        return slot.value;
    }

    void Put(std::string_view Key, std::string_view Value, Extra With, std::size_t ExtraBytes)
    {
        const std::size_t cost = Cost(Key, Value) + ExtraBytes;
        // An entry that alone exceeds the shard's budget is not stored, and an older entry under
        // Key is left as it was.
        if (cost > maxBytes_)
            return;
        std::lock_guard lock(mutex_);
        // Dropping the old entry first returns its cost to bytes_ before the room check.
        if (const auto hit = index_.find(Key); hit != index_.end())
            Drop(hit->second);
        // The test index_.size() >= maxEntries_ leaves room for exactly one more entry: with a cap
        // of 1 and one entry held, that entry goes. With a 1024 KiB budget, 900 KiB held and a
        // cost of 200 KiB, entries are evicted until at most 824 KiB remains.
        while (!index_.empty() && (bytes_ + cost > maxBytes_ || index_.size() >= maxEntries_))
            EvictOne();
        std::size_t at;
        if (!free_.empty()) {
            at = free_.back();
            free_.pop_back();
        } else {
            at = slots_.size();
            slots_.emplace_back();
        }
        Slot &slot = slots_[at];
        slot.code.assign(Key);
        slot.value.assign(Value);
        slot.extra = std::move(With);
        slot.extraBytes = ExtraBytes;
        slot.used = true;
        // A new entry has not been used yet: one pass of the hand may take it.
        slot.referenced = false;
        if (ttl_ != Clock::duration::zero())
            slot.expires = Clock::now() + ttl_;
        // The index key is a view of slot.code, so it is inserted only after the code is assigned;
        // the deque keeps the slot from moving afterwards.
        index_.emplace(slot.code, at);
        bytes_ += cost;
    }

    void Forget(std::string_view Key)
    {
        std::lock_guard lock(mutex_);
        if (const auto hit = index_.find(Key); hit != index_.end())
            Drop(hit->second);
    }

    void Clear()
    {
        std::lock_guard lock(mutex_);
        for (std::size_t at = 0; at < slots_.size(); ++at)
            if (slots_[at].used)
                Drop(at);
    }

    std::size_t Bytes() const
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::size_t Entries() const
    {
        std::lock_guard lock(mutex_);
        return index_.size();
    }

private:
    struct Slot {
        std::string code, value;
        Extra extra;
        std::size_t extraBytes = 0;
        Clock::time_point expires{};
        bool used = false;
        bool referenced = false;
    };

    void Drop(std::size_t At)
    {
        Slot &slot = slots_[At];
        // The index entry is erased before code is emptied, because the key is a view into that
        // string.
        bytes_ -= Cost(slot.code, slot.value) + slot.extraBytes;
        index_.erase(std::string_view(slot.code));
        slot.used = false;
        // Give the memory back: an evicted long link may be large.
        std::string().swap(slot.code);
        std::string().swap(slot.value);
        slot.extra.reset();
        slot.extraBytes = 0;
        free_.push_back(At);
    }

    // Only called with at least one entry in use, so the loop ends within two turns.
    void EvictOne()
    {
        for (;;) {
            if (hand_ >= slots_.size())
                hand_ = 0;
            // The hand moves past every slot it looks at, whether it clears a mark or evicts.
            const std::size_t at = hand_++;
            Slot &slot = slots_[at];
            if (!slot.used)
                continue;
            if (slot.referenced) {
                slot.referenced = false;
                continue;
            }
            Drop(at);
            return;
        }
    }

    mutable std::mutex mutex_;
    const std::size_t maxBytes_;
    const std::size_t maxEntries_;
    const Clock::duration ttl_;
    std::deque<Slot> slots_; // a deque: the index holds views of the codes, which must not move
    std::vector<std::size_t> free_;
    std::unordered_map<std::string_view, std::size_t, StringHash, std::equal_to<>> index_;
    std::size_t hand_ = 0;
    std::size_t bytes_ = 0;
};

CodeCache::CodeCache(std::size_t MaxBytes, std::size_t MaxEntries, Clock::duration Ttl)
{
    // Budgets are split evenly: a MaxBytes of 16 MiB gives each shard 1 MiB. A key whose shard is
    // full causes an eviction there even when other shards have room.
    shards_.reserve(ShardCount);
    for (std::size_t i = 0; i < ShardCount; ++i)
        shards_.push_back(std::make_unique<Shard>(MaxBytes / ShardCount, MaxEntries / ShardCount, Ttl));
}

CodeCache::~CodeCache() = default;

std::size_t CodeCache::Cost(std::string_view Key, std::string_view Value)
{
    return Key.size() + Value.size() + EntryOverhead;
}

CodeCache::Shard &CodeCache::ShardOf(std::string_view Key) const
{
    // The same key always maps to the same shard, so Find, Put and Forget for it meet under one
    // lock.
    return *shards_[std::hash<std::string_view>{}(Key) % shards_.size()];
}

std::optional<std::string> CodeCache::Find(std::string_view Key) { return ShardOf(Key).Find(Key, nullptr); }
std::optional<std::string> CodeCache::Find(std::string_view Key, Extra *Out) { return ShardOf(Key).Find(Key, Out); }
void CodeCache::Put(std::string_view Key, std::string_view Value, Extra With, std::size_t ExtraBytes)
{
    ShardOf(Key).Put(Key, Value, std::move(With), ExtraBytes);
}
void CodeCache::Forget(std::string_view Key) { ShardOf(Key).Forget(Key); }

void CodeCache::Clear()
{
    for (auto &shard : shards_)
        shard->Clear();
}

// Each shard is read under its own lock in turn, so while others write, the sum is not one
// consistent snapshot.
std::size_t CodeCache::Bytes() const
{
    std::size_t total = 0;
    for (const auto &shard : shards_)
        total += shard->Bytes();
    return total;
}

std::size_t CodeCache::Entries() const
{
    std::size_t total = 0;
    for (const auto &shard : shards_)
        total += shard->Entries();
    return total;
}

} // namespace KurzoShare

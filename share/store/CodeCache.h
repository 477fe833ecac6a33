#pragma once
// A bounded map from short code to long link, for the redirects that follow a
// look-up. Bounded in entries and in bytes; when full it evicts one entry at a
// time by the CLOCK rule (an entry used since the hand last passed gets
// another round), so a working set larger than the cache still mostly hits.
// Entries may carry a time to live, which the cache of unknown codes uses.
// Split into shards, each with its own lock, so threads rarely meet. Beside
// its string an entry may hold a shared object made once (a link's parsed
// rules), handed out as it is.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace KurzoShare {

class CodeCache {
public:
    using Clock = std::chrono::steady_clock;

    // Ttl zero: entries live until evicted or forgotten.
    CodeCache(std::size_t MaxBytes, std::size_t MaxEntries, Clock::duration Ttl = {});
    ~CodeCache();
    CodeCache(const CodeCache &) = delete;
    CodeCache &operator=(const CodeCache &) = delete;

    using Extra = std::shared_ptr<const void>;
    std::optional<std::string> Find(std::string_view Key);
    // The same, and the entry's shared object into Out (when Out is given).
    std::optional<std::string> Find(std::string_view Key, Extra *Out);
    // ExtraBytes: what the shared object counts against the byte bound.
    void Put(std::string_view Key, std::string_view Value, Extra With = {}, std::size_t ExtraBytes = 0);
    void Forget(std::string_view Key);
    void Clear();

    // What an entry counts against the byte bound.
    static std::size_t Cost(std::string_view Key, std::string_view Value);
    std::size_t Bytes() const;
    std::size_t Entries() const;

private:
    class Shard;
    Shard &ShardOf(std::string_view Key) const;
    std::vector<std::unique_ptr<Shard>> shards_;
};

} // namespace KurzoShare

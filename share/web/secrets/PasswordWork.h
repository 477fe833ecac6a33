#pragma once
// Argon2id hashing and checking of passwords (libsodium's crypto_pwhash_str),
// on threads of their own: each costs tens of milliseconds and 64 MiB, which
// a serving thread must never spend.
// Every job is queued under a key (a link, an account name, the account that
// makes a link) and the workers take one job of each waiting key in turn, a key
// never on two workers at once, so a flood against one key waits behind itself
// only and holds one worker at most: with more workers than flooded keys another
// key's job starts at once. Each key's queue is bounded, and so is the whole;
// past either a job is answered at once as busy.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KurzoShare::Web {

enum class PasswordCheck {
    Match,
    Mismatch,
    Busy,    // this key's queue (or the whole) was full: try again in a moment
    Stopped, // the work is stopping
};

class PasswordWork {
public:
    // The hash in libsodium's string form; nothing when it failed or was refused.
    using HashDone = std::function<void(std::optional<std::string>)>;
    using CheckDone = std::function<void(PasswordCheck)>;
    // What a busy answer tells to wait, in seconds: a full queue of one key drains within it.
    static constexpr long long BusyWait = 2;

    // Workers: each holds up to 64 MiB while it hashes; by default half the cores, 2 to 4.
    explicit PasswordWork(std::size_t MaxQueued = 64, std::size_t MaxPerKey = 8, std::size_t Workers = DefaultWorkers());
    static std::size_t DefaultWorkers();
    // Answers what is still queued, then stops.
    ~PasswordWork();
    PasswordWork(const PasswordWork &) = delete;
    PasswordWork &operator=(const PasswordWork &) = delete;

    // Done is called on the worker's thread (or at once, when refused).
    void Hash(const std::string &Key, std::string Password, HashDone Done);
    void Check(const std::string &Key, std::string Password, std::string Hash, CheckDone Done);

private:
    // Nothing when queued; else why not.
    std::optional<PasswordCheck> Push(const std::string &Key, std::function<void()> Job);
    void Run();

    const std::size_t maxQueued_, maxPerKey_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::unordered_map<std::string, std::deque<std::function<void()>>> queues_;
    std::deque<std::string> turns_; // each key with jobs and on no worker once, the next to be served first
    std::unordered_set<std::string> running_; // the keys on a worker now
    std::size_t queued_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The keys jobs are queued under: the checks of one link's password, and the hashes of
// what one account (or, without one, one client address) makes or changes.
inline std::string LinkWorkKey(std::string_view LinkKey) { return "link " + std::string(LinkKey); }
inline std::string AccountWorkKey(long long Account) { return "account " + std::to_string(Account); }
inline std::string AddressWorkKey(std::string_view Client) { return "address " + std::string(Client); }

// Blocking forms, for tools and tests.
std::optional<std::string> HashPassword(const std::string &Password);
bool PasswordMatches(const std::string &Password, const std::string &Hash);

} // namespace KurzoShare::Web

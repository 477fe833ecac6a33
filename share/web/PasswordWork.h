#pragma once
// Argon2id hashing and checking of link passwords (libsodium's
// crypto_pwhash_str), on a thread of their own: each costs tens of
// milliseconds and 64 MiB, which a serving thread must never spend.
// The queue is bounded; past it a job is answered at once as refused.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace KurzoShare::Web {

class PasswordWork {
public:
    // The hash in libsodium's string form; nothing when it failed or the queue was full.
    using HashDone = std::function<void(std::optional<std::string>)>;
    // Whether the password matched; nothing when the queue was full.
    using CheckDone = std::function<void(std::optional<bool>)>;

    explicit PasswordWork(std::size_t MaxQueued = 64);
    // Answers what is still queued, then stops.
    ~PasswordWork();
    PasswordWork(const PasswordWork &) = delete;
    PasswordWork &operator=(const PasswordWork &) = delete;

    // Done is called on the worker's thread (or at once, when refused).
    void Hash(std::string Password, HashDone Done);
    void Check(std::string Password, std::string Hash, CheckDone Done);

private:
    bool Push(std::function<void()> Job);
    void Run();

    const std::size_t maxQueued_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

// Blocking forms, for tools and tests.
std::optional<std::string> HashPassword(const std::string &Password);
bool PasswordMatches(const std::string &Password, const std::string &Hash);

} // namespace KurzoShare::Web

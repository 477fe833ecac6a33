/*
 * Hashes and checks passwords with Argon2id on a small pool of threads, queued per key. Push
 * admits a job under total and per-key bounds. Each worker takes one job from the key at the front
 * of the turns, runs it outside the lock, and puts that key back at the end if it has more. Hash
 * and Check wrap the password work and callback into such jobs, and call the callback at once when
 * Push refuses.
 */
#include "web/secrets/PasswordWork.h"

#include <sodium.h>

#include <algorithm>
#include <memory>

namespace KurzoShare::Web {

std::optional<std::string> HashPassword(const std::string &Password)
{
    if (sodium_init() < 0)
        return std::nullopt;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, Password.data(), Password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    return std::string(out);
}

bool PasswordMatches(const std::string &Password, const std::string &Hash)
{
    // A hash that could not fit, with its NUL, in crypto_pwhash_STRBYTES is refused before verify
    // reads it.
    if (sodium_init() < 0 || Hash.empty() || Hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(Hash.c_str(), Password.data(), Password.size()) == 0;
}

std::size_t PasswordWork::DefaultWorkers()
{
    // hardware_concurrency gives 0 when unknown, which clamps up to 2; 16 threads give 8, clamped
    // to 4.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
}

PasswordWork::PasswordWork(std::size_t MaxQueued, std::size_t MaxPerKey, std::size_t Workers)
    : maxQueued_(MaxQueued), maxPerKey_(std::max<std::size_t>(1, MaxPerKey))
{
    for (std::size_t i = 0; i < std::max<std::size_t>(1, Workers); ++i)
        workers_.emplace_back([this] { Run(); });
}

// Jobs already queued still run: workers leave only when stopping and no turns remain, and join
// waits for them.
PasswordWork::~PasswordWork()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto &worker : workers_)
        worker.join();
}

std::optional<PasswordCheck> PasswordWork::Push(const std::string &Key, std::function<void()> Job)
{
    {
        std::lock_guard guard(lock_);
        if (stopping_)
            return PasswordCheck::Stopped;
        if (queued_ >= maxQueued_)
            return PasswordCheck::Busy;
        // A key is in turns_ at most once; while it runs, its worker puts it back. With one
        // worker, A queued three times then B once run as A, B, A, A.
        auto [queue, added] = queues_.try_emplace(Key);
        if (queue->second.size() >= maxPerKey_)
            return PasswordCheck::Busy;
        // A key on a worker gets its turn back when that job is done.
        if (added && !running_.contains(Key))
            turns_.push_back(Key);
        queue->second.push_back(std::move(Job));
        ++queued_;
    }
    wake_.notify_one();
    return std::nullopt;
}

void PasswordWork::Hash(const std::string &Key, std::string Password, HashDone Done)
{
    // Shared so that the callback outlives a refused job dropped inside Push; either refusal
    // reaches it as nullopt, like a failed hash.
    auto done = std::make_shared<HashDone>(std::move(Done));
    if (Push(Key, [password = std::move(Password), done]() mutable {
            (*done)(HashPassword(password));
            sodium_memzero(password.data(), password.size());
        }))
        (*done)(std::nullopt);
}

void PasswordWork::Check(const std::string &Key, std::string Password, std::string Hash, CheckDone Done)
{
    auto done = std::make_shared<CheckDone>(std::move(Done));
    if (const auto refused = Push(Key, [password = std::move(Password), hash = std::move(Hash), done]() mutable {
            (*done)(PasswordMatches(password, hash) ? PasswordCheck::Match : PasswordCheck::Mismatch);
            sodium_memzero(password.data(), password.size());
        }))
        (*done)(*refused);
}

void PasswordWork::Run()
{
    for (;;) {
        std::function<void()> job;
        std::string key;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !turns_.empty(); });
            if (turns_.empty())
                return;
            // One job of the key whose turn it is; the key is off the turns while it runs.
            key = std::move(turns_.front());
            turns_.pop_front();
            const auto queue = queues_.find(key);
            job = std::move(queue->second.front());
            queue->second.pop_front();
            --queued_;
            if (queue->second.empty())
                queues_.erase(queue);
            running_.insert(key);
        }
        job();
        bool more = false;
        {
            std::lock_guard guard(lock_);
            running_.erase(key);
            // Back at the end of the turns when it has more.
            if (queues_.contains(key)) {
                turns_.push_back(std::move(key));
                more = true;
            }
        }
        if (more)
            wake_.notify_one();
    }
}

} // namespace KurzoShare::Web

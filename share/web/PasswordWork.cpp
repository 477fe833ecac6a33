#include "web/PasswordWork.h"

#include <sodium.h>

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
    if (sodium_init() < 0 || Hash.empty() || Hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(Hash.c_str(), Password.data(), Password.size()) == 0;
}

PasswordWork::PasswordWork(std::size_t MaxQueued) : maxQueued_(MaxQueued), worker_([this] { Run(); }) {}

PasswordWork::~PasswordWork()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool PasswordWork::Push(std::function<void()> Job)
{
    {
        std::lock_guard guard(lock_);
        if (stopping_ || jobs_.size() >= maxQueued_)
            return false;
        jobs_.push_back(std::move(Job));
    }
    wake_.notify_one();
    return true;
}

void PasswordWork::Hash(std::string Password, HashDone Done)
{
    auto done = std::make_shared<HashDone>(std::move(Done));
    if (!Push([password = std::move(Password), done]() mutable {
            (*done)(HashPassword(password));
            sodium_memzero(password.data(), password.size());
        }))
        (*done)(std::nullopt);
}

void PasswordWork::Check(std::string Password, std::string Hash, CheckDone Done)
{
    auto done = std::make_shared<CheckDone>(std::move(Done));
    if (!Push([password = std::move(Password), hash = std::move(Hash), done]() mutable {
            (*done)(PasswordMatches(password, hash));
            sodium_memzero(password.data(), password.size());
        }))
        (*done)(std::nullopt);
}

void PasswordWork::Run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace KurzoShare::Web

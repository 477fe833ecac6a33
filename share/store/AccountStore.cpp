/*
 * Opens account connections on either database backend and runs the service's account jobs on
 * worker threads. Post queues a job under the lock, each worker in Run takes jobs from the front
 * and hands them its own connection, and the destructor stops the workers before answering
 * whatever is left with null. AccountOfKey checks a key against the current time.
 */
#include "store/AccountStore.h"

#include <chrono>

namespace KurzoShare {

StoreResult<std::optional<Account>> AccountDb::AccountOfKey(std::string_view KeyDigest)
{
    // Seconds since the Unix epoch, the unit HolderOfKey compares expiry against; the key's grant
    // is dropped and only the account is returned.
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto found = HolderOfKey(KeyDigest, now);
    if (auto *error = std::get_if<StoreError>(&found))
        return *error;
    auto &holder = std::get<std::optional<KeyHolder>>(found);
    return holder ? std::optional<Account>(std::move(holder->account)) : std::nullopt;
}

StoreResult<std::unique_ptr<AccountDb>> OpenAccountDb(const std::string &Location)
{
    return IsPostgresLocation(Location) ? Pg::OpenAccounts(Location) : Sqlite::OpenAccounts(Location);
}

AccountStore::AccountStore(std::string Location, std::size_t Threads, std::size_t MaxQueued)
    : location_(std::move(Location)), maxQueued_(MaxQueued)
{
    // A Threads of 0 still starts one worker.
    for (std::size_t i = 0; i < (Threads ? Threads : 1); ++i)
        workers_.emplace_back([this] { Run(); });
}

AccountStore::~AccountStore()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto &worker : workers_)
        worker.join();
    // Workers return without taking more jobs once stopping_ is set, so anything still queued is
    // answered here, after every thread has joined.
    for (auto &job : jobs_)
        job(nullptr);
}

void AccountStore::Post(Job Work)
{
    {
        std::lock_guard guard(lock_);
        if (!stopping_ && jobs_.size() < maxQueued_) {
            jobs_.push_back(std::move(Work));
            wake_.notify_one();
            return;
        }
    }
    // A refused job runs outside the lock, so it may call Post again without deadlocking.
    Work(nullptr);
}

void AccountStore::Run()
{
    std::unique_ptr<AccountDb> db;
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A failed open leaves db null: this job gets null, and the next job tries to open again.
        if (!db) {
            auto opened = OpenAccountDb(location_);
            if (auto *made = std::get_if<std::unique_ptr<AccountDb>>(&opened))
                db = std::move(*made);
        }
        job(db.get());
        // A broken connection is dropped, so the next job opens a fresh one.
        if (db && db->Broken())
            db.reset();
    }
}

} // namespace KurzoShare

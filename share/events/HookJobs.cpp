/*
 * Runs queued webhook jobs one at a time on a single worker thread, opening its store connection
 * lazily and again after it breaks. Post refuses a job when the queue is full or stopping, and the
 * destructor drains whatever is left by answering it with null.
 */
#include "events/HookJobs.h"

namespace KurzoShare::Events {

HookJobs::HookJobs(std::string Location, std::size_t MaxQueued)
    : location_(std::move(Location)), maxQueued_(MaxQueued), worker_([this] { Run(); })
{
}

HookJobs::~HookJobs()
{
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void HookJobs::Post(Job Work)
{
    {
        std::lock_guard lock(lock_);
        if (!stopping_ && jobs_.size() < maxQueued_) {
            jobs_.push_back(std::move(Work));
            wake_.notify_one();
            return;
        }
    }
    // A refused job runs on the caller's thread after the lock is released, so it may call Post
    // again without blocking on lock_.
    Work(nullptr);
}

void HookJobs::Run()
{
    std::unique_ptr<HookDb> db;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            if (stopping_) {
                lock.unlock();
                job(nullptr);
                continue;
            }
        }
        if (db && db->Broken())
            db.reset();
        if (!db) {
            // If opening fails, db stays null and this job gets null; the next job tries to open
            // it again.
            auto opened = OpenHookDb(location_);
            if (auto *made = std::get_if<std::unique_ptr<HookDb>>(&opened))
                db = std::move(*made);
        }
        job(db.get());
    }
}

} // namespace KurzoShare::Events

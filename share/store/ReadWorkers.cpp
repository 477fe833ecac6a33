#include "store/ReadWorkers.h"

namespace KurzoShare {

ReadWorkers::ReadWorkers(std::size_t Threads, Clock::duration Patience) : patience_(Patience)
{
    for (std::size_t i = 0; i < (Threads ? Threads : 1); ++i)
        threads_.emplace_back([this] { Work(); });
}

ReadWorkers::~ReadWorkers()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto &thread : threads_)
        thread.join();
}

void ReadWorkers::Post(std::function<void()> Run, std::function<void()> Late)
{
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            jobs_.push_back(Job{std::move(Run), std::move(Late), Clock::now() + patience_});
            ready_.notify_one();
            return;
        }
    }
    Late();
}

void ReadWorkers::Work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (Clock::now() > job.deadline)
            job.late();
        else
            job.run();
    }
}

} // namespace KurzoShare

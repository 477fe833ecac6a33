#pragma once
// The queue in front of a store's one writer. Callers push and go on; the
// writer takes everything that queued while it was committing the previous
// batch, so the batch grows with the load and one commit serves many.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace KurzoShare {

template <class Job>
class WriteQueue {
public:
    // False once closed: the job was not taken and the caller must answer it.
    bool Push(Job &&Item)
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            jobs_.push_back(std::move(Item));
        }
        ready_.notify_one();
        return true;
    }

    // Waits for work and moves up to Max jobs into Out. False when closed and drained.
    bool Take(std::vector<Job> &Out, std::size_t Max)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty())
            return false;
        while (!jobs_.empty() && Out.size() < Max) {
            Out.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        return true;
    }

    // As Take, but gives up after Wait with Out empty, so that the writer can look after its connection.
    template <class Duration>
    bool TakeFor(std::vector<Job> &Out, std::size_t Max, Duration Wait)
    {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, Wait, [this] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty())
            return !closed_;
        while (!jobs_.empty() && Out.size() < Max) {
            Out.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        return true;
    }

    void Close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

} // namespace KurzoShare

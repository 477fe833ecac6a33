#pragma once
// The threads a store reads on for callers that must not wait: a look-up
// missing the cache, a page of a list, an export. Each job carries a
// deadline; one taken after it is answered unavailable at once instead of
// piling more waiting onto a database that has stopped answering.

#include "store/LinkStore.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KurzoShare {

class ReadWorkers {
public:
    using Clock = std::chrono::steady_clock;

    ReadWorkers(std::size_t Threads, Clock::duration Patience);
    ~ReadWorkers(); // runs what is queued (late jobs answered late), then stops the threads
    ReadWorkers(const ReadWorkers &) = delete;
    ReadWorkers &operator=(const ReadWorkers &) = delete;

    // Run on a read thread; Late instead when it waited past the deadline or the workers are stopping.
    void Post(std::function<void()> Run, std::function<void()> Late);

private:
    struct Job {
        std::function<void()> run, late;
        Clock::time_point deadline;
    };
    void Work();

    const Clock::duration patience_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Task's answer (an R, which can hold a StoreError) given to Done, both on a
// read thread; unavailable at once when the job waited past its deadline.
template <class R, class D, class F>
void PostRead(ReadWorkers &Workers, D Done, F Task)
{
    auto done = std::make_shared<D>(std::move(Done));
    Workers.Post([done, task = std::move(Task)]() mutable { (*done)(R(task())); },
                 [done] { (*done)(R(StoreError{"every read connection is busy", true})); });
}

} // namespace KurzoShare

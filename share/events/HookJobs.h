#pragma once
// The API's webhook work off the serving threads: jobs run in turn on one
// thread with its own connection to the store (opened when first needed,
// opened again after a failure). The queue is bounded.

#include "store/HookDb.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace KurzoShare::Events {

class HookJobs {
public:
    // Db is null when the job cannot run: the queue was full, the store is stopping or
    // unreachable. Called on the thread, or at once when refused.
    using Job = std::function<void(HookDb *Db)>;

    explicit HookJobs(std::string Location, std::size_t MaxQueued = 256);
    // Answers what is still queued with null, then stops.
    ~HookJobs();
    HookJobs(const HookJobs &) = delete;
    HookJobs &operator=(const HookJobs &) = delete;

    void Post(Job Work);

private:
    void Run();

    const std::string location_;
    const std::size_t maxQueued_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace KurzoShare::Events

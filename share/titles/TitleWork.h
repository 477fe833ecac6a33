#pragma once
// Titles of new links' targets, fetched on a thread of its own after the link
// is made (never on the request's path): a bounded queue, one fetch at a
// time, each bounded by its rules; a full queue drops the newest. Keep is
// called on that thread with each page's title and description.

#include "titles/PageFetch.h"
#include "titles/PageTitle.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace KurzoShare::Titles {

class TitleWork {
public:
    using Keep = std::function<void(const std::string &Key, const PageInfo &Info)>;
    using Log = std::function<void(const std::string &)>;
    static constexpr std::size_t MaxQueued = 1024;

    TitleWork(FetchRules Rules, Keep Store, Log Note);
    ~TitleWork();
    TitleWork(const TitleWork &) = delete;
    TitleWork &operator=(const TitleWork &) = delete;

    // The target of the link of Key; false when the queue is full or the work has stopped.
    bool Queue(std::string Key, std::string Url);
    // Cuts the fetch in flight short, drops the rest and joins; Queue does nothing after.
    void Stop();

private:
    void Loop();

    FetchRules rules_;
    Keep keep_;
    Log log_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::string>> queue_;
    bool stopping_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace KurzoShare::Titles

#include "titles/TitleWork.h"

#include "store/LinkName.h"

namespace KurzoShare::Titles {

TitleWork::TitleWork(FetchRules Rules, Keep Store, Log Note)
    : rules_(std::move(Rules)), keep_(std::move(Store)), log_(std::move(Note)), thread_([this] { Loop(); })
{
}

TitleWork::~TitleWork()
{
    Stop();
}

bool TitleWork::Queue(std::string Key, std::string Url)
{
    {
        std::lock_guard guard(lock_);
        if (stopping_ || queue_.size() >= MaxQueued)
            return false;
        queue_.emplace_back(std::move(Key), std::move(Url));
    }
    wake_.notify_one();
    return true;
}

void TitleWork::Stop()
{
    {
        std::lock_guard guard(lock_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
        queue_.clear();
    }
    stop_ = true;
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void TitleWork::Loop()
{
    for (;;) {
        std::pair<std::string, std::string> job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        auto fetched = FetchPage(job.second, rules_, stop_);
        if (stop_)
            return;
        if (auto *why = std::get_if<std::string>(&fetched)) {
            // The link, not its target: a target may carry a secret in its query.
            if (log_)
                log_("no title for the link " + std::string(SplitLinkKey(job.first).code) + ": " + *why);
            continue;
        }
        const auto &page = std::get<FetchedPage>(fetched);
        if (auto info = PageInfoOf(page.body, CharsetOfType(page.contentType)); info && !info->title.empty())
            keep_(job.first, *info);
    }
}

} // namespace KurzoShare::Titles

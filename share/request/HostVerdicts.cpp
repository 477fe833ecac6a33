#include "request/HostVerdicts.h"

namespace KurzoShare {

std::optional<Refusal> HostVerdicts::Of(const std::string &Host, int Port, const ShareRules &Rules)
{
    std::string key = std::to_string(Port);
    key += '\0';
    key += Host;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = known_.find(key); found != known_.end())
            return found->second;
    }
    auto verdict = CheckLinkHost(Host, Port, Rules);
    std::lock_guard lock(mutex_);
    // A file of ever new hosts starts over rather than grow without end.
    if (known_.size() >= max_)
        known_.clear();
    known_.emplace(std::move(key), verdict);
    return verdict;
}

} // namespace KurzoShare

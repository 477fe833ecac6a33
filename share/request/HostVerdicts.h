#pragma once
// What the long-link check decided on a host and port, kept for a caller that
// checks many links under one set of rules (an import): mapping the host
// through libidn2, once for the link and once for each of the service's own
// addresses, is most of a check's time, and its answer for the same host and
// port never changes. Bounded; safe to share between threads.

#include "request/ShareRequest.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace KurzoShare {

class HostVerdicts {
public:
    explicit HostVerdicts(std::size_t MaxHosts = 4096) : max_(MaxHosts) {}
    HostVerdicts(const HostVerdicts &) = delete;
    HostVerdicts &operator=(const HostVerdicts &) = delete;

    // CheckLinkHost's answer, from memory when the host and port were seen
    // before. Every call on one HostVerdicts must give the same Rules.
    std::optional<Refusal> Of(const std::string &Host, int Port, const ShareRules &Rules);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<Refusal>> known_; // by port, NUL, host
    std::size_t max_;
};

} // namespace KurzoShare

#pragma once
// What a batch has done, for its progress line and the summary that ends it,
// and when the rest of it is not worth sending: a few links in a row that
// never reached the service, or that it holds back past the run's time, the
// same way each.

#include "ShortLinkCommand.h"

#include <cstddef>
#include <string>

namespace KurzoCli {

struct BatchTally {
    std::size_t total = 0;    // links of the batch, 0 while lines are still coming
    std::size_t done = 0;     // links handled so far, whatever came of them
    std::size_t made = 0;     // made now (the API says so)
    std::size_t existing = 0; // already there (the API says so)
    std::size_t gotten = 0;   // a short link from the share page, which does not tell
    std::size_t failed = 0;
    std::size_t notTried = 0; // left out once the service could not be reached
    std::size_t blank = 0;    // blank lines and arguments, skipped
};

// "共 1000 个链接：新建 770 个，已存在 5 个，失败 6 个；跳过了 3 个空行。"
std::string SummaryText(const BatchTally &Tally);

class SameFailureWatch {
public:
    // Links failing the same way in a row before the rest are left out.
    static constexpr int Links = 3;

    // Notes a link's result; true once the rest should not be tried.
    bool note(const GetLinks::ShortLinkResult &Result);
    // Why the rest was left out, as a clause: "短网址服务连续 3 个链接都无法连接".
    std::string why() const;

private:
    int inARow = 0;
    GetLinks::FailureCause cause = GetLinks::FailureCause::None;
    int curlCode = 0;
    bool heldBack = false;
};

} // namespace KurzoCli

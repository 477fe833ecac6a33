#pragma once
// Why one share request gave no short link. Every attempt of a run that did
// not end it with a short link leaves one of these in the result, so that the
// window and the terminal can say what went wrong instead of guessing.

#include <string>

namespace GetLinks {

enum class FailureCause {
    None,            // no failure: the attempt gave the short link
    CouldNotConnect, // name not found, connection refused, TLS handshake failed
    TimedOut,        // connect, stall or total time-out of this one request
    Stopped,         // stopped by the caller or by the run's time-out
    HttpStatus,      // the answer came with a status other than 2xx
    NoShortLink,     // a 2xx answer came, but without a short link
    RefusedShortLink, // the answer's candidate is not a plain address on ShortLinkHost
    TransferFailed,  // the answer broke off or could not be read (redirect loop, bad head...)
};

struct AttemptFailure {
    FailureCause cause = FailureCause::None;
    long httpStatus = 0;        // the final answer's status; 0 when no answer came
    std::u16string pageTitle;   // the answer page's <title>, when it had one (bounded, one line)
    std::string detail;         // short ASCII detail: libcurl's error, what was wrong with a candidate
};

// One line of text for a person, e.g. "HTTP status 403, page titled “链接无效”".
std::u16string DescribeFailure(const AttemptFailure &Failure);

} // namespace GetLinks

#pragma once
// The short-link command without its window: up to MaxShortLinkAttempts share
// requests, stopping at the first answer that carries a short link. With
// [Service] ApiUrl set, each attempt is a POST to the JSON API instead.

#include "AttemptFailure.h"
#include "GetLinks.h"
#include "ServiceSettings.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace GetLinks {

inline constexpr int MaxShortLinkAttempts = 101;

inline constexpr const char *EmptyInputMessage = "网址链接不可为空.";

// The longest short link accepted, in bytes of UTF-8.
inline constexpr std::size_t MaxShortLinkBytes = 2048;

enum class ShortLinkOutcome {
    Found,
    EmptyInput,
    AllAttemptsFailed,
    Cancelled, // the caller's stop token ended it
    TimedOut, // the run's RunTimeoutSeconds ran out; it ended as if stopped
    Refused,  // the service answered that it won't shorten this link (HTTP 4xx), or the
              // settings leave nothing to send (the last failure's cause is then NotSent)
};

struct ShortLinkResult {
    ShortLinkOutcome outcome = ShortLinkOutcome::AllAttemptsFailed;
    std::u16string shortLink; // set when outcome is Found
    std::u16string code;      // the link's code, when the JSON API made it
    int attempts = 0;         // requests sent
    std::vector<AttemptFailure> failures; // one per attempt that gave no short link, in order
    // Through the JSON API: whether the link was made now (true) or found
    // stored (false); none through the share page, which does not say.
    std::optional<bool> created;

    // The cause of the last failed attempt; cause None when there was none.
    AttemptFailure lastFailure() const { return failures.empty() ? AttemptFailure{} : failures.back(); }
};

std::string BuildShareRequestUrl(const ServiceSettings &Settings, std::u16string_view EncodedLongLink);

// Whether a candidate may be shown as the short link: an http or https
// address whose host and port are exactly ShortLinkHost, with no control
// characters or white space, at most MaxShortLinkBytes. Why tells what was
// wrong when it is not.
bool IsAcceptedShortLink(std::u16string_view Candidate, const ServiceSettings &Settings,
                         std::string *Why = nullptr);

// Whether an answer with this status ends the run: the service refused this
// very request, and sending it again would get the same answer.
bool IsRefusal(long HttpStatus);

// Where a run stands, for a progress display.
struct RunProgress {
    int attempt = 1;                          // 1 to maxAttempts: the request under way
    int maxAttempts = MaxShortLinkAttempts;
    std::chrono::milliseconds timeLeft{0};    // of the run's RunTimeoutSeconds
    int runTimeoutSeconds = 0;
    // What is left of the wait the service asked for (Retry-After) before
    // this request goes out; 0 when it is not waiting.
    std::chrono::milliseconds waiting{0};
};

struct ShortLinkCallbacks {
    // Reads the long link; called before the first attempt and again before each one.
    std::function<std::u16string()> readLongLink;
    // Told the attempt number (0 to 100) before each request; may be empty.
    std::function<void(int)> attemptStarted;
    // Told where the run stands before each request and about once a second
    // while one waits; on the run's own thread. May be empty.
    std::function<void(const RunProgress &)> progress = {};
    // The chosen code (alias) for the link; only the JSON API takes one. May be empty.
    std::function<std::u16string()> readAlias = {};
};

// A stop request (from any thread) ends the run within about a second, also
// in the middle of a request, with outcome Cancelled.
ShortLinkResult RunShortLinkCommand(const ServiceSettings &Settings,
                                    const ShortLinkCallbacks &Callbacks,
                                    std::stop_token Stop = {}, const FetchLimits &Limits = {});

// The same on a fetcher that the caller keeps across the links of a batch,
// so that they share its connection and its RetryPause: a service's
// Retry-After holds the next links too. Cookies are dropped at the start.
ShortLinkResult RunShortLinkCommand(PageFetcher &Fetcher, const ServiceSettings &Settings,
                                    const ShortLinkCallbacks &Callbacks, std::stop_token Stop = {});

} // namespace GetLinks

#pragma once
// The link service client: encode a text for a query, fetch an address as
// text, and cut the short link out of the share page's answer.
// Nothing here throws; a fetch's failure comes back as a value.

#include "AttemptFailure.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace GetLinks {

class RetryPause;

inline constexpr const char *AgentName =
    "Mozilla/5.0 (Windows NT 5.1) AppleWebKit/535.11 (KHTML, like Gecko) "
    "Chrome/17.0.963.84 Safari/535.11 SE 2.X MetaSr 1.0";

inline constexpr std::size_t ReadChunkBytes = 64 * 1024;

using Deadline = std::chrono::steady_clock::time_point;

// Bounds of one fetch. The defaults are what the program uses; tests shorten them.
struct FetchLimits {
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    long maxRedirects = 10;
    std::chrono::milliseconds connectTimeout{10'000};
    // A transfer that moves no byte for this long is abandoned.
    std::chrono::milliseconds stallTimeout{20'000};
    std::chrono::milliseconds totalTimeout{45'000};
};

struct FetchedPage {
    std::u16string text;     // the decoded body; empty when none came
    AttemptFailure failure;  // cause None: a whole answer with a 2xx status
    std::string bytes;       // the body as it came; only send() keeps it
};

// A request other than a plain GET of a page, e.g. to the JSON API. No
// redirect is followed for it, so that its headers go nowhere else.
struct HttpRequestParts {
    std::string method = "GET";       // "GET" or "POST"
    std::vector<std::string> headers; // whole lines, "Name: value"
    std::string body;                 // sent with POST
};

// Fetches pages one after another over one libcurl handle, so that they
// share its connection and an in-memory cookie store (nothing on disk).
// Not for use from two threads at once.
class PageFetcher {
public:
    explicit PageFetcher(const FetchLimits &Limits = {});
    ~PageFetcher();
    PageFetcher(const PageFetcher &) = delete;
    PageFetcher &operator=(const PageFetcher &) = delete;

    // GET an http or https address and decode its body with the locale's
    // character set. A transfer that breaks off once the body is arriving
    // (including at the body bound) keeps what came. A stop request, or
    // reaching the deadline, ends it within a second with empty text.
    FetchedPage fetch(const std::string &Url, std::stop_token Stop = {},
                      Deadline Until = Deadline::max());

    // The same for an API request; the answer's bytes are kept undecoded.
    FetchedPage send(const std::string &Url, const HttpRequestParts &Request,
                     std::stop_token Stop = {}, Deadline Until = Deadline::max());

    // Called about once a second while a transfer waits (for progress); may be empty.
    void setTick(std::function<void()> Tick) { tick = std::move(Tick); }

    // Drops every cookie, e.g. between the links of a batch.
    void forgetCookies();

    // The pause that a 429's or 503's Retry-After sets and every transfer
    // waits out first (bounded by its deadline, ended by its stop). Each
    // fetcher has its own; fetchers that work for one batch share one.
    const std::shared_ptr<RetryPause> &retryPause() const { return pause; }
    void shareRetryPause(std::shared_ptr<RetryPause> Pause);

    // The number of connections opened so far.
    long connectionsOpened() const { return connections; }

private:
    struct Handles;
    FetchedPage transfer(const std::string &Url, const HttpRequestParts *Request,
                         std::stop_token Stop, Deadline Until);
    bool wait(FetchedPage &Result, std::stop_token Stop, Deadline Until);
    bool waitOutPause(AttemptFailure &Failure, std::stop_token Stop, Deadline Until);
    void finish(FetchedPage &Result, bool Decode);
    std::unique_ptr<Handles> handles;
    FetchLimits limits;
    long connections = 0;
    std::function<void()> tick;
    std::shared_ptr<RetryPause> pause;
};

// Query-value encoding: unreserved ASCII kept, space as "+", everything else
// as upper-case "%XX" groups of the character's UTF-8 bytes.
void UrlEncodeText(std::u16string_view Text, std::u16string &Encoded);

// One fetch on a handle of its own. Empty on failure.
void FetchPageText(const std::u16string &Url, std::u16string &Page, std::stop_token Stop = {},
                   const FetchLimits &Limits = {});

// Cut the short-link candidate out of an answer page (no network).
void CutShortUrl(std::u16string_view Page, std::u16string &Candidate);

// Fetch the share request address and cut its candidate.
void ExtractShortUrl(const std::u16string &Url, std::u16string &Candidate,
                     std::stop_token Stop = {}, const FetchLimits &Limits = {});

// The text of the page's first <title> element, on one line, at most
// MaxTitleUnits long; empty when it has none.
inline constexpr std::size_t MaxTitleUnits = 120;
std::u16string PageTitle(std::u16string_view Page);

// An error page's reason: the text of the first <p> after its <h1>, the way
// kurzo-share writes it, on one line, at most MaxReasonUnits long; empty when
// it has none. Both show invisible format characters escaped.
inline constexpr std::size_t MaxReasonUnits = 300;
std::u16string PageReason(std::u16string_view Page);

} // namespace GetLinks

#pragma once
// Why one request to the link service gave no short link. Every attempt of a
// run that did not end it with a short link leaves one of these in the
// result, so that the window and the terminal can say what went wrong, in
// the answer's own words where it has them, instead of guessing.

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
    NotSent,         // nothing could be sent: the settings lack what the request needs (API token)
};

struct AttemptFailure {
    FailureCause cause = FailureCause::None;
    long httpStatus = 0;        // the final answer's status; 0 when no answer came
    std::u16string pageTitle;   // the answer page's <title>, when it had one (bounded, one line)
    // The cause in the answer's own words: the error page's reason, or the
    // API's "error" text. Bounded, one line, invisible characters shown escaped.
    std::u16string reason;
    // The setting to look at when the cause is on our side, e.g. "ShareAppKey",
    // "ShareAntiForgeryValue", "ShareServiceHost", "ApiUrl", "ApiTokenFile";
    // empty when nothing in the settings is to blame.
    std::string settingsKey;
    std::string detail;         // short detail, UTF-8: libcurl's error, what was wrong with a candidate
    int curlCode = 0;           // libcurl's CURLcode when the transfer itself failed; 0 otherwise
    // The wait the service asked for (Retry-After, in seconds) with a 429 or
    // 503 answer; for a request that was never sent because that wait runs
    // past the run's time, what was left of it. 0 when none was asked.
    long long retryAfterSeconds = 0;
};

// One sentence in Chinese for a person, whole, e.g.
// "短网址服务拒绝了请求（HTTP 403）：应用密钥（appkey）缺失或不正确。请检查设置 ShareAppKey。"
std::u16string DescribeFailure(const AttemptFailure &Failure);

// libcurl's failure CurlCode in Chinese, e.g. "连接被拒绝" for
// CURLE_COULDNT_CONNECT; empty for a code without its own words.
std::u16string CurlFailureText(int CurlCode);

} // namespace GetLinks

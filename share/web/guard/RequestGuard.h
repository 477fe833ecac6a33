#pragma once
// Guards in front of the routes that make links or do dear work: a refusal
// of requests a browser makes for another site's page, and limits per client
// address on share requests and QR codes. Loopback clients (the desktop's
// own service) are exempt unless told otherwise, but not a proxy on this
// machine that forwards other clients.

#include "request/Answer.h"
#include "web/guard/RateLimiter.h"

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare {
namespace Texts {
inline constexpr std::string_view CrossSite = "拒绝来自其他网站的请求：请直接打开本服务的页面来生成短网址。";
inline std::string TooManyShares(long long WaitSeconds)
{
    return "生成短网址太频繁了，请 " + std::to_string(WaitSeconds) + " 秒后再试。";
}
inline std::string TooManyQrCodes(long long WaitSeconds)
{
    return "二维码请求太频繁了，请 " + std::to_string(WaitSeconds) + " 秒后再试。";
}
} // namespace Texts

namespace Web {

struct GuardLimits {
    RateLimit shareLinks;                            // the share request (/index.php)
    RateLimit qrCodes{.perMinute = 300, .burst = 60};  // /CODE.svg and /CODE.png
    bool limitLoopback = false;                      // count loopback clients too
};

// Whether a browser sent Req for a page of another site: Sec-Fetch-Site says
// cross-site or same-site, or an Origin is neither OwnOrigin nor the origin
// of the Host the request went to. A request with neither header (the
// desktop client, curl) is never cross-site.
bool IsCrossSite(const Request &Req, std::string_view OwnOrigin);

class RequestGuard {
public:
    // OwnOrigin: "SCHEME://HOST[:PORT]" of the service's short links.
    RequestGuard(GuardLimits Limits, bool TrustForwardedFor, std::string OwnOrigin);

    bool CrossSite(const Request &Req) const { return IsCrossSite(Req, ownOrigin_); }
    // The address Req is counted under (X-Forwarded-For's last line when trusted).
    Client ClientOf(const Request &Req) const;

    // The share request's refusal (403 cross-site, 429 past its limit), or
    // nothing when it may go on.
    std::optional<Answer> Share(const Request &Req);
    // Seconds to wait when Req's client has asked for too many QR codes.
    std::optional<long long> TakeQr(const Request &Req);

private:
    std::optional<long long> Take(RateLimiter &Limiter, const Request &Req);

    GuardLimits limits_;
    bool trustForwardedFor_;
    std::string ownOrigin_;
    RateLimiter shares_;
    RateLimiter qrCodes_;
};

// A 429 answer of the service's error page with Retry-After.
Answer TooManyAnswer(long long WaitSeconds, std::string Reason);

} // namespace Web
} // namespace KurzoShare

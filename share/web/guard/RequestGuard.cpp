#include "web/guard/RequestGuard.h"
#include "request/Trim.h"

#include <algorithm>
#include <cctype>

namespace KurzoShare::Web {
namespace {

bool EqualNoCase(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

// "SCHEME://HOST" for the Host a request went to, either scheme: the
// service may sit behind a TLS proxy whichever it was told.
bool IsOriginOf(std::string_view Origin, std::string_view Host)
{
    if (Host.empty())
        return false;
    for (const std::string_view scheme : {"http://", "https://"})
        if (Origin.size() == scheme.size() + Host.size() && EqualNoCase(Origin.substr(0, scheme.size()), scheme) &&
            EqualNoCase(Origin.substr(scheme.size()), Host))
            return true;
    return false;
}

} // namespace

bool IsCrossSite(const Request &Req, std::string_view OwnOrigin)
{
    const std::string_view site = Trim(Req.header("Sec-Fetch-Site"));
    if (EqualNoCase(site, "cross-site") || EqualNoCase(site, "same-site"))
        return true;
    const std::string_view origin = Trim(Req.header("Origin"));
    if (origin.empty())
        return false;
    // A page of ours from before "Referrer-Policy: same-origin" writes its form
    // POST's Origin as "null"; its Sec-Fetch-Site still tells, where it is sent.
    if (origin == "null" && EqualNoCase(site, "same-origin"))
        return false;
    return !EqualNoCase(origin, OwnOrigin) && !IsOriginOf(origin, Trim(Req.header("Host")));
}

Answer TooManyAnswer(long long WaitSeconds, std::string Reason)
{
    Answer reply = ErrorAnswer(429, Reason);
    reply.headers.emplace_back("Retry-After", std::to_string(WaitSeconds));
    return reply;
}

RequestGuard::RequestGuard(GuardLimits Limits, bool TrustForwardedFor, std::string OwnOrigin)
    : limits_(Limits),
      trustForwardedFor_(TrustForwardedFor),
      ownOrigin_(std::move(OwnOrigin)),
      shares_(limits_.shareLinks),
      qrCodes_(limits_.qrCodes)
{
}

Client RequestGuard::ClientOf(const Request &Req) const
{
    return Web::ClientOf(Req.peer, Req.header.Last("X-Forwarded-For"), trustForwardedFor_);
}

std::optional<long long> RequestGuard::Take(RateLimiter &Limiter, const Request &Req)
{
    const Client client = ClientOf(Req);
    // A proxy on this machine says so in its headers; the desktop client never does.
    const bool proxied = !Req.header("X-Forwarded-For").empty() || !Req.header("Forwarded").empty();
    if (client.loopback && !proxied && !limits_.limitLoopback)
        return std::nullopt;
    return Limiter.Take(client.key);
}

std::optional<Answer> RequestGuard::Share(const Request &Req)
{
    if (CrossSite(Req))
        return ErrorAnswer(403, Texts::CrossSite);
    if (auto wait = Take(shares_, Req))
        return TooManyAnswer(*wait, Texts::TooManyShares(*wait));
    return std::nullopt;
}

std::optional<long long> RequestGuard::TakeQr(const Request &Req)
{
    return Take(qrCodes_, Req);
}

} // namespace KurzoShare::Web

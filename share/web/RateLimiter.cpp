#include "web/RateLimiter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KurzoShare::Web {
namespace {

std::string_view Trim(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

// The canonical text of an address, or nothing when Text is none.
std::optional<std::string> AddressKey(std::string_view Text)
{
    Text = Trim(Text);
    if (Text.size() >= 2 && Text.front() == '[' && Text.back() == ']')
        Text = Text.substr(1, Text.size() - 2);
    if (Text.empty() || Text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    const std::string text(Text);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return std::string(out);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return std::nullopt;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, mapped, sizeof mapped) == 0) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return std::string(out);
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    return std::string(out) + "/64";
}

} // namespace

RateLimiter::RateLimiter(RateLimit Limit) : limit_(Limit)
{
    limit_.burst = std::max(1.0, limit_.burst);
    limit_.maxClients = std::max<std::size_t>(1, limit_.maxClients);
}

double RateLimiter::Refilled(const Bucket &B, Clock::time_point Now) const
{
    const double minutes = std::chrono::duration<double, std::ratio<60>>(Now - B.last).count();
    return std::min(limit_.burst, B.tokens + std::max(0.0, minutes) * limit_.perMinute);
}

void RateLimiter::DropFullBuckets(Clock::time_point Now)
{
    // A full bucket is the same as none.
    std::erase_if(buckets_, [&](const auto &Entry) { return Refilled(Entry.second, Now) >= limit_.burst; });
}

std::optional<long long> RateLimiter::Take(std::string_view Client, Clock::time_point Now)
{
    if (limit_.perMinute <= 0)
        return std::nullopt;
    std::lock_guard guard(lock_);
    auto found = buckets_.find(std::string(Client));
    if (found == buckets_.end()) {
        // The sweep walks the whole table: at most once a second.
        if (buckets_.size() >= limit_.maxClients && Now - lastSweep_ >= std::chrono::seconds(1)) {
            lastSweep_ = Now;
            DropFullBuckets(Now);
        }
        // Past the bound with every tracked address still spending, a new one
        // waits too rather than letting a flood of addresses grow the table.
        if (buckets_.size() >= limit_.maxClients)
            return static_cast<long long>(std::ceil(60.0 / limit_.perMinute));
        found = buckets_.emplace(std::string(Client), Bucket{limit_.burst, Now}).first;
    }
    Bucket &bucket = found->second;
    bucket.tokens = Refilled(bucket, Now);
    bucket.last = Now;
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return std::nullopt;
    }
    const double seconds = (1.0 - bucket.tokens) * 60.0 / limit_.perMinute;
    return std::max(1LL, static_cast<long long>(std::ceil(seconds)));
}

std::size_t RateLimiter::Tracked() const
{
    std::lock_guard guard(lock_);
    return buckets_.size();
}

std::string ClientKey(std::string_view PeerAddress, std::string_view ForwardedFor, bool TrustForwardedFor)
{
    if (TrustForwardedFor && !ForwardedFor.empty()) {
        const auto comma = ForwardedFor.rfind(',');
        const auto last = comma == std::string_view::npos ? ForwardedFor : ForwardedFor.substr(comma + 1);
        if (auto key = AddressKey(last))
            return *key;
    }
    if (auto key = AddressKey(PeerAddress))
        return *key;
    return std::string(PeerAddress);
}

} // namespace KurzoShare::Web

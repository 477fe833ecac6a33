/*
 * Keys clients by a normalized address and keeps a lazily refilled token bucket per key. Buckets
 * live in a list ordered by last use and are found through index_ (views of each bucket's own key
 * string) and byFull_, which orders them by the moment they would be full again. A tracked
 * bucket's tokens change only together with Refile, which keeps byFull_ right. Take and Give hold
 * the mutex for the whole update.
 */
#include "web/guard/RateLimiter.h"
#include "request/Trim.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KurzoShare::Web {
namespace {

// The canonical key of an address, or nothing when Text is none.
std::optional<Client> AddressKey(std::string_view Text)
{
    // Strips brackets, so "[::1]" becomes "::1"; text of INET6_ADDRSTRLEN bytes or more is refused
    // before being copied.
    Text = Trim(Text);
    if (Text.size() >= 2 && Text.front() == '[' && Text.back() == ']')
        Text = Text.substr(1, Text.size() - 2);
    if (Text.empty() || Text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    const std::string text(Text);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    const auto v4Key = [&] {
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return Client{std::string(out), (ntohl(v4.s_addr) >> 24) == 127};
    };
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return v4Key();
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        return v4Key();
    }
    const bool loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    // Zeroes the interface half, so 2001:db8:1:2:aaaa::1 keys as "2001:db8:1:2::/64"; loopback is
    // read before this, since ::1 would become ::.
    std::memset(v6.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    return Client{std::string(out) + "/64", loopback};
}

} // namespace

RateLimiter::RateLimiter(RateLimit Limit) : limit_(Limit)
{
    // A burst below 1 would refuse every request, so it is raised to 1.
    limit_.burst = std::max(1.0, limit_.burst);
    limit_.maxClients = std::max<std::size_t>(1, limit_.maxClients);
    shared_.tokens = limit_.burst;
}

double RateLimiter::Refilled(const Bucket &B, Clock::time_point Now) const
{
    const double minutes = std::chrono::duration<double, std::ratio<60>>(Now - B.last).count();
    // E.g. 30 a minute, 2 tokens, 12 seconds later: 2 + 0.2 × 30 = 8, never above burst.
    return std::min(limit_.burst, B.tokens + std::max(0.0, minutes) * limit_.perMinute);
}

RateLimiter::Clock::time_point RateLimiter::FullAt(const Bucket &B) const
{
    // A year at most: no limit is that slow, and the clock must not overflow.
    const double minutes = std::min((limit_.burst - B.tokens) / limit_.perMinute, 366.0 * 24 * 60);
    // E.g. burst 10, 8 tokens, 30 a minute: full 4 seconds after last.
    return B.last + std::chrono::ceil<Clock::duration>(std::chrono::duration<double, std::ratio<60>>(minutes));
}

std::optional<long long> RateLimiter::Spend(Bucket &B, Clock::time_point Now) const
{
    B.tokens = Refilled(B, Now);
    B.last = Now;
    if (B.tokens >= 1.0) {
        B.tokens -= 1.0;
        return std::nullopt;
    }
    // E.g. 0.5 tokens at 30 a minute: 0.5 × 60 / 30 = 1 second; a wait is never reported as 0.
    const double seconds = (1.0 - B.tokens) * 60.0 / limit_.perMinute;
    return std::max(1LL, static_cast<long long>(std::ceil(seconds)));
}

void RateLimiter::Refile(Order::iterator B)
{
    byFull_.erase(B->full);
    B->full = byFull_.emplace(FullAt(*B), B);
}

void RateLimiter::Forget(Order::iterator B)
{
    byFull_.erase(B->full);
    // index_ keys view B->client, so that entry goes before the list node that owns the string.
    index_.erase(B->client);
    order_.erase(B);
}

void RateLimiter::MakeRoom(Clock::time_point Now)
{
    // Refilled buckets tell nothing a new one would not: all of them go.
    while (!byFull_.empty() && byFull_.begin()->first <= Now)
        Forget(byFull_.begin()->second);
    // With KeepSpent nothing more is dropped, and Take falls back to shared_.
    if (order_.size() >= limit_.maxClients && limit_.whenFull == WhenFull::ForgetOldest)
        Forget(order_.begin());
}

std::optional<long long> RateLimiter::Take(std::string_view Client, Clock::time_point Now)
{
    if (limit_.perMinute <= 0)
        return std::nullopt;
    std::lock_guard guard(lock_);
    auto found = index_.find(Client);
    Order::iterator bucket;
    if (found == index_.end()) {
        if (order_.size() >= limit_.maxClients)
            MakeRoom(Now);
        if (order_.size() >= limit_.maxClients)
            return Spend(shared_, Now);
        order_.push_back(Bucket{std::string(Client), limit_.burst, Now, byFull_.end()});
        bucket = std::prev(order_.end());
        // A provisional entry, so that Refile below has one to erase.
        bucket->full = byFull_.emplace(Now, bucket);
        index_.emplace(bucket->client, bucket);
    } else {
        bucket = found->second;
        // Moves it to the newest end without invalidating the iterators held in index_ and
        // byFull_.
        order_.splice(order_.end(), order_, bucket);
    }
    auto wait = Spend(*bucket, Now);
    Refile(bucket);
    return wait;
}

void RateLimiter::Give(std::string_view Client, Clock::time_point Now)
{
    if (limit_.perMinute <= 0)
        return;
    std::lock_guard guard(lock_);
    const auto found = index_.find(Client);
    Bucket &bucket = found == index_.end() ? shared_ : *found->second;
    // An untracked Client, including one already forgotten, credits shared_ instead; no bucket is
    // made.
    bucket.tokens = std::min(limit_.burst, Refilled(bucket, Now) + 1.0);
    bucket.last = Now;
    if (found != index_.end())
        Refile(found->second);
}

std::size_t RateLimiter::Tracked() const
{
    std::lock_guard guard(lock_);
    return order_.size();
}

Client ClientOf(std::string_view PeerAddress, std::string_view ForwardedFor, bool TrustForwardedFor)
{
    if (TrustForwardedFor && !ForwardedFor.empty()) {
        const auto comma = ForwardedFor.rfind(',');
        const auto last = comma == std::string_view::npos ? ForwardedFor : ForwardedFor.substr(comma + 1);
        if (auto key = AddressKey(last))
            return *key;
    }
    if (auto key = AddressKey(PeerAddress))
        return *key;
    // When neither parses, the raw peer text is the key.
    return Client{std::string(PeerAddress), false};
}

std::string ClientKey(std::string_view PeerAddress, std::string_view ForwardedFor, bool TrustForwardedFor)
{
    return ClientOf(PeerAddress, ForwardedFor, TrustForwardedFor).key;
}

} // namespace KurzoShare::Web

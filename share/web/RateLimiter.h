#pragma once
// New links per client address: a token bucket each, refilled at a steady
// rate up to a burst. The table of addresses is bounded; when it is full the
// least recently seen address makes room, so a flood of addresses can never
// lock a newcomer out.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace KurzoShare::Web {

struct RateLimit {
    double perMinute = 30;          // tokens added a minute; 0 turns the limit off
    double burst = 10;              // tokens a bucket holds at most (and starts with)
    std::size_t maxClients = 65536; // addresses tracked at once
};

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(RateLimit Limit);

    // Takes one token of Client's bucket. Nothing when it had one; otherwise
    // the whole seconds until it will (for Retry-After).
    std::optional<long long> Take(std::string_view Client, Clock::time_point Now = Clock::now());

    std::size_t Tracked() const;

private:
    struct Bucket {
        std::string client;
        double tokens = 0;
        Clock::time_point last{};
    };
    using Order = std::list<Bucket>;  // least recently seen first

    double Refilled(const Bucket &B, Clock::time_point Now) const;
    void MakeRoom(Clock::time_point Now);

    RateLimit limit_;
    mutable std::mutex lock_;
    Order order_;
    std::unordered_map<std::string_view, Order::iterator> index_;  // keys point into order_
};

// The address a client is counted under. The peer's own address, or with
// TrustForwardedFor the last address of X-Forwarded-For (the one the proxy
// in front added) when it is one. An IPv6 address counts by its /64, the
// block one subscriber usually holds; an IPv4-mapped one as the IPv4 address.
std::string ClientKey(std::string_view PeerAddress, std::string_view ForwardedFor, bool TrustForwardedFor);

// The same choice of address, and whether it is this machine's loopback.
struct Client {
    std::string key;
    bool loopback = false;
};
Client ClientOf(std::string_view PeerAddress, std::string_view ForwardedFor, bool TrustForwardedFor);

} // namespace KurzoShare::Web

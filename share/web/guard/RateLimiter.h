#pragma once
// Attempts per key (a client address, an account name, a link): a token
// bucket each, refilled at a steady rate up to a burst. The table of keys is
// bounded; a full bucket is the same as none, so those make room first. Past
// them the limit's WhenFull decides: a limit per address forgets its least
// recently seen address, so a flood of addresses can never lock a newcomer
// out (and flushing buys nothing that many addresses do not already give);
// a limit per target (a name, a link) keeps every key that still spends, so
// a flood of other keys can never give a victim's key its burst back.

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace KurzoShare::Web {

enum class WhenFull {
    ForgetOldest, // the least recently seen key makes room, even while it still spends
    KeepSpent,    // a key with tokens spent stays until refilled; newcomers share one bucket meanwhile
};

struct RateLimit {
    double perMinute = 30;          // tokens added a minute; 0 turns the limit off
    double burst = 10;              // tokens a bucket holds at most (and starts with)
    std::size_t maxClients = 65536; // keys tracked at once
    WhenFull whenFull = WhenFull::ForgetOldest;
};

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(RateLimit Limit);

    // Takes one token of Client's bucket. Nothing when it had one; otherwise
    // the whole seconds until it will (for Retry-After).
    std::optional<long long> Take(std::string_view Client, Clock::time_point Now = Clock::now());
    // Gives back one token taken for an attempt that turned out right (or was never made), so
    // that only the wrong ones count. Of the shared bucket when Client is not tracked.
    void Give(std::string_view Client, Clock::time_point Now = Clock::now());

    std::size_t Tracked() const;

private:
    struct Bucket;
    using Order = std::list<Bucket>;                         // least recently seen first
    using ByFull = std::multimap<Clock::time_point, Order::iterator>; // soonest refilled first
    struct Bucket {
        std::string client;
        double tokens = 0;
        Clock::time_point last{};
        ByFull::iterator full{};
    };

    double Refilled(const Bucket &B, Clock::time_point Now) const;
    Clock::time_point FullAt(const Bucket &B) const;
    std::optional<long long> Spend(Bucket &B, Clock::time_point Now) const;
    void Refile(Order::iterator B);
    void Forget(Order::iterator B);
    void MakeRoom(Clock::time_point Now);

    RateLimit limit_;
    mutable std::mutex lock_;
    Order order_;
    ByFull byFull_;
    std::unordered_map<std::string_view, Order::iterator> index_;  // keys point into order_
    Bucket shared_;  // the newcomers' while every tracked key still spends (KeepSpent)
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

#pragma once
// A redirect's visit as the statistics keep it: crawlers and HEAD requests
// are no visits; the client's address is cut to its network (IPv4 /24,
// IPv6 /48) before the country is looked up, and the user-agent is kept
// only as its class. Classes are remembered per user-agent and hosts per
// referrer (by a hash), so a redirect seldom runs the crawler list or a URL
// parser; with IfKnown it never runs the list (the visit counter's thread does).
// Each thread keeps the last few of both for itself, so that a visit from a
// common browser and page takes no lock here.

#include "store/VisitStats.h"
#include "web/visits/AgentClass.h"
#include "web/visits/GeoIp.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace KurzoShare::Web {

// Address's network with the host part zeroed, as text; nullopt for what is no address.
std::optional<std::string> NetworkOf(std::string_view Address);
// The host of a Referer header's URL, lower case; empty for none or a malformed one.
std::string ReferrerHost(std::string_view Referer);

struct VisitSeen {
    std::string_view method, userAgent, referer;
    std::string_view client; // the client's address (after X-Forwarded-For when trusted)
    std::chrono::system_clock::time_point when;
    std::string_view route = {}; // the redirect rule or split target that sent it (VisitFacts::route)
    bool scan = false; // through the link's QR code
};

class VisitFactsOf {
public:
    explicit VisitFactsOf(std::shared_ptr<const GeoIp> Geo = {});
    // The facts to count, or nullopt when it is no visit.
    std::optional<VisitFacts> operator()(const VisitSeen &Seen);
    // As operator(), but never running the crawler list: false (Facts left
    // alone) when the user-agent's class is not remembered yet.
    bool IfKnown(const VisitSeen &Seen, std::optional<VisitFacts> &Facts);
    // What the redirect rules ask: the user-agent's class (remembered, else classed now) and the
    // country of an address's network (empty without --geoip).
    AgentClass AgentOf(std::string_view UserAgent) { return Classed(UserAgent); }
    std::string CountryOf(std::string_view Address) const;

private:
    AgentClass Classed(std::string_view UserAgent);
    std::optional<AgentClass> Remembered(std::string_view UserAgent);
    std::optional<VisitFacts> With(const VisitSeen &Seen, AgentClass Agent);
    std::string HostOf(std::string_view Referer);

    struct Local;
    Local &Mine();

    static constexpr std::size_t ShardCount = 8;
    static constexpr std::size_t ClassesPerShard = 1024;
    struct Shard {
        std::mutex lock;
        std::unordered_map<std::uint64_t, AgentClass> classes;
        std::unordered_map<std::uint64_t, std::string> hosts; // of referrers
    };
    std::shared_ptr<const GeoIp> geo_;
    const std::uint64_t id_; // whose a thread's own slots are
    Shard shards_[ShardCount];
};

} // namespace KurzoShare::Web

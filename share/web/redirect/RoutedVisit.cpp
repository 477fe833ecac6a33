/*
 * Applies a link's routing to one visit. Route fills a Rules::Visitor with only the facts the
 * routes' needs bits ask for and takes the first rule that holds; only when no rule holds and a
 * split exists does it pick a split target by Stickiness. The hash key is derived once in the
 * constructor from Seed, so routers built with the same Seed hash a visitor alike.
 */
#include "web/redirect/RoutedVisit.h"

#include "request/TimeText.h"
#include "web/guard/RequestGuard.h"
#include "web/visits/VisitFactsOf.h"

#include <sodium.h>

#include <cstring>

namespace KurzoShare::Web {

VisitRouter::VisitRouter(VisitFactsOf &Facts, const RequestGuard &Guard, std::string_view Seed)
    : facts_(Facts), guard_(Guard)
{
    // The 16-byte shorthash key is a generic hash of Seed, keyed by this fixed purpose text, so
    // the same Seed hashed with another purpose gives a different key.
    static constexpr std::string_view Purpose = "kurzo split targets";
    crypto_generichash(key_.data(), key_.size(), reinterpret_cast<const unsigned char *>(Seed.data()), Seed.size(),
                       reinterpret_cast<const unsigned char *>(Purpose.data()), Purpose.size());
}

std::uint64_t VisitRouter::Stickiness(std::string_view UserAgent, std::string_view Address, std::string_view Key) const
{
    // Agent, network and link, each ended by a NUL none of them holds.
    std::string input;
    // When NetworkOf yields nothing, the network field is empty but its NUL still follows, so the
    // agent and link fields cannot run into each other.
    const auto network = NetworkOf(Address);
    input.reserve(UserAgent.size() + Key.size() + 48);
    input.append(UserAgent).push_back('\0');
    input.append(network.value_or(std::string())).push_back('\0');
    input.append(Key);
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char *>(input.data()), input.size(), key_.data());
    std::uint64_t hash = 0;
    // crypto_shorthash gives exactly eight bytes; they are read as one integer in host byte order.
    std::memcpy(&hash, out, sizeof hash);
    return hash;
}

RoutedVisit VisitRouter::Route(const Request &Req, std::string_view Key, const Rules::Routing &Routes) const
{
    Rules::Visitor who;
    const std::string_view agentText = Req.header("User-Agent");
    AgentClass agent;
    if (Routes.needs & Rules::NeedAgent) {
        // Only the first 1024 bytes of the User-Agent are classified.
        agent = facts_.AgentOf(agentText.substr(0, 1024));
        who.device = agent.device;
        who.system = agent.system;
        who.browser = agent.browser;
    }
    std::string address, country;
    // The client address is fetched when address or country rules need it, or when a split needs
    // it for the hash; otherwise it stays empty.
    if ((Routes.needs & (Rules::NeedAddress | Rules::NeedCountry)) || !Routes.split.empty())
        address = guard_.ClientOf(Req).key;
    // The guard keys an IPv6 client by its /64: ranges are matched against that network.
    who.address = std::string_view(address).substr(0, address.find('/'));
    if (Routes.needs & Rules::NeedCountry)
        country = facts_.CountryOf(address);
    who.country = country;
    who.acceptLanguage = Req.header("Accept-Language");
    who.query = Req.query;
    who.now = NowSeconds();
    RoutedVisit out;
    out.choice = Rules::FirstRule(Routes, who);
    // The hash only once no rule has taken the visit.
    if (out.choice.rule < 0 && !Routes.split.empty())
        out.choice = Rules::SplitTargetOf(Routes, Stickiness(agentText, address, Key));
    // Labels are 1-based: rule index 0 becomes "rule 1", split index 1 becomes "split 2", and
    // neither gives "default".
    if (out.choice.rule >= 0)
        out.route = "rule " + std::to_string(out.choice.rule + 1);
    else if (out.choice.split >= 0)
        out.route = "split " + std::to_string(out.choice.split + 1);
    else
        out.route = "default";
    return out;
}

} // namespace KurzoShare::Web

#pragma once
// A link's redirect rules and split applied to one visit: the visitor's
// facts the rules ask about are worked out (only those), the first rule that
// holds or the split's target chosen, and the visit labelled with what sent
// it for the statistics. A split keeps a visitor on one target by a hash of
// its user-agent and its network (never stored), keyed per service.

#include "request/Answer.h"
#include "rules/Routing.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

class VisitFactsOf;
class RequestGuard;

struct RoutedVisit {
    Rules::Choice choice;
    std::string route; // "rule 1", "split 2" or "default"
};

class VisitRouter {
public:
    // Seed names the service (its store), so that instances of one service split alike.
    VisitRouter(VisitFactsOf &Facts, const RequestGuard &Guard, std::string_view Seed);
    RoutedVisit Route(const Request &Req, std::string_view Key, const Rules::Routing &Routes) const;

    // The hash that keeps a visitor on its split target: the same for the same agent, network and link.
    std::uint64_t Stickiness(std::string_view UserAgent, std::string_view Address, std::string_view Key) const;

private:
    VisitFactsOf &facts_;
    const RequestGuard &guard_;
    std::array<unsigned char, 16> key_{};
};

} // namespace KurzoShare::Web

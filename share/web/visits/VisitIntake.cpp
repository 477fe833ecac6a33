#include "web/visits/VisitIntake.h"

#include "web/guard/RequestGuard.h"
#include "web/qr/QrCode.h"

#include <chrono>

namespace KurzoShare::Web {

VisitIntake::VisitIntake(VisitCounter &Counter, VisitFactsOf &Facts, const RequestGuard &Guard, bool Geo, bool Count)
    : counter_(Counter), guard_(Guard), facts_(Facts), geo_(Geo), count_(Count)
{
}

void VisitIntake::Count(const Request &Req, std::string_view Key, bool InStore, std::string_view Route)
{
    if (!count_)
        return;
    // Bounded, so that what waits unclassed in the counter's batch stays small;
    // the class and the host are in the first part of each.
    static constexpr std::size_t AgentBytes = 1024, RefererBytes = 2048;
    // The address is only needed for its country.
    const std::string client = geo_ ? guard_.ClientOf(Req).key : std::string();
    const VisitSeen seen{Req.method, Req.header("User-Agent").substr(0, AgentBytes),
                         Req.header("Referer").substr(0, RefererBytes), client, std::chrono::system_clock::now(),
                         Route, !Req.query.empty() && HasScanMarker(Req.query)};
    std::optional<VisitFacts> facts;
    if (!facts_.IfKnown(seen, facts)) {
        counter_.AddUnclassed(Key, seen, InStore);
        return;
    }
    if (facts)
        counter_.Add(Key, &*facts, InStore);
}

} // namespace KurzoShare::Web

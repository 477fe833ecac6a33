#pragma once
// A redirect's visit on its way into the counter: classed by its user-agent
// (crawlers and HEAD are no visits), its referrer's host and its country,
// then counted. Classing a user-agent seen for the first time runs the
// crawler list, which the counter's thread does rather than the redirect.

#include "request/Answer.h"
#include "web/visits/VisitCounter.h"
#include "web/visits/VisitFactsOf.h"

#include <string_view>

namespace KurzoShare::Web {

class RequestGuard;

class VisitIntake {
public:
    // Count false: nothing is counted. Guard tells the client's address, which Geo (when true)
    // needs for its country. Facts is the counter's classer too, so it outlives the counter.
    VisitIntake(VisitCounter &Counter, VisitFactsOf &Facts, const RequestGuard &Guard, bool Geo, bool Count);

    // A redirect of the link of Key was answered. InStore: its total is counted in the store
    // already (a visit taken from a limit), so only the facts are.
    // Route: the redirect rule or split target that sent it (VisitFacts::route), for a link with them.
    void Count(const Request &Req, std::string_view Key, bool InStore = false, std::string_view Route = {});
    // Counted without facts (for tools and tests that have no request).
    void Count(std::string_view Key)
    {
        if (count_)
            counter_.Add(Key);
    }

    // The classer, which the redirect rules ask too.
    VisitFactsOf &Facts() const { return facts_; }

private:
    VisitCounter &counter_;
    const RequestGuard &guard_;
    VisitFactsOf &facts_;
    bool geo_;
    bool count_;
};

} // namespace KurzoShare::Web

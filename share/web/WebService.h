#pragma once
// The link service's web face, composed: the parts every route group shares
// (routes/WebParts.h) and the groups, each of which puts its own routes into
// the service's one table. Nothing here knows HTTP beyond Request and Answer.

#include "request/Presence.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/links/Domains.h"
#include "web/guard/NewLinkLimits.h"
#include "web/guard/RateLimiter.h"
#include "web/guard/RequestGuard.h"
#include "web/qr/QrCache.h"
#include "web/routes/RouteGroup.h"
#include "web/routes/WebConfig.h"
#include "web/routes/WebParts.h"
#include "web/secrets/PasswordWork.h"
#include "web/visits/VisitCounter.h"
#include "web/visits/VisitFactsOf.h"
#include "web/visits/VisitIntake.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

class RedirectRoutes;
class VisitsApi;

class WebService {
public:
    using Log = WebParts::Log;

    // Store outlives the service; Log gets store failures (never a token).
    WebService(LinkStore &Store, WebConfig Config, Log LogLine = {});
    // Writes the visits not yet written.
    ~WebService();
    WebService(const WebService &) = delete;
    WebService &operator=(const WebService &) = delete;

    // Every group's routes, and how the server's own refusals are answered.
    void AddRoutes(RouteTable &Table);

    // For tools and tests: a visit counted without facts, the counter, the QR codes, a redirect.
    void CountVisit(std::string_view Key) { intake_.Count(Key); }
    VisitCounter &Visits() { return visits_; }
    const QrCache &QrCodes() const { return qrCodes_; }
    void Redirect(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done);

private:
    WebConfig config_;
    std::shared_ptr<const Domains> domains_;
    NewLinkLimits newLinks_;
    VisitFactsOf facts_;  // the counter's classer: it outlives the counter
    RequestGuard guard_;
    QrCache qrCodes_;
    VisitCounter visits_;
    VisitIntake intake_;
    // Answers its queue as it goes, while the counter and the store are still here.
    PasswordWork passwords_;
    WebParts parts_;
    std::unique_ptr<VisitsApi> visitsApi_;  // reached through the links' routes
    RedirectRoutes *redirects_ = nullptr;   // one of groups_
    std::vector<std::unique_ptr<RouteGroup>> groups_;
    // Last, so gone first: work that answers later finds the web face gone and touches none of it.
    Presence presence_;
};

} // namespace KurzoShare::Web

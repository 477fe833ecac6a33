#pragma once
// GET /api/v1/links/CODE/visits?from=YYYY-MM-DD&to=YYYY-MM-DD: a link's visits
// per day and its top referrers, countries, browsers, systems and devices,
// for whom LinkAccess.h lets read them. Reached through the links' routes,
// whose prefix it shares.

#include "web/accounts/ApiAsker.h"
#include "web/routes/WebParts.h"
#include "web/visits/VisitDays.h"

#include <optional>
#include <string>

namespace KurzoShare::Web {

class VisitsApi {
public:
    explicit VisitsApi(const WebParts &Parts);
    void Visits(const Request &Req, AnswerDone Done);

private:
    void Read(std::optional<Viewer> Who, LinkName Name, const VisitRange &Range, AnswerDone Done);

    WebParts parts_;
    ApiAsker asker_;
};

} // namespace KurzoShare::Web

#pragma once
// Orphan visits for admins: GET /api/v1/orphan-visits?from=&to= (JSON, a
// bearer key of an admin or the token file's token) and the page
// /admin/orphan-visits (an admin signed in), each domain's visits to its bare
// address and to unknown codes per day, read in one store read.

#include "web/accounts/ApiAsker.h"
#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"
#include "web/visits/VisitDays.h"

#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

inline constexpr std::string_view OrphanVisitsPath = "/api/v1/orphan-visits";
inline constexpr std::string_view OrphanPagePath = "/admin/orphan-visits";

// One domain's orphan visits over a range: day, visits, ascending, days with visits only.
struct OrphanDays {
    std::string domain; // its name, the default's too
    std::vector<std::pair<long long, long long>> bare, unknownCode;
};

class OrphanRoutes : public RouteGroup {
public:
    explicit OrphanRoutes(const WebParts &Parts);
    void AddTo(RouteTable &Table) override;

private:
    void Api(const Request &Req, AnswerDone Done);
    void Page(const Request &Req, AnswerDone Done);
    // Reads the range for every domain and hands Done the answer Make makes, on the store's thread.
    using Make = std::function<Answer(const VisitRange &, const std::vector<OrphanDays> &)>;
    void Read(const VisitRange &Range, Make Answer, AnswerDone Done);

    WebParts parts_;
    ApiAsker asker_;
};

} // namespace KurzoShare::Web

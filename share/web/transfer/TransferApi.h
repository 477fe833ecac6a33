#pragma once
// Links moving out and in through the API, for an admin: GET
// /api/v1/links/export streams every link as NDJSON or CSV while the store
// reads them; POST /api/v1/links/import takes a body of either, or of another
// link service's CSV, and stores its rows as new links with their codes.

#include "web/accounts/ApiAsker.h"
#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"

#include <atomic>
#include <memory>

namespace KurzoShare::Web {

class CorsPolicy;

class TransferApi : public RouteGroup {
public:
    explicit TransferApi(const WebParts &Parts);
    void AddTo(RouteTable &Table) override;
    const CorsPolicy &Cors() const;

private:
    void Export(const Request &Req, AnswerDone Done);
    void ExportAll(const Request &Req, AnswerDone Done);
    void Import(const Request &Req, AnswerDone Done);
    void ImportAll(const Request &Req, AnswerDone Done);

    WebParts parts_;
    ApiAsker asker_;
    // Exports running now; shared with each export's feed, which may end after this is gone.
    std::shared_ptr<std::atomic<int>> exports_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace KurzoShare::Web

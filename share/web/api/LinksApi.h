#pragma once
// The JSON API's links: POST /api/v1/links makes one, GET lists them
// (LinkList.cpp); GET, PATCH and DELETE /api/v1/links/CODE read, edit and
// delete one (LinkEdits.cpp); POST /api/v1/links/bulk works on many (LinkBulkApi.cpp). Errors carry the same reasons as the pages, as
// {"error": REASON, "status": N, "code": CODE}.

#include "web/accounts/ApiAsker.h"
#include "web/links/LinkAccess.h"
#include "web/links/LinkBulk.h"
#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

class CorsPolicy;
class VisitsApi;

class LinksApi : public RouteGroup {
public:
    // Visits answers "/api/v1/links/CODE/visits", which shares the links' prefix.
    LinksApi(const WebParts &Parts, VisitsApi &Visits);
    void AddTo(RouteTable &Table) override;
    const CorsPolicy &Cors() const;

private:
    void Links(const Request &Req, AnswerDone Done);
    void Link(const Request &Req, AnswerDone Done);
    void Create(const Request &Req, const Viewer &Who, AnswerDone Done);
    void Store(KurzoShare::NewLink Link, bool AliasTakenIfThere, std::shared_ptr<AnswerDone> Done);
    void Read(LinkName Name, std::optional<Viewer> Who, AnswerDone Done);
    // Nothing when Who may do Action to the link Name; else the answer (404 for another's link, as for none).
    void IfMay(LinkName Name, const Viewer &Who, LinkAction Action, std::function<void(std::optional<Answer>)> Then);
    void Edit(const Request &Req, LinkName Name, AnswerDone Done);
    void EditAs(const Request &Req, LinkName Name, long long Account, AnswerDone Done);
    void Update(LinkName Name, LinkPatch Patch, std::shared_ptr<AnswerDone> Done);
    void Delete(const Request &Req, LinkName Name, AnswerDone Done);
    void Remove(LinkName Name, AnswerDone Done);
    void List(const Request &Req, AnswerDone Done);
    void ListFrom(ListQuery Query, AnswerDone Done);
    // POST /api/v1/links/bulk (LinkBulkApi.cpp).
    void Bulk(const Request &Req, AnswerDone Done);
    void RunBulkOf(BulkAction Action, std::vector<LinkName> Names, std::vector<std::string> Tags, const Viewer &Who,
                   bool More, AnswerDone Done);

    WebParts parts_;
    VisitsApi &visitsApi_;
    ApiAsker asker_;
};

} // namespace KurzoShare::Web

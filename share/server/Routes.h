#pragma once
// The service's own routes, beside the web face's in the one route table:
// the share request, short links' redirects, the maker's update page, the
// humour page and /healthz.

#include "request/RouteTable.h"
#include "request/ShareRequest.h"
#include "server/RequestLog.h"
#include "store/LinkStore.h"

#include <string>

namespace KurzoShare {

namespace Web {
class WebService;
}

struct RouteContext {
    LinkStore &store;
    ShareRules rules;
    std::string latestVersion;
    RequestLog &log;
    Web::WebService &web;  // short links' addresses and visit counts
};

class ServiceRoutes {
public:
    explicit ServiceRoutes(RouteContext Context);
    // The routes hold this object: it outlives Table's use.
    void AddTo(RouteTable &Table);

private:
    Answer Health(const Request &Req);
    Answer Fun(const Request &Req);
    Answer Update(const Request &Req);
    Answer Redirect(const Request &Req);
    void Share(const Request &Req, AnswerDone Done);

    RouteContext context_;
    std::string unknownCodePage_;
};

} // namespace KurzoShare

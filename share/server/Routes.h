#pragma once
// The service's own routes, beside the web face's in the one route table:
// the share request, short links' redirects, the maker's update page, the
// humour page and /healthz.

#include "request/Presence.h"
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
    // A cached code is answered at once; any other is read on the store's threads.
    bool RedirectNow(const Request &Req, Answer &Out);
    void RedirectLater(const Request &Req, AnswerDone Done);
    // A look-up's link, or nothing when it found none or failed (then Unfound answers).
    static const LinkTarget *FoundLink(const FindResult &Found);
    Answer Unfound(const FindResult &Found);
    void Share(const Request &Req, AnswerDone Done);

    RouteContext context_;
    std::string unknownCodePage_;
    // Last, so gone first: a look-up answered after this is gone touches none of it.
    Presence presence_;
};

} // namespace KurzoShare

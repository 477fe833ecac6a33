#pragma once
// The service's own pages beside the web face's: the share request at
// /index.php that kurzo and kurzo-cli send, the maker's update page ("/" with
// its query), the humour page at /fun, and /healthz.

#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"

namespace KurzoShare::Web {

class ServicePages : public RouteGroup {
public:
    explicit ServicePages(const WebParts &Parts) : parts_(Parts) {}
    void AddTo(RouteTable &Table) override;

private:
    Answer Health(const Request &Req);
    Answer Fun(const Request &Req);
    Answer Update(const Request &Req);
    void Share(const Request &Req, AnswerDone Done);

    WebParts parts_;
};

} // namespace KurzoShare::Web

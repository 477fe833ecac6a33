#pragma once
// The signed-in viewer's own pages: "/links" (OwnPages.cpp) and "/links/CODE"
// with its edit and delete forms (OwnLinkPage.cpp).

#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"

#include <memory>

namespace KurzoShare::Web {

struct OwnPages;

class OwnRoutes : public RouteGroup {
public:
    explicit OwnRoutes(const WebParts &Parts);
    void AddTo(RouteTable &Table) override;

private:
    void Links(const Request &Req, AnswerDone Done);
    void LinkPage(const Request &Req, AnswerDone Done);

    WebParts parts_;
    std::shared_ptr<OwnPages> pages_;  // shared with the pages' answers, which may outlive this
};

} // namespace KurzoShare::Web

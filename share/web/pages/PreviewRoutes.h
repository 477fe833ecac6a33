#pragma once
// "/CODE+": where a short link goes, its QR code and its last days' visits,
// shown without going there; the owner sees what a stranger may not.

#include "web/accounts/Viewer.h"
#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"
#include "web/visits/VisitDays.h"

#include <optional>

namespace KurzoShare::Web {

class PreviewRoutes : public RouteGroup {
public:
    explicit PreviewRoutes(const WebParts &Parts) : parts_(Parts) {}
    void AddTo(RouteTable &Table) override;

private:
    void Preview(const Request &Req, AnswerDone Done);
    void PreviewFor(const Request &Req, std::optional<Viewer> Who, AnswerDone Done);
    Answer PreviewOf(const LinkVisitsResult &Read, const VisitRange &Range, const std::optional<Viewer> &Who);

    WebParts parts_;
};

} // namespace KurzoShare::Web

#pragma once
// "/CODE.svg" and "/CODE.png": a short link's QR code, drawn once and kept.

#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"

#include <string_view>

namespace KurzoShare::Web {

class QrRoutes : public RouteGroup {
public:
    explicit QrRoutes(const WebParts &Parts) : parts_(Parts) {}
    void AddTo(RouteTable &Table) override;

private:
    void Svg(const Request &Req, AnswerDone Done) { Qr(Req, false, std::move(Done)); }
    void Png(const Request &Req, AnswerDone Done) { Qr(Req, true, std::move(Done)); }
    void Qr(const Request &Req, bool Png, AnswerDone Done);
    Answer QrOf(const LinkName &Name, bool Png, const FindResult &Found);

    WebParts parts_;
};

} // namespace KurzoShare::Web

#pragma once
// The API's own description at /api/v1/openapi.json, and a JSON 404 for
// every other path under /api that no route group takes.

#include "web/routes/RouteGroup.h"

namespace KurzoShare::Web {

class CorsPolicy;

class ApiIndex : public RouteGroup {
public:
    explicit ApiIndex(const CorsPolicy &Policy) : cors_(Policy) {}
    void AddTo(RouteTable &Table) override;
    const CorsPolicy &Cors() const { return cors_; }

private:
    Answer OpenApi(const Request &Req);
    Answer Unknown(const Request &Req);

    const CorsPolicy &cors_;
};

} // namespace KurzoShare::Web

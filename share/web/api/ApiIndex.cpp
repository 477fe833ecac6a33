/*
 * Registers the OpenAPI document route plus a JSON 404 for /api and every path under /api/, each
 * wrapped by CorsNow so CORS handling is part of its answer.
 */
#include "web/api/ApiIndex.h"

#include "web/api/OpenApi.h"
#include "web/guard/Cors.h"
#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"

namespace KurzoShare::Web {

void ApiIndex::AddTo(RouteTable &Table)
{
    Table.Add(std::string(OpenApiPath), CorsNow<&ApiIndex::OpenApi>(*this));
    Table.Add("/api", CorsNow<&ApiIndex::Unknown>(*this));
    Table.AddPrefix("/api/", CorsNow<&ApiIndex::Unknown>(*this));
}

Answer ApiIndex::OpenApi(const Request &Req)
{
    // Only GET and HEAD are served; any other method gets a 405 naming those two.
    if (Req.method != "GET" && Req.method != "HEAD")
        return JsonMethodNotAllowed("GET, HEAD");
    return OpenApiAnswer();
}

Answer ApiIndex::Unknown(const Request &)
{
    return JsonError(404, "没有这个 API。", "no_such_api");
}

} // namespace KurzoShare::Web

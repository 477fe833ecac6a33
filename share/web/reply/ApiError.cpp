/*
 * Builds the API's JSON replies and errors, with CodeOfStatus supplying the stable code when a
 * caller has none. ServerRefusal uses the path to decide whether a refusal is JSON or the
 * service's error page.
 */
#include "web/reply/ApiError.h"

#include "web/reply/ApiJson.h"

namespace KurzoShare::Web {

using nlohmann::json;

bool IsApiPath(std::string_view Path)
{
    // The check after the prefix lets "/api" and "/api/x" match while keeping "/apiary" out.
    return Path.starts_with(ApiRoot) && (Path.size() == ApiRoot.size() || Path[ApiRoot.size()] == '/');
}

std::string_view CodeOfStatus(int Status)
{
    switch (Status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 408: return "request_timeout";
    case 409: return "conflict";
    case 410: return "gone";
    case 413: return "body_too_large";
    case 414: return "uri_too_long";
    case 415: return "unsupported_media_type";
    case 422: return "invalid_field";
    case 429: return "rate_limited";
    case 431: return "head_too_large";
    case 503: return "store_unavailable";
    // Unlisted statuses fall back by class: 500 and above give "internal_error", anything else
    // "bad_request".
    default: return Status >= 500 ? "internal_error" : "bad_request";
    }
}

Answer JsonReply(int Status, const json &Body)
{
    // Every text in it was checked as UTF-8 already; a stray byte must still never throw.
    Answer reply = MakeAnswer(Status, Body.dump(-1, ' ', false, json::error_handler_t::replace), Shield::Json);
    reply.contentType = JsonType;
    reply.body += '\n';
    return reply;
}

Answer JsonError(int Status, std::string_view Reason, std::string_view Code)
{
    return JsonReply(Status, json{{"error", Reason}, {"status", Status}, {"code", Code}});
}

Answer JsonError(const Refusal &Why)
{
    // An empty code falls back to the status's code; for example, a 429 refusal gets
    // "rate_limited".
    return JsonError(Why.status, Why.reason, Why.code.empty() ? CodeOfStatus(Why.status) : Why.code);
}

Answer JsonMethodNotAllowed(std::string_view Allow)
{
    Answer reply = JsonError(405, "这个地址不支持这种请求方法。", "method_not_allowed");
    reply.headers.emplace_back("Allow", std::string(Allow));
    return reply;
}

Answer ServerRefusal(std::string_view Path, int Status, std::string_view Reason)
{
    // For example, a 413 on "/api/links" becomes JSON with code "body_too_large", while on "/new"
    // it becomes the error page.
    return IsApiPath(Path) ? JsonError(Status, Reason, CodeOfStatus(Status)) : ErrorAnswer(Status, Reason);
}

} // namespace KurzoShare::Web

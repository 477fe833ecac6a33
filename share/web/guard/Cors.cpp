/*
 * Decides which cross-site requests may use the API and builds their CORS headers and preflight
 * answers. Every path goes through Allows, an exact lookup in the configured origin list.
 * HeadersFor builds the headers apart from any answer so they can be captured before a handler
 * runs, and Apply appends the same ones to a finished answer.
 */
#include "web/guard/Cors.h"

#include "web/reply/ApiError.h"

#include <algorithm>

namespace KurzoShare::Web {
namespace {

constexpr std::string_view AllowedMethods = "GET, HEAD, POST, PATCH, DELETE";

bool IsAllowedMethod(std::string_view Method)
{
    return Method == "GET" || Method == "HEAD" || Method == "POST" || Method == "PATCH" || Method == "DELETE";
}

} // namespace

std::optional<std::string> CanonicalOrigin(std::string_view Origin)
{
    std::string_view rest;
    if (Origin.starts_with("http://"))
        rest = Origin.substr(7);
    else if (Origin.starts_with("https://"))
        rest = Origin.substr(8);
    else
        return std::nullopt;
    if (rest.empty() || rest.size() > 260)
        return std::nullopt;
    // Any space, control or non-ASCII byte, or a path, query, fragment, user part or backslash,
    // means this is no bare origin.
    for (const unsigned char c : rest)
        if (c <= 0x20 || c >= 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
            return std::nullopt;
    // Browsers send the scheme and host in lower case.
    std::string out(Origin);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool CorsPolicy::Allows(std::string_view Origin) const
{
    // An exact match against the stored list, with no lower-casing of Origin here; an empty Origin
    // never passes.
    return !Origin.empty() && std::find(origins_.begin(), origins_.end(), Origin) != origins_.end();
}

void CorsPolicy::Apply(std::string_view Origin, Answer &Reply) const
{
    for (auto &header : HeadersFor(Origin))
        Reply.headers.push_back(std::move(header));
}

std::vector<std::pair<std::string_view, std::string>> CorsPolicy::HeadersFor(std::string_view Origin) const
{
    std::vector<std::pair<std::string_view, std::string>> headers;
    // With no origins configured, no header is added at all, not even Vary.
    if (origins_.empty())
        return headers;
    // The answer differs by Origin, so caches must keep them apart.
    headers.emplace_back("Vary", "Origin");
    if (!Allows(Origin))
        return headers;
    headers.emplace_back("Access-Control-Allow-Origin", std::string(Origin));
    // Lets the page's scripts read these two headers, which browsers otherwise hide from
    // cross-origin reads.
    headers.emplace_back("Access-Control-Expose-Headers", "Location, Retry-After");
    return headers;
}

Answer CorsPolicy::Preflight(std::string_view Origin, std::string_view Method) const
{
    // An empty Origin fails here too, so a preflight without one gets 403.
    if (!Allows(Origin))
        return JsonError(403, "这个来源（Origin）不能跨站使用本服务的 API。", "origin_not_allowed");
    if (!IsAllowedMethod(Method))
        return JsonError(405, "跨站请求不支持这种方法。", "method_not_allowed");
    // 200 rather than 204: a 204 may carry no Content-Length, which every answer here has.
    Answer reply = MakeAnswer(200, {}, Shield::Json);
    reply.contentType = JsonType;
    reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(Origin));
    reply.headers.emplace_back("Access-Control-Allow-Methods", std::string(AllowedMethods));
    reply.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    // Browsers may reuse this preflight for 600 seconds before asking again.
    reply.headers.emplace_back("Access-Control-Max-Age", "600");
    reply.headers.emplace_back("Vary", "Origin");
    return reply;
}

} // namespace KurzoShare::Web

// The JSON API: POST /api/v1/links, GET and DELETE /api/v1/links/CODE.
// Errors carry the same reasons as the pages, as {"error": REASON, "status": N}.

#include "web/Alias.h"
#include "request/ShortCode.h"
#include "web/WebPage.h"
#include "web/WebService.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

constexpr std::string_view LinksPath = "/api/v1/links";

WebReply JsonReply(int Status, const json &Body)
{
    WebReply reply;
    reply.status = Status;
    reply.contentType = JsonType;
    // Every text in it was checked as UTF-8 already; a stray byte must still never throw.
    reply.body = Body.dump(-1, ' ', false, json::error_handler_t::replace);
    reply.body += '\n';
    reply.headers = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
    };
    return reply;
}

WebReply JsonError(int Status, std::string_view Reason)
{
    return JsonReply(Status, json{{"error", Reason}, {"status", Status}});
}

WebReply JsonMethodNotAllowed(std::string_view Allow)
{
    WebReply reply = JsonError(405, "这个地址不支持这种请求方法。");
    reply.headers.emplace_back("Allow", std::string(Allow));
    return reply;
}

json LinkJson(const std::string &Base, std::string_view Code, std::string_view LongLink, long long CreatedAt)
{
    return json{{"code", Code},
                {"shortUrl", Base + "/" + std::string(Code)},
                {"longUrl", LongLink},
                {"createdAt", IsoTime(CreatedAt)}};
}

} // namespace

void WebService::ApiRoute(const WebRequest &Request, ReplyDone Done)
{
    const std::string_view path = Request.path;
    if (path == LinksPath) {
        if (Request.method != "POST")
            return Done(JsonMethodNotAllowed("POST"));
        return ApiCreate(Request, std::move(Done));
    }
    if (path.starts_with(LinksPath) && path.size() > LinksPath.size() && path[LinksPath.size()] == '/') {
        const std::string_view code = path.substr(LinksPath.size() + 1);
        if (!IsLinkCode(code))
            return Done(JsonError(404, "没有这个短网址。"));
        if (Request.method == "GET" || Request.method == "HEAD")
            return ApiRead(code, std::move(Done));
        if (Request.method == "DELETE")
            return ApiDelete(Request, code, std::move(Done));
        return Done(JsonMethodNotAllowed("GET, HEAD, DELETE"));
    }
    Done(JsonError(404, "没有这个 API。"));
}

// Nothing when the request may write; otherwise the refusal to send.
static std::optional<WebReply> WriteRefusal(const std::optional<ApiToken> &Token, std::string_view Authorization)
{
    if (!Token)
        return JsonError(403, "这个服务的 API 只读：没有设置写入令牌（--api-token-file）。");
    if (!Token->Accepts(Authorization)) {
        WebReply reply = JsonError(401, "需要正确的令牌：Authorization: Bearer TOKEN。");
        reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kurzo\"");
        return reply;
    }
    return std::nullopt;
}

void WebService::ApiCreate(const WebRequest &Request, ReplyDone Done)
{
    if (auto refusal = WriteRefusal(config_.apiToken, Request.authorization))
        return Done(std::move(*refusal));
    if (Request.body.size() > MaxApiBodyBytes)
        return Done(JsonError(413, "请求内容太大：最多 16 KiB。"));
    const json body = json::parse(Request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return Done(JsonError(400, "请求体须是一个 JSON 对象，例如 {\"url\": \"https://...\"}。"));
    const auto url = body.find("url");
    if (url == body.end() || !url->is_string())
        return Done(JsonError(400, "缺少要缩短的网址（url）。"));
    std::string longLink = EscapeSpaces(url->get_ref<const std::string &>());
    if (auto refusal = CheckLongLink(longLink, config_.rules))
        return Done(JsonError(refusal->status, refusal->reason));
    std::optional<std::string> alias;
    if (const auto given = body.find("alias"); given != body.end() && !given->is_null()) {
        if (!given->is_string())
            return Done(JsonError(400, "自定义短码（alias）须是文本。"));
        const std::string &text = given->get_ref<const std::string &>();
        if (!text.empty()) {
            if (auto refusal = CheckAlias(text))
                return Done(JsonError(refusal->status, refusal->reason));
            alias = text;
        }
    }
    if (auto wait = limiter_.Take(ClientOf(Request))) {
        WebReply reply = JsonError(429, "新建短网址太频繁了，请 " + std::to_string(*wait) + " 秒后再试。");
        reply.headers.emplace_back("Retry-After", std::to_string(*wait));
        return Done(std::move(reply));
    }
    // Answered from the store's writer, maybe after this service is gone: copies only.
    auto shared = std::make_shared<ReplyDone>(std::move(Done));
    store_.Shorten(longLink, alias,
                   [shared, longLink, base = config_.publicBase, log = log_](ShortenResult Result) {
        ReplyDone &done = *shared;
        if (std::holds_alternative<AliasTaken>(Result))
            return done(JsonError(409, "这个自定义短码已被占用，请换一个。"));
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            if (log)
                log("store: " + error->message);
            return done(JsonError(503, "暂时无法保存短网址，请稍后再试。"));
        }
        const Shortened &made = std::get<Shortened>(Result);
        json out = LinkJson(base, made.code, longLink, made.createdAt);
        out["created"] = made.created;
        WebReply reply = JsonReply(made.created ? 201 : 200, out);
        if (made.created)
            reply.headers.emplace_back("Location", std::string(LinksPath) + "/" + made.code);
        done(std::move(reply));
    });
}

void WebService::ApiRead(std::string_view Code, ReplyDone Done)
{
    auto found = store_.Info(Code);
    if (const auto *error = std::get_if<StoreError>(&found)) {
        LogStore(*error);
        return Done(JsonError(503, "暂时无法读取短网址，请稍后再试。"));
    }
    const auto &info = std::get<std::optional<LinkInfo>>(found);
    if (!info)
        return Done(JsonError(404, "没有这个短网址。"));
    json out = LinkJson(config_.publicBase, info->code, info->longLink, info->createdAt);
    out["visits"] = info->visits + visits_.Pending(info->code);
    Done(JsonReply(200, out));
}

void WebService::ApiDelete(const WebRequest &Request, std::string_view Code, ReplyDone Done)
{
    if (auto refusal = WriteRefusal(config_.apiToken, Request.authorization))
        return Done(std::move(*refusal));
    auto removed = store_.Remove(Code);
    if (const auto *error = std::get_if<StoreError>(&removed)) {
        LogStore(*error);
        return Done(JsonError(503, "暂时无法删除短网址，请稍后再试。"));
    }
    if (!std::get<bool>(removed))
        return Done(JsonError(404, "没有这个短网址。"));
    visits_.Forget(Code);
    Done(JsonReply(200, json{{"code", Code}, {"deleted", true}}));
}

} // namespace KurzoShare::Web

// The JSON API: POST /api/v1/links, GET and DELETE /api/v1/links/CODE.
// Errors carry the same reasons as the pages, as {"error": REASON, "status": N,
// "code": CODE}.

#include "web/ApiError.h"
#include "web/ApiJson.h"
#include "web/LinkFields.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/WebPage.h"
#include "web/WebService.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

json LinkJson(const std::string &Base, std::string_view Code, std::string_view LongLink, long long CreatedAt)
{
    return json{{"code", Code},
                {"shortUrl", Base + "/" + std::string(Code)},
                {"longUrl", LongLink},
                {"createdAt", IsoTime(CreatedAt)}};
}

// Nothing when the request may write; otherwise the refusal to send.
std::optional<Answer> WriteRefusal(const std::optional<ApiToken> &Token, std::string_view Authorization)
{
    if (!Token)
        return JsonError(403, "这个服务的 API 只读：没有设置写入令牌（--api-token-file）。", "read_only");
    if (!Token->Accepts(Authorization)) {
        Answer reply = JsonError(401, "需要正确的令牌：Authorization: Bearer TOKEN。", "unauthorized");
        reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kurzo\"");
        return reply;
    }
    return std::nullopt;
}

long long NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

void WebService::ApiLinks(const Request &Req, AnswerDone Done)
{
    if (Req.method != "POST")
        return Done(JsonMethodNotAllowed("POST"));
    if (auto refusal = WriteRefusal(config_.apiToken, Req.header("Authorization")))
        return Done(std::move(*refusal));
    if (Req.body.size() > MaxApiBodyBytes)
        return Done(JsonError(413, "请求内容太大：最多 16 KiB。", "body_too_large"));
    auto parsed = ParseLinkFields(Req.body, FieldsFor::Create, config_.rules, NowSeconds());
    if (const auto *refusal = std::get_if<FieldRefusal>(&parsed))
        return Done(JsonError(refusal->status, refusal->reason, refusal->code));
    LinkFields &fields = std::get<LinkFields>(parsed);
    if (fields.tags || fields.expiresAt || fields.maxVisits || fields.password || fields.redirectStatus ||
        fields.forwardQuery || fields.domain)
        return Done(JsonError(422, "这个服务还不能保存这些字段。", "unsupported_field"));
    std::string longLink = std::move(*fields.url);
    std::optional<std::string> alias = std::move(fields.alias);
    if (auto wait = limiter_.Take(ClientOf(Req))) {
        Answer reply = JsonError(429, Texts::TooManyNewLinks(*wait), "rate_limited");
        reply.headers.emplace_back("Retry-After", std::to_string(*wait));
        return Done(std::move(reply));
    }
    // Answered from the store's writer, maybe after this service is gone: copies only.
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    store_.Shorten(longLink, alias,
                   [shared, longLink, base = config_.publicBase, log = log_](ShortenResult Result) {
        AnswerDone &done = *shared;
        if (std::holds_alternative<AliasTaken>(Result))
            return done(JsonError(409, Texts::AliasInUse, "alias_taken"));
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            if (log)
                log("store: " + error->message);
            return done(JsonError(503, Texts::CannotSave, "store_unavailable"));
        }
        const Shortened &made = std::get<Shortened>(Result);
        json out = LinkJson(base, made.code, longLink, made.createdAt);
        out["created"] = made.created;
        Answer reply = JsonReply(made.created ? 201 : 200, out);
        if (made.created)
            reply.location = std::string(LinksPath) + "/" + made.code;
        done(std::move(reply));
    });
}

Answer WebService::ApiLink(const Request &Req)
{
    const std::string_view code = Req.path.substr(LinksPath.size() + 1);
    if (!IsLinkCode(code))
        return JsonError(404, Texts::NoSuchLink, "link_not_found");
    if (Req.method == "GET" || Req.method == "HEAD")
        return ApiRead(code);
    if (Req.method == "DELETE")
        return ApiDelete(Req, code);
    return JsonMethodNotAllowed("GET, HEAD, DELETE");
}

Answer WebService::ApiUnknown(const Request &)
{
    return JsonError(404, "没有这个 API。", "no_such_api");
}

Answer WebService::ApiRead(std::string_view Code)
{
    auto found = store_.Info(Code);
    if (const auto *error = std::get_if<StoreError>(&found)) {
        LogStore(*error);
        return JsonError(503, Texts::CannotRead, "store_unavailable");
    }
    const auto &info = std::get<std::optional<LinkInfo>>(found);
    if (!info)
        return JsonError(404, Texts::NoSuchLink, "link_not_found");
    json out = LinkJson(config_.publicBase, info->code, info->longLink, info->createdAt);
    out["visits"] = info->visits + visits_.Pending(info->code);
    return JsonReply(200, out);
}

Answer WebService::ApiDelete(const Request &Req, std::string_view Code)
{
    if (auto refusal = WriteRefusal(config_.apiToken, Req.header("Authorization")))
        return std::move(*refusal);
    auto removed = store_.Remove(Code);
    if (const auto *error = std::get_if<StoreError>(&removed)) {
        LogStore(*error);
        return JsonError(503, Texts::CannotDelete, "store_unavailable");
    }
    if (!std::get<bool>(removed))
        return JsonError(404, Texts::NoSuchLink, "link_not_found");
    visits_.Forget(Code);
    return JsonReply(200, json{{"code", Code}, {"deleted", true}});
}

} // namespace KurzoShare::Web

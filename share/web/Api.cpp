// The JSON API: POST /api/v1/links, GET and DELETE /api/v1/links/CODE.
// Errors carry the same reasons as the pages, as {"error": REASON, "status": N}.

#include "web/Alias.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/WebPage.h"
#include "web/WebService.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

Answer JsonReply(int Status, const json &Body)
{
    // Every text in it was checked as UTF-8 already; a stray byte must still never throw.
    Answer reply = MakeAnswer(Status, Body.dump(-1, ' ', false, json::error_handler_t::replace), Shield::Json);
    reply.contentType = JsonType;
    reply.body += '\n';
    return reply;
}

Answer JsonError(int Status, std::string_view Reason)
{
    return JsonReply(Status, json{{"error", Reason}, {"status", Status}});
}

Answer JsonMethodNotAllowed(std::string_view Allow)
{
    Answer reply = JsonError(405, "这个地址不支持这种请求方法。");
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

// Nothing when the request may write; otherwise the refusal to send.
std::optional<Answer> WriteRefusal(const std::optional<ApiToken> &Token, std::string_view Authorization)
{
    if (!Token)
        return JsonError(403, "这个服务的 API 只读：没有设置写入令牌（--api-token-file）。");
    if (!Token->Accepts(Authorization)) {
        Answer reply = JsonError(401, "需要正确的令牌：Authorization: Bearer TOKEN。");
        reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kurzo\"");
        return reply;
    }
    return std::nullopt;
}

} // namespace

std::optional<Answer> WebService::ApiWriteCheck(const Request &Req) const
{
    return WriteRefusal(config_.apiToken, Req.header("Authorization"));
}

void WebService::ApiLinks(const Request &Req, AnswerDone Done)
{
    if (Req.method != "POST")
        return Done(JsonMethodNotAllowed("POST"));
    if (auto refusal = WriteRefusal(config_.apiToken, Req.header("Authorization")))
        return Done(std::move(*refusal));
    if (Req.body.size() > MaxApiBodyBytes)
        return Done(JsonError(413, "请求内容太大：最多 16 KiB。"));
    const json body = json::parse(Req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return Done(JsonError(400, "请求体须是一个 JSON 对象，例如 {\"url\": \"https://...\"}。"));
    const auto url = body.find("url");
    if (url == body.end() || !url->is_string())
        return Done(JsonError(400, Texts::NoLongLink));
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
    if (auto wait = limiter_.Take(ClientOf(Req))) {
        Answer reply = JsonError(429, Texts::TooManyNewLinks(*wait));
        reply.headers.emplace_back("Retry-After", std::to_string(*wait));
        return Done(std::move(reply));
    }
    // Answered from the store's writer, maybe after this service is gone: copies only.
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    store_.Shorten(longLink, alias,
                   [shared, longLink, base = config_.publicBase, log = log_](ShortenResult Result) {
        AnswerDone &done = *shared;
        if (std::holds_alternative<AliasTaken>(Result))
            return done(JsonError(409, Texts::AliasInUse));
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            if (log)
                log("store: " + error->message);
            return done(JsonError(503, Texts::CannotSave));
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
        return JsonError(404, Texts::NoSuchLink);
    if (Req.method == "GET" || Req.method == "HEAD")
        return ApiRead(code);
    if (Req.method == "DELETE")
        return ApiDelete(Req, code);
    return JsonMethodNotAllowed("GET, HEAD, DELETE");
}

Answer WebService::ApiUnknown(const Request &)
{
    return JsonError(404, "没有这个 API。");
}

Answer WebService::ApiRead(std::string_view Code)
{
    auto found = store_.Info(Code);
    if (const auto *error = std::get_if<StoreError>(&found)) {
        LogStore(*error);
        return JsonError(503, Texts::CannotRead);
    }
    const auto &info = std::get<std::optional<LinkInfo>>(found);
    if (!info)
        return JsonError(404, Texts::NoSuchLink);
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
        return JsonError(503, Texts::CannotDelete);
    }
    if (!std::get<bool>(removed))
        return JsonError(404, Texts::NoSuchLink);
    visits_.Forget(Code);
    return JsonReply(200, json{{"code", Code}, {"deleted", true}});
}

} // namespace KurzoShare::Web

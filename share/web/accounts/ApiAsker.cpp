#include "web/accounts/ApiAsker.h"

#include "request/Texts.h"
#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/secrets/AccountSecrets.h"

namespace KurzoShare::Web {

// Nothing when the request carries the token file's token; otherwise the refusal to send.
std::optional<Answer> ApiAsker::TokenRefusal(const Request &Req) const
{
    const auto &token = token_;
    if (token && token->Accepts(Req.header("Authorization")))
        return std::nullopt;
    if (!token)
        return JsonError(403, "这个服务的 API 只读：没有设置写入令牌（--api-token-file），也没有给出账户的 API 密钥。",
                         "read_only");
    return WriteRefusal(std::nullopt);
}

std::optional<Answer> ApiAsker::WriteRefusal(const std::optional<Viewer> &Who) const
{
    return RefusalOf(Who, !token_ && !viewers_);
}

std::optional<Answer> ApiAsker::RefusalOf(const std::optional<Viewer> &Who, bool ReadOnly)
{
    if (Who)
        return std::nullopt;
    if (ReadOnly)
        return JsonError(403, "这个服务的 API 只读：没有设置写入令牌（--api-token-file）。", "read_only");
    Answer reply = JsonError(401, "需要正确的令牌：Authorization: Bearer TOKEN。", "unauthorized");
    reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kurzo\"");
    return reply;
}

void ApiAsker::Look(const Request &Req, AnswerDone Done, Then Next) const
{
    if (!viewers_) {
        if (token_ && token_->Accepts(Req.header("Authorization")))
            return Next(Viewer{0, "api-token", true, {}}, std::move(Done));
        return Next(std::nullopt, std::move(Done));
    }
    // Keys only: a session cookie alone would let another site's page call the API in its name.
    if (Req.header("Authorization").empty())
        return Next(std::nullopt, std::move(Done));
    // Answered on the accounts' threads: Next runs only while the web face is there.
    viewers_->Look(Req, [owner = presence_.Take(), Done = std::move(Done), Next = std::move(Next)](ViewerSeen Seen) mutable {
        if (Seen.unavailable)
            return Done(JsonError(503, Texts::CannotRead, "store_unavailable"));
        if (Seen.viewer && !Seen.viewer->csrf.empty())
            Seen.viewer.reset();
        Presence::Run(
            owner, [&] { Next(std::move(Seen.viewer), std::move(Done)); },
            [&] { Done(JsonError(503, Texts::CannotRead, "store_unavailable")); });
    });
}

void ApiAsker::Look(const Request &Req, AnswerDone Done, LinkAction Need, Then Next) const
{
    Look(Req, std::move(Done), [Need, names = names_, Next = std::move(Next)](std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (const auto missing = MissingScope(Who, Need))
            return Done(ScopeMissing(*missing));
        // A key names its domain as people write it; links keep the default's as "".
        if (Who && Who->domain && names) {
            auto stored = names->StoredOf(*Who->domain);
            if (!stored)
                return Done(OutsideDomain());
            Who->domain = std::move(*stored);
        }
        Next(std::move(Who), std::move(Done));
    });
}

Answer ApiAsker::ScopeMissing(Scope Missing)
{
    const std::string name(NameOf(Missing));
    return JsonReply(403, nlohmann::json{{"error", "这个 API 密钥没有 " + name + " 的权限。"},
                                         {"status", 403},
                                         {"code", "scope_missing"},
                                         {"scope", name}});
}

Answer ApiAsker::OutsideDomain()
{
    return JsonError(403, "这个 API 密钥只能用于它的域名。", "domain_not_allowed");
}

std::optional<Answer> ApiAsker::WriteCheck(const Request &Req) const
{
    // An account's key is looked up after the body, on the store's threads; anything
    // else is the token file's token or refused on the head alone.
    const std::string_view authorization = Req.header("Authorization");
    if (viewers_ && authorization.size() > 7 && authorization.substr(7).starts_with(KeyPrefix))
        return std::nullopt;
    return TokenRefusal(Req);
}

void ApiAsker::AsAdmin(const Request &Req, AnswerDone Done, std::function<void(AnswerDone)> Next) const
{
    if (auto refusal = WriteCheck(Req))
        return Done(std::move(*refusal));
    // Answered on the accounts' threads: copies only.
    const bool readOnly = !token_ && !viewers_;
    Look(Req, std::move(Done), [readOnly, Next = std::move(Next)](std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (auto refusal = RefusalOf(Who, readOnly))
            return Done(std::move(*refusal));
        if (!Who->scopes.Has(Scope::Admin))
            return Done(ScopeMissing(Scope::Admin));
        // Every link of every domain goes out or comes in: more than a key held to one.
        if (Who->domain)
            return Done(OutsideDomain());
        if (!Who->admin)
            return Done(JsonError(403, "导出和导入所有短网址需要管理员的 API 密钥。", "admin_only"));
        Next(std::move(Done));
    });
}

} // namespace KurzoShare::Web

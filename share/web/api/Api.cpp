// The JSON API's links: POST /api/v1/links makes one, GET lists them (in
// ApiList.cpp); GET, PATCH and DELETE /api/v1/links/CODE read, edit
// (ApiEdit.cpp) and delete one. Errors carry the same reasons as the pages,
// as {"error": REASON, "status": N, "code": CODE}.

#include "web/secrets/AccountSecrets.h"
#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/links/LinkAccess.h"
#include "web/links/LinkCheck.h"
#include "web/links/LinkFields.h"
#include "web/links/LinkJson.h"
#include "web/api/OpenApi.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/WebService.h"

#include <memory>

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

bool HasRules(const LinkFields &Fields)
{
    return Fields.tags || Fields.expiresAt || Fields.maxVisits || Fields.password || Fields.redirectStatus ||
           Fields.forwardQuery || Fields.domain || (Fields.publicStats && *Fields.publicStats);
}

KurzoShare::NewLink NewLinkOf(LinkFields &Fields)
{
    KurzoShare::NewLink link;
    link.longLink = std::move(*Fields.url);
    link.alias = std::move(Fields.alias);
    if (Fields.tags)
        link.tags = std::move(*Fields.tags);
    if (Fields.expiresAt)
        link.rules.expiresAt = *Fields.expiresAt;
    if (Fields.maxVisits)
        link.rules.maxVisits = *Fields.maxVisits;
    if (Fields.redirectStatus)
        link.rules.redirectStatus = *Fields.redirectStatus;
    if (Fields.forwardQuery)
        link.rules.forwardQuery = *Fields.forwardQuery;
    if (Fields.domain)
        link.domain = std::move(*Fields.domain);
    link.publicStats = Fields.publicStats.value_or(false);
    return link;
}

// The new link as the checks every way in shares see it.
LinkRecord RecordOf(const LinkFields &Fields)
{
    LinkRecord record;
    record.code = Fields.alias.value_or("");
    record.longLink = *Fields.url;
    if (Fields.tags)
        record.tags = *Fields.tags;
    if (Fields.expiresAt && *Fields.expiresAt)
        record.rules.expiresAt = **Fields.expiresAt;
    if (Fields.maxVisits && *Fields.maxVisits)
        record.rules.maxVisits = **Fields.maxVisits;
    if (Fields.redirectStatus)
        record.rules.redirectStatus = *Fields.redirectStatus;
    return record;
}

// The answer to a new link once the store has it. Answered from the store's
// writer, maybe after this service is gone: copies only.
// With AliasTakenIfThere a chosen code that is there already answers 409 even when its target
// matches, so that a guess of another's target cannot be tested.
LinkStore::ShortenDone MadeAnswer(std::shared_ptr<AnswerDone> Done, LinkRecord Link, bool AliasTakenIfThere,
                                  std::shared_ptr<const Domains> Names, std::function<void(const std::string &)> Log)
{
    return [Done, Link = std::move(Link), AliasTakenIfThere, Names = std::move(Names),
            Log = std::move(Log)](ShortenResult Result) mutable {
        const auto *made = std::get_if<Shortened>(&Result);
        if (std::holds_alternative<AliasTaken>(Result) || (made && AliasTakenIfThere && !made->created))
            return (*Done)(JsonError(409, Texts::AliasInUse, "alias_taken"));
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            if (Log)
                Log("store: " + error->message);
            return (*Done)(JsonError(503, Texts::CannotSave, "store_unavailable"));
        }
        Link.code = made->code;
        Link.createdAt = made->createdAt;
        json out = LinkRecordJson(Link, *Names, 0, NowSeconds());
        out["created"] = made->created;
        Answer reply = JsonReply(made->created ? 201 : 200, out);
        if (made->created)
            reply.location = std::string(LinksPath) + "/" + made->code;
        (*Done)(std::move(reply));
    };
}

} // namespace

// Nothing when the request carries the token file's token; otherwise the refusal to send.
std::optional<Answer> WebService::WriteRefusal(const Request &Req) const
{
    const auto &token = config_.apiToken;
    if (token && token->Accepts(Req.header("Authorization")))
        return std::nullopt;
    if (!token)
        return JsonError(403, "这个服务的 API 只读：没有设置写入令牌（--api-token-file），也没有给出账户的 API 密钥。",
                         "read_only");
    return WriteRefusal(std::nullopt);
}

std::optional<Answer> WebService::WriteRefusal(const std::optional<Viewer> &Who) const
{
    if (Who)
        return std::nullopt;
    if (!config_.apiToken && !config_.viewers)
        return JsonError(403, "这个服务的 API 只读：没有设置写入令牌（--api-token-file）。", "read_only");
    Answer reply = JsonError(401, "需要正确的令牌：Authorization: Bearer TOKEN。", "unauthorized");
    reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kurzo\"");
    return reply;
}

void WebService::ApiViewer(const Request &Req, AnswerDone Done, ApiViewerDone Then) const
{
    if (!config_.viewers) {
        if (config_.apiToken && config_.apiToken->Accepts(Req.header("Authorization")))
            return Then(Viewer{0, "api-token", true, {}}, std::move(Done));
        return Then(std::nullopt, std::move(Done));
    }
    // Keys only: a session cookie alone would let another site's page call the API in its name.
    if (Req.header("Authorization").empty())
        return Then(std::nullopt, std::move(Done));
    config_.viewers->Look(Req, [Done = std::move(Done), Then = std::move(Then)](ViewerSeen Seen) mutable {
        if (Seen.unavailable)
            return Done(JsonError(503, Texts::CannotRead, "store_unavailable"));
        if (Seen.viewer && !Seen.viewer->csrf.empty())
            Seen.viewer.reset();
        Then(std::move(Seen.viewer), std::move(Done));
    });
}

void WebService::IfMayChange(std::string Code, const Viewer &Who, LinkAction Action,
                             std::function<void(std::optional<Answer>)> Then)
{
    if (Who.admin)
        return Then(std::nullopt);
    store_.Get(std::move(Code), [Then = std::move(Then), Who, Action, log = log_](StoreResult<std::optional<LinkRecord>> Found) {
        if (const auto *error = std::get_if<StoreError>(&Found)) {
            if (log)
                log("store: " + error->message);
            return Then(JsonError(503, Texts::CannotRead, "store_unavailable"));
        }
        const auto &record = std::get<std::optional<LinkRecord>>(Found);
        // Not told apart from a code that is not there: a change refused says nothing of the link.
        if (!record || !MayDo(Who, GuardFactsOf(*record), Action))
            return Then(JsonError(404, Texts::NoSuchLink, "link_not_found"));
        Then(std::nullopt);
    });
}

bool WebService::KnownDomain(std::string_view Domain) const
{
    return domains_->StoredOf(Domain).has_value();
}

std::optional<std::string> WebService::KeyOfQuery(std::string_view Query, std::string_view Code) const
{
    const std::string name = QueryField(Query, "domain");
    if (name.empty())
        return std::string(Code);
    auto stored = domains_->StoredOf(name);
    if (!stored)
        return std::nullopt;
    return LinkKeyOf(*stored, Code);
}

std::optional<Answer> WebService::ApiWriteCheck(const Request &Req) const
{
    // An account's key is looked up after the body, on the store's threads; anything
    // else is the token file's token or refused on the head alone.
    const std::string_view authorization = Req.header("Authorization");
    if (config_.viewers && authorization.size() > 7 && authorization.substr(7).starts_with(KeyPrefix))
        return std::nullopt;
    return WriteRefusal(Req);
}

void WebService::ApiLinks(const Request &Req, AnswerDone Done)
{
    if (Req.method == "GET" || Req.method == "HEAD")
        return ApiList(Req, std::move(Done));
    if (Req.method != "POST")
        return Done(JsonMethodNotAllowed("GET, HEAD, POST"));
    // Req lives until Done is called, wherever the viewer is answered.
    ApiViewer(Req, std::move(Done), [this, &Req](std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (auto refusal = WriteRefusal(Who))
            return Done(std::move(*refusal));
        ApiCreate(Req, *Who, std::move(Done));
    });
}

void WebService::ApiCreate(const Request &Req, const Viewer &Who, AnswerDone Done)
{
    if (Req.body.size() > MaxApiBodyBytes)
        return Done(JsonError(413, "请求内容太大：最多 16 KiB。", "body_too_large"));
    auto parsed = ParseLinkFields(Req.body, FieldsFor::Create, config_.rules, NowSeconds());
    if (const auto *refusal = std::get_if<FieldRefusal>(&parsed))
        return Done(JsonError(refusal->status, refusal->reason, refusal->code));
    LinkFields &fields = std::get<LinkFields>(parsed);
    if (fields.domain) {
        auto stored = domains_->StoredOf(*fields.domain);
        if (!stored)
            return Done(JsonError(422, "这个服务没有这个域名。", "unknown_domain"));
        // On the default domain a link is as one without a domain.
        fields.domain = stored->empty() ? std::nullopt : std::move(stored);
    }
    if (auto refusal = CheckNewLink(RecordOf(fields), config_.rules, NowSeconds()))
        return Done(JsonError(refusal->status, refusal->reason, refusal->code));
    if (auto wait = limiter_.Take(ClientOf(Req))) {
        Answer reply = JsonError(429, Texts::TooManyNewLinks(*wait), "rate_limited");
        reply.headers.emplace_back("Retry-After", std::to_string(*wait));
        return Done(std::move(reply));
    }
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    const std::optional<long long> owner = Who.account > 0 ? std::optional<long long>(Who.account) : std::nullopt;
    // Without rules or an owner a link is today's: the same long link keeps its one code.
    if (!HasRules(fields) && !owner) {
        LinkRecord link;
        link.longLink = std::move(*fields.url);
        const bool guard = fields.alias && !Who.admin;
        store_.Shorten(link.longLink, std::move(fields.alias), MadeAnswer(shared, link, guard, domains_, log_));
        return;
    }
    std::optional<std::string> password;
    if (fields.password && *fields.password)
        password = std::move(**fields.password);
    KurzoShare::NewLink link = NewLinkOf(fields);
    link.owner = owner;
    const bool guard = link.alias && !Who.admin;
    if (!password)
        return CreateLink(std::move(link), guard, shared);
    const std::string workKey = owner ? AccountWorkKey(*owner) : AddressWorkKey(ClientOf(Req));
    passwords_.Hash(workKey, std::move(*password), [this, link = std::move(link), guard, shared](std::optional<std::string> Hash) mutable {
        if (!Hash)
            return (*shared)(JsonError(503, "暂时无法处理密码，请稍后再试。", "busy"));
        link.rules.passwordHash = std::move(*Hash);
        CreateLink(std::move(link), guard, shared);
    });
}

void WebService::CreateLink(KurzoShare::NewLink Link, bool AliasTakenIfThere, std::shared_ptr<AnswerDone> Done)
{
    LinkRecord shown;
    shown.longLink = Link.longLink;
    shown.tags = Link.tags;
    shown.rules = Link.rules;
    shown.domain = Link.domain;
    shown.owner = Link.owner;
    shown.publicStats = Link.publicStats;
    store_.Create(std::move(Link), MadeAnswer(std::move(Done), std::move(shown), AliasTakenIfThere, domains_, log_));
}

void WebService::ApiLink(const Request &Req, AnswerDone Done)
{
    if (Req.path.ends_with(VisitsSuffix))
        return ApiVisits(Req, std::move(Done));
    const std::string_view code = Req.path.substr(LinksPath.size() + 1);
    if (!IsLinkCode(code))
        return Done(JsonError(404, Texts::NoSuchLink, "link_not_found"));
    auto key = KeyOfQuery(Req.query, code);
    if (!key)
        return Done(JsonError(422, "这个服务没有这个域名。", "unknown_domain"));
    if (Req.method == "GET" || Req.method == "HEAD")
        return ApiViewer(Req, std::move(Done), [this, key = std::move(*key)](std::optional<Viewer> Who, AnswerDone Done) mutable {
            ApiRead(key, std::move(Who), std::move(Done));
        });
    if (Req.method == "PATCH")
        return ApiEdit(Req, *key, std::move(Done));
    if (Req.method == "DELETE")
        return ApiDelete(Req, *key, std::move(Done));
    Done(JsonMethodNotAllowed("GET, HEAD, PATCH, DELETE"));
}

Answer WebService::OpenApi(const Request &Req)
{
    if (Req.method != "GET" && Req.method != "HEAD")
        return JsonMethodNotAllowed("GET, HEAD");
    return OpenApiAnswer();
}

Answer WebService::ApiUnknown(const Request &)
{
    return JsonError(404, "没有这个 API。", "no_such_api");
}

// Its owner and admins read everything; anyone else, with a key or without, what LinkAccess.h
// leaves open: no rules, the target unless a password guards it, the visits when they are public.
void WebService::ApiRead(std::string_view Key, std::optional<Viewer> Who, AnswerDone Done)
{
    // Counted now, on this thread: the answer may come after this service is gone.
    const long long pending = visits_.Pending(Key);
    store_.Get(std::string(Key),
               [Done = std::move(Done), Who = std::move(Who), pending, names = domains_, log = log_](
                   StoreResult<std::optional<LinkRecord>> Found) {
        if (const auto *error = std::get_if<StoreError>(&Found)) {
            if (log)
                log("store: " + error->message);
            return Done(JsonError(503, Texts::CannotRead, "store_unavailable"));
        }
        const auto &record = std::get<std::optional<LinkRecord>>(Found);
        if (!record)
            return Done(JsonError(404, Texts::NoSuchLink, "link_not_found"));
        const LinkView view = ViewOf(Who, GuardFactsOf(*record));
        Done(JsonReply(200, LinkJsonFor(*record, *names, AddedVisits(record->visits, pending), NowSeconds(), view)));
    });
}

} // namespace KurzoShare::Web

// PATCH and DELETE /api/v1/links/CODE: answered once the store has
// committed the change, so that an answer means it is kept.

#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/links/LinkFields.h"
#include "web/links/LinkJson.h"
#include "request/Texts.h"
#include "web/WebService.h"

#include <memory>

namespace KurzoShare::Web {
namespace {

} // namespace

// Each step answers through Done and stops on a refusal. The order is: who is asking, whether they
// may write at all, whether they may edit this code, and only then is the body parsed and applied.
void WebService::ApiEdit(const Request &Req, std::string_view Code, AnswerDone Done)
{
    // Req lives until Done is called, wherever the viewer and the owner are answered.
    ApiViewer(Req, std::move(Done), [this, &Req, code = std::string(Code)](std::optional<Viewer> Who, AnswerDone Done) mutable {
        // A refusal from WriteRefusal ends the request before the store is read. Past this check,
        // Who is taken to hold a viewer for the steps below.
        if (auto refusal = WriteRefusal(Who))
            return Done(std::move(*refusal));
        // The account number is copied out of Who because the inner callback runs later, after
        // this lambda's argument is gone.
        IfMayChange(code, *Who, LinkAction::Edit, [this, &Req, code, account = Who->account, Done = std::move(Done)](std::optional<Answer> Refusal) mutable {
            if (Refusal)
                return Done(std::move(*Refusal));
            // The code was captured by value at each level, so it is moved only here, at its last
            // use.
            EditLink(Req, std::move(code), account, std::move(Done));
        });
    });
}

// The body is parsed as edit fields against the configured rules and the current time. A field
// refusal keeps its own status, reason and code. Asking to change the domain is refused with 422
// "domain_fixed" before anything is hashed or stored.
void WebService::EditLink(const Request &Req, std::string Code, long long Account, AnswerDone Done)
{
    auto parsed = ParseLinkFields(Req.body, FieldsFor::Edit, config_.rules, NowSeconds());
    if (const auto *refusal = std::get_if<FieldRefusal>(&parsed))
        return Done(JsonError(refusal->status, refusal->reason, refusal->code));
    LinkFields &fields = std::get<LinkFields>(parsed);
    if (fields.domain)
        return Done(JsonError(422, "链接的域名不能修改。", "domain_fixed"));
    LinkPatch patch = PatchOf(fields);
    // Done goes behind a shared pointer because UpdateLink takes it that way, and the hashing
    // callback must carry it in its own capture.
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    std::string code = std::move(Code);
    // A password field that is absent, or present but holding nothing, goes straight to the store
    // with no hashing.
    if (!fields.password || !*fields.password)
        return UpdateLink(std::move(code), std::move(patch), shared);
    // Hashing uses the editing account's work key. If no hash comes back, the answer is 503 "busy"
    // and the store is not asked.
    passwords_.Hash(AccountWorkKey(Account), std::move(**fields.password),
                    [this, code = std::move(code), patch = std::move(patch), shared](std::optional<std::string> Hash) mutable {
        if (!Hash)
            return (*shared)(JsonError(503, "暂时无法处理密码，请稍后再试。", "busy"));
        patch.passwordHash = std::move(*Hash);
        UpdateLink(std::move(code), std::move(patch), shared);
    });
}

void WebService::UpdateLink(std::string Code, LinkPatch Patch, std::shared_ptr<AnswerDone> Done)
{
    // Visits not yet written are read before the store call, so the answer shows the committed
    // count plus these. For example, 10 committed and 2 pending are passed through AddedVisits.
    const long long pending = visits_.Pending(Code);
    store_.Update(std::move(Code), std::move(Patch),
                  [Done, pending, names = domains_, log = log_](UpdateResult Result) {
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            if (log)
                log("store: " + error->message);
            return (*Done)(JsonError(503, Texts::CannotSave, "store_unavailable"));
        }
        // NoSuchCode means the store found no link under the code when it applied the patch, so
        // the answer is 404.
        if (std::holds_alternative<NoSuchCode>(Result))
            return (*Done)(JsonError(404, Texts::NoSuchLink, "link_not_found"));
        const LinkRecord &record = std::get<LinkRecord>(Result);
        (*Done)(JsonReply(200, LinkRecordJson(record, *names, AddedVisits(record.visits, pending), NowSeconds())));
    });
}

void WebService::ApiDelete(const Request &Req, std::string_view Code, AnswerDone Done)
{
    ApiViewer(Req, std::move(Done), [this, code = std::string(Code)](std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (auto refusal = WriteRefusal(Who))
            return Done(std::move(*refusal));
        IfMayChange(code, *Who, LinkAction::Delete, [this, code, Done = std::move(Done)](std::optional<Answer> Refusal) mutable {
            if (Refusal)
                return Done(std::move(*Refusal));
            RemoveLink(code, std::move(Done));
        });
    });
}

void WebService::RemoveLink(std::string Code, AnswerDone Done)
{
    // The pending visits for the code are dropped before the store is asked to remove it.
    visits_.Forget(Code);
    store_.Remove(Code, [Done = std::move(Done), code = Code, log = log_](StoreResult<bool> Removed) {
        if (const auto *error = std::get_if<StoreError>(&Removed)) {
            if (log)
                log("store: " + error->message);
            return Done(JsonError(503, Texts::CannotDelete, "store_unavailable"));
        }
        // A false result means the store removed nothing, which is answered as 404 like an unknown
        // code.
        if (!std::get<bool>(Removed))
            return Done(JsonError(404, Texts::NoSuchLink, "link_not_found"));
        // The answer echoes only the code part of the key, as split by SplitLinkKey.
        Done(JsonReply(200, nlohmann::json{{"code", SplitLinkKey(code).code}, {"deleted", true}}));
    });
}

} // namespace KurzoShare::Web

// PATCH and DELETE /api/v1/links/CODE: answered once the store has
// committed the change, so that an answer means it is kept.

#include "web/api/LinksApi.h"

#include "web/reply/ApiError.h"
#include "web/reply/ApiJson.h"
#include "web/links/LinkAccess.h"
#include "web/links/LinkFields.h"
#include "web/links/LinkJson.h"
#include "request/Texts.h"
#include "web/links/Domains.h"
#include "web/routes/WebConfig.h"
#include "web/secrets/PasswordWork.h"
#include "web/visits/VisitCounter.h"

#include <memory>

namespace KurzoShare::Web {

// An admin not held to a domain passes with no store read. Anyone else has the record fetched and
// judged by MayDo for the given action. Then receives no answer when the change is allowed, and a
// refusal to send otherwise.
void LinksApi::IfMay(LinkName Name, const Viewer &Who, LinkAction Action,
                     std::function<void(std::optional<Answer>)> Then)
{
    if (Who.admin && !Who.domain)
        return Then(std::nullopt);
    // The token is taken now, so the store's callback can tell whether this group still exists
    // before it logs through it.
    parts_.store.Get(std::move(Name), [this, owner = parts_.presence.Take(), Then = std::move(Then), Who,
                                      Action](StoreResult<std::optional<LinkRecord>> Found) {
        // Then goes on with this group only while it is here; else it gets a refusal to pass on.
        Presence::Run(
            owner,
            [&] {
                // A store failure is logged and passed on as 503 "store_unavailable".
                if (const auto *error = std::get_if<StoreError>(&Found)) {
                    parts_.LogStore(*error);
                    return Then(JsonError(503, Texts::CannotRead, "store_unavailable"));
                }
                const auto &record = std::get<std::optional<LinkRecord>>(Found);
                // Not told apart from a code that is not there: a change refused says nothing of the link.
                if (!record || !MayDo(Who, GuardFactsOf(*record), Action))
                    return Then(JsonError(404, Texts::NoSuchLink, "link_not_found"));
                // No answer tells the caller to go on with the change.
                Then(std::nullopt);
            },
            [&] { Then(JsonError(503, Texts::CannotRead, "store_unavailable")); });
    });
}

void LinksApi::Edit(const Request &Req, LinkName Name, AnswerDone Done)
{
    // Req lives until Done is called, wherever the viewer and the owner are answered.
    asker_.Look(Req, std::move(Done), LinkAction::Edit, [this, &Req, name = std::move(Name)](std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (auto refusal = asker_.WriteRefusal(Who))
            return Done(std::move(*refusal));
        // The account is copied out of Who because this callback runs after the viewer's lambda
        // has returned.
        IfMay(name, *Who, LinkAction::Edit, [this, &Req, name, account = Who->account, Done = std::move(Done)](std::optional<Answer> Refusal) mutable {
            if (Refusal)
                return Done(std::move(*Refusal));
            EditAs(Req, std::move(name), account, std::move(Done));
        });
    });
}

// Parses the edit body against the configured rules. The domain may not change. An absent or empty
// password skips hashing and updates the store directly.
void LinksApi::EditAs(const Request &Req, LinkName Name, long long Account, AnswerDone Done)
{
    auto parsed = ParseLinkFields(Req.body, FieldsFor::Edit, parts_.config.rules, NowSeconds());
    // A refusal from the parser is answered with its own status and code.
    if (const auto *refusal = std::get_if<Refusal>(&parsed))
        return Done(JsonError(*refusal));
    LinkFields &fields = std::get<LinkFields>(parsed);
    if (fields.domain)
        return Done(JsonError(422, "链接的域名不能修改。", "domain_fixed"));
    LinkPatch patch = PatchOf(fields);
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    // Done is shared so that either path, direct or after hashing, can answer it.
    if (!fields.password || !*fields.password)
        return Update(std::move(Name), std::move(patch), shared);
    // Hashing is keyed by the editing account. Its callback may come after the group is gone, so
    // Update runs under Presence::Run, and otherwise the answer is 503 CannotSave.
    parts_.passwords.Hash(AccountWorkKey(Account), std::move(**fields.password),
                          [this, owner = parts_.presence.Take(), name = std::move(Name), patch = std::move(patch),
                           shared](std::optional<std::string> Hash) mutable {
        // A failed hash answers 503 "busy", and the store is not asked.
        if (!Hash)
            return (*shared)(JsonError(503, "暂时无法处理密码，请稍后再试。", "busy"));
        patch.passwordHash = std::move(*Hash);
        Presence::Run(
            owner, [&] { Update(std::move(name), std::move(patch), shared); },
            [&] { (*shared)(JsonError(503, Texts::CannotSave, "store_unavailable")); });
    });
}

void LinksApi::Update(LinkName Name, LinkPatch Patch, std::shared_ptr<AnswerDone> Done)
{
    // Pending visits are read before the store call, on this thread, and added to the committed
    // count in the answer. The callback holds copies of the domains and log, not this.
    const long long pending = parts_.visits.Pending(Name.key());
    parts_.store.Update(std::move(Name), std::move(Patch),
                  [Done, pending, names = parts_.domains, log = parts_.log](UpdateResult Result) {
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            LogStore(log, *error);
            return (*Done)(JsonError(503, Texts::CannotSave, "store_unavailable"));
        }
        // NoSuchCode answers 404 in the same way as a link the viewer may not change.
        if (std::holds_alternative<NoSuchCode>(Result))
            return (*Done)(JsonError(404, Texts::NoSuchLink, "link_not_found"));
        const LinkRecord &record = std::get<LinkRecord>(Result);
        (*Done)(JsonReply(200, LinkRecordJson(record, *names, AddedVisits(record.visits, pending), NowSeconds())));
    });
}

void LinksApi::Delete(const Request &Req, LinkName Name, AnswerDone Done)
{
    asker_.Look(Req, std::move(Done), LinkAction::Delete, [this, name = std::move(Name)](std::optional<Viewer> Who, AnswerDone Done) mutable {
        if (auto refusal = asker_.WriteRefusal(Who))
            return Done(std::move(*refusal));
        // Delete follows the same checks as Edit. Only when IfMay gives no refusal does removal
        // start.
        IfMay(name, *Who, LinkAction::Delete, [this, name, Done = std::move(Done)](std::optional<Answer> Refusal) mutable {
            if (Refusal)
                return Done(std::move(*Refusal));
            Remove(name, std::move(Done));
        });
    });
}

void LinksApi::Remove(LinkName Name, AnswerDone Done)
{
    // Pending visits under the link's key are dropped before the store is asked to remove it.
    parts_.visits.Forget(Name.key());
    // The code is copied as text because Name is passed to the store first, and the answer echoes
    // the code alone, without its domain.
    parts_.store.Remove(Name, [Done = std::move(Done), code = std::string(Name.code()), log = parts_.log](StoreResult<bool> Removed) {
        if (const auto *error = std::get_if<StoreError>(&Removed)) {
            LogStore(log, *error);
            return Done(JsonError(503, Texts::CannotDelete, "store_unavailable"));
        }
        // False from the store means nothing was removed, which answers 404.
        if (!std::get<bool>(Removed))
            return Done(JsonError(404, Texts::NoSuchLink, "link_not_found"));
        Done(JsonReply(200, nlohmann::json{{"code", code}, {"deleted", true}}));
    });
}

} // namespace KurzoShare::Web

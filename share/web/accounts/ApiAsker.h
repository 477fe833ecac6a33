#pragma once
// Who asks the API: the viewer of the request's bearer key (an account's key,
// or the token file's token as an admin), or nobody. A session cookie alone
// never counts, or another site's page could call the API in its name.
// A key's scopes are checked here, before any route does its work.

#include "request/Presence.h"
#include "request/RouteTable.h"
#include "web/accounts/Viewer.h"
#include "web/links/Domains.h"
#include "web/links/LinkAccess.h"
#include "web/secrets/ApiToken.h"

#include <functional>
#include <memory>
#include <optional>

namespace KurzoShare::Web {


class ApiAsker {
public:
    // Token: the token file's (none: none); Viewers: the accounts (none: keys are not looked up);
    // Names: the domains a key may be held to (none: a key's domain is taken as stored).
    ApiAsker(const std::optional<ApiToken> &Token, std::shared_ptr<ViewerSource> Viewers, const Presence &Owner,
             std::shared_ptr<const Domains> Names = nullptr)
        : token_(Token), viewers_(std::move(Viewers)), presence_(Owner), names_(std::move(Names))
    {
    }

    // Next gets Done back with the asker, while the web face (Owner) is there; when the accounts
    // cannot be read, or it is gone, Done gets a 503 instead.
    using Then = std::function<void(std::optional<Viewer>, AnswerDone)>;
    void Look(const Request &Req, AnswerDone Done, Then Next) const;
    // The same for a request that does Need: a key without its scope gets 403 "scope_missing"
    // naming the scope, and Next never runs.
    void Look(const Request &Req, AnswerDone Done, LinkAction Need, Then Next) const;
    // The refusals of a key held to less than a request asks, in the API's error shape.
    static Answer ScopeMissing(Scope Missing);
    static Answer OutsideDomain();
    // On the head alone: nothing when a write may go on (the token, or a key looked up later).
    std::optional<Answer> WriteCheck(const Request &Req) const;
    // Nothing when Who may write; else why not (401 with the scheme, or 403 for a read-only API).
    std::optional<Answer> WriteRefusal(const std::optional<Viewer> &Who) const;
    // Then runs for an admin only (the token file's token or an admin account's key).
    void AsAdmin(const Request &Req, AnswerDone Done, std::function<void(AnswerDone)> Next) const;

private:
    std::optional<Answer> TokenRefusal(const Request &Req) const;
    static std::optional<Answer> RefusalOf(const std::optional<Viewer> &Who, bool ReadOnly);

    const std::optional<ApiToken> &token_;
    std::shared_ptr<ViewerSource> viewers_;
    const Presence &presence_;
    std::shared_ptr<const Domains> names_;
};

} // namespace KurzoShare::Web

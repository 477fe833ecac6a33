#pragma once
// What the route groups share: the store, the settings, the domains, the
// guards, the visit counter, the password workers, the QR codes and the log.
// The web face makes them once; they outlive every group.

#include "request/Presence.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

struct WebConfig;
class Domains;
class RequestGuard;
class NewLinkLimits;
class VisitCounter;
class PasswordWork;
class QrCache;
class VisitIntake;

struct WebParts {
    using Log = std::function<void(const std::string &)>;

    LinkStore &store;
    const WebConfig &config;
    std::shared_ptr<const Domains> domains;  // shared with what outlives a request (an export's feed)
    RequestGuard &guard;
    NewLinkLimits &newLinks;  // new links per address or account, on the page and the API
    VisitCounter &visits;
    VisitIntake &intake;  // a redirect's visit, classed and counted
    PasswordWork &passwords;
    QrCache &qrCodes;
    Log log;  // store failures; never a token or a password
    // The web face's: gone before anything above, so that work answering later finds it gone
    // (RouteGroup.h) rather than reaching into parts being torn down.
    const Presence &presence;

    void LogStore(const StoreError &Error) const;
    // The client's address as the limits key it (X-Forwarded-For's when trusted).
    std::string ClientOf(const Request &Req) const;
};

// A store failure into Log (none: nowhere), for work that answers after the parts are gone.
void LogStore(const WebParts::Log &Log, const StoreError &Error);

} // namespace KurzoShare::Web

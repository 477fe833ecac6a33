#pragma once
// What the route groups share: the store, the settings, the domains, the
// guards, the visit counter, the password workers, the QR codes and the log.
// The web face makes them once; they outlive every group.

#include "request/Presence.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

struct WebConfig;
class Domains;
class RequestGuard;
class RateLimiter;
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
    RateLimiter &newLinks;  // new links per client address, on the page and the API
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
    // The short link of Code on a stored domain ("" the default).
    std::string ShortUrl(std::string_view Domain, std::string_view Code) const;
    // The stored domain the request's Host names, and the key of Code on it.
    std::string KeyOfHost(const Request &Req, std::string_view Code) const;
    // The key of Code on the domain a query's "domain" names (the default without one); nothing
    // when this service has no such domain.
    std::optional<std::string> KeyOfQuery(std::string_view Query, std::string_view Code) const;
};

} // namespace KurzoShare::Web

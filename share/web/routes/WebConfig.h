#pragma once
// The web face's settings, made once at start and read by every route group.

#include "request/ShareRequest.h"
#include "web/guard/Cors.h"
#include "web/guard/RateLimiter.h"
#include "web/guard/RequestGuard.h"
#include "web/secrets/ApiToken.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KurzoShare::Web {

class GeoIp;
class ViewerSource;

}
namespace KurzoShare::Events {
class HookJobs;
}
namespace KurzoShare::Web {

struct WebConfig {
    std::string publicBase;            // "http://HOST:PORT" short links begin with, no "/" at the end
    ShareRules rules;                  // the long link's checks, the same as for the share request
    RateLimit newLinks;                // per client address, for the page and the API
    RateLimit unlocks{.perMinute = 10, .burst = 5};  // password attempts per client address
    // Wrong password attempts per link, from every address together.
    RateLimit unlocksPerLink{.perMinute = 10, .burst = 10, .whenFull = WhenFull::KeepSpent};
    GuardLimits guards;                // share requests and QR codes per client address
    bool trustForwardedFor = false;    // the client's address is X-Forwarded-For's last one
    std::optional<ApiToken> apiToken;  // none: the API only reads
    std::chrono::milliseconds visitFlush = std::chrono::seconds(1);
    bool countVisits = true;
    std::shared_ptr<const GeoIp> geoip; // none: visits are kept without their country
    CorsPolicy cors;                   // the origins whose pages may use the API
    std::shared_ptr<ViewerSource> viewers; // who is signed in; none: nobody ever is
    bool anonymousLinks = true;        // false: only the signed-in make links at "/" and "/new"
    std::vector<std::string> domains;  // the names links are on (DomainName's form), the first the default; none: publicBase's
    std::string latestVersion;         // what the update page calls the latest
    std::shared_ptr<Events::HookJobs> hookJobs; // the webhooks' API work; none: no webhooks
    bool hooksAllowPrivate = false;    // endpoints may be plain http (and private addresses)
};

} // namespace KurzoShare::Web

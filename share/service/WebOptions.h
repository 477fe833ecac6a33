#pragma once
// The web face's command-line flags, read by the program beside its own.

#include "web/guard/NewLinkLimits.h"
#include "web/guard/RateLimiter.h"
#include "web/guard/RequestGuard.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

struct WebOptions {
    std::filesystem::path apiTokenFile;  // empty: the API only reads
    bool trustForwardedFor = false;      // count clients by X-Forwarded-For (behind a reverse proxy)
    RateLimit newLinks;
    RateLimit accountLinks = AccountLinksDefault; // --account-links-per-minute, --account-links-burst
    RateLimit adminLinks = AdminLinksDefault;     // --admin-links-per-minute, --admin-links-burst
    GuardLimits guards;                  // share requests and QR codes per address
    std::string publicScheme = "http";   // of the short links: "https" behind a TLS proxy
    bool countVisits = true;             // count each redirect (written in batches)
    std::filesystem::path geoipFile;     // a MaxMind-format country database; empty: no countries
    std::vector<std::string> corsOrigins; // origins whose pages may use the API (--cors-origin, repeatable)
    bool anonymousLinks = true;          // anyone may make links at "/" (--no-anonymous-links: only the signed-in)
    RateLimit signIns{.perMinute = 10, .burst = 10}; // sign-in attempts per address and per account name
    std::vector<std::string> domains;     // --domain, repeatable; the first is the default
};

// True when Flag is one of these; its value comes from TakeValue. A bad
// value sets Error (for the usage message) and still returns true.
bool ParseWebFlag(std::string_view Flag, const std::function<std::string()> &TakeValue, WebOptions &Options,
                  std::string &Error);

// The lines of --help for these flags.
std::string_view WebFlagsHelp();

// "SCHEME://HOST[:PORT]", the port left out when it is the scheme's own.
std::string PublicBase(std::string_view Scheme, std::string_view HostPort, int Port);

} // namespace KurzoShare::Web

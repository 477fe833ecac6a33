#pragma once
// The web face of the link service: the page at "/" and "/new", the JSON
// API under "/api/v1/links", QR codes at "/CODE.svg" and "/CODE.png", the
// preview at "/CODE+", the copy script, and the visit counts of redirects.
// The transport hands requests over through Handle; nothing here knows HTTP
// beyond WebRequest and WebReply.

#include "web/ApiToken.h"
#include "web/RateLimiter.h"
#include "request/ShareRequest.h"
#include "web/VisitCounter.h"
#include "web/WebTypes.h"
#include "store/LinkStore.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

struct WebConfig {
    std::string publicBase;            // "http://HOST:PORT" short links begin with, no "/" at the end
    ShareRules rules;                  // the long link's checks, the same as for the share request
    RateLimit newLinks;                // per client address, for the page and the API
    bool trustForwardedFor = false;    // the client's address is X-Forwarded-For's last one
    std::optional<ApiToken> apiToken;  // none: the API only reads
    std::chrono::milliseconds visitFlush = std::chrono::seconds(1);
    bool countVisits = true;
};

// The largest request body the API reads; every other route takes none.
inline constexpr std::size_t MaxApiBodyBytes = 16 * 1024;

class WebService {
public:
    using Log = std::function<void(const std::string &)>;

    // Store outlives the service; Log gets store failures (never a token).
    WebService(LinkStore &Store, WebConfig Config, Log LogLine = {});
    // Writes the visits not yet written.
    ~WebService();
    WebService(const WebService &) = delete;
    WebService &operator=(const WebService &) = delete;

    // Whether a request for Path is the web face's to answer; cheap, for the
    // transport to ask before anything else.
    static bool Claims(std::string_view Path, std::string_view Query);
    // False when the request is none of the web face's (the caller answers
    // it); otherwise Done is called exactly once, maybe on another thread.
    bool Handle(const WebRequest &Request, ReplyDone Done);

    // How many body bytes a request may carry: 0 for every route but the API's.
    static std::size_t BodyLimit(std::string_view Method, std::string_view Path);

    // A redirect of Code was answered.
    void CountVisit(std::string_view Code)
    {
        if (config_.countVisits)
            visits_.Add(Code);
    }
    VisitCounter &Visits() { return visits_; }

    std::string ShortUrl(std::string_view Code) const;
    const WebConfig &Config() const { return config_; }

private:
    void HomeRoute(const WebRequest &Request, ReplyDone Done);
    void NewLinkRoute(const WebRequest &Request, ReplyDone Done);
    void QrRoute(std::string_view Code, bool Png, ReplyDone Done);
    void PreviewRoute(std::string_view Code, ReplyDone Done);
    void ApiRoute(const WebRequest &Request, ReplyDone Done);
    void ApiCreate(const WebRequest &Request, ReplyDone Done);
    void ApiRead(std::string_view Code, ReplyDone Done);
    void ApiDelete(const WebRequest &Request, std::string_view Code, ReplyDone Done);
    void LogStore(const StoreError &Error);
    std::string ClientOf(const WebRequest &Request) const;

    LinkStore &store_;
    WebConfig config_;
    Log log_;
    RateLimiter limiter_;
    VisitCounter visits_;
};

// The QR code of Text as SVG, or empty when none can hold it.
std::string QrSvgOf(std::string_view Text);

} // namespace KurzoShare::Web

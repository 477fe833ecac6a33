#pragma once
// The web face of the link service: the page at "/" and "/new", the JSON
// API under "/api/v1/links", QR codes at "/CODE.svg" and "/CODE.png", the
// preview at "/CODE+", the copy script, and the visit counts of redirects.
// Its routes go into the service's route table; nothing here knows HTTP
// beyond Request and Answer.

#include "request/RouteTable.h"
#include "web/ApiToken.h"
#include "web/RateLimiter.h"
#include "request/ShareRequest.h"
#include "web/VisitCounter.h"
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
inline constexpr std::string_view LinksPath = "/api/v1/links";

class WebService {
public:
    using Log = std::function<void(const std::string &)>;

    // Store outlives the service; Log gets store failures (never a token).
    WebService(LinkStore &Store, WebConfig Config, Log LogLine = {});
    // Writes the visits not yet written.
    ~WebService();
    WebService(const WebService &) = delete;
    WebService &operator=(const WebService &) = delete;

    // The page at "/" (but the update page's queries), "/new", the copy
    // script, QR codes, previews and the API.
    void AddRoutes(RouteTable &Table);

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
    Answer Home(const Request &Req);
    void NewLink(const Request &Req, AnswerDone Done);
    Answer CopyScript(const Request &Req);
    Answer Svg(const Request &Req) { return Qr(Req, false); }
    Answer Png(const Request &Req) { return Qr(Req, true); }
    Answer Qr(const Request &Req, bool Png);
    Answer Preview(const Request &Req);
    void ApiLinks(const Request &Req, AnswerDone Done);
    std::optional<Answer> ApiWriteCheck(const Request &Req) const;  // the token, on the head alone
    Answer ApiLink(const Request &Req);
    Answer ApiUnknown(const Request &Req);
    Answer ApiRead(std::string_view Code);
    Answer ApiDelete(const Request &Req, std::string_view Code);
    void LogStore(const StoreError &Error);
    std::string ClientOf(const Request &Req) const;

    LinkStore &store_;
    WebConfig config_;
    Log log_;
    RateLimiter limiter_;
    VisitCounter visits_;
};

// The QR code of Text as SVG, or empty when none can hold it.
std::string QrSvgOf(std::string_view Text);

} // namespace KurzoShare::Web

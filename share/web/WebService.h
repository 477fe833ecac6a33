#pragma once
// The web face of the link service: the page at "/" and "/new", the JSON
// API under "/api/v1/links", QR codes at "/CODE.svg" and "/CODE.png", the
// preview at "/CODE+", the copy script, the signed-in viewer's "/links"
// pages, and the visit counts of redirects.
// Its routes go into the service's route table; nothing here knows HTTP
// beyond Request and Answer.

#include "request/Presence.h"
#include "request/RouteTable.h"
#include "web/secrets/ApiToken.h"
#include "web/guard/Cors.h"
#include "web/links/Domains.h"
#include "web/secrets/PasswordWork.h"
#include "web/qr/QrCache.h"
#include "web/guard/RateLimiter.h"
#include "web/guard/RequestGuard.h"
#include "request/ShareRequest.h"
#include "web/visits/VisitCounter.h"
#include "web/visits/VisitFactsOf.h"
#include "web/accounts/Viewer.h"
#include "web/reply/SiteFiles.h"
#include "web/visits/GeoIp.h"
#include "web/links/LinkAccess.h"
#include "store/LinkStore.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

struct OwnPages;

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
};

// Days asked for, both included.
struct VisitRange {
    long long from = 0, to = 0;
};
// from= and to= of Query (by default the last 30 days to Today); nullopt when malformed or too wide.
std::optional<VisitRange> VisitRangeOf(std::string_view Query, long long Today);
inline constexpr std::string_view VisitsSuffix = "/visits";

// The largest request body the API reads; every other route takes none.
inline constexpr std::size_t MaxApiBodyBytes = 16 * 1024;
inline constexpr std::string_view LinksPath = "/api/v1/links";
inline constexpr std::string_view ExportPath = "/api/v1/links/export";
inline constexpr std::string_view ImportPath = "/api/v1/links/import";
// The largest import body; a larger file goes through "kurzo-share import".
inline constexpr std::size_t MaxImportBodyBytes = 1024 * 1024;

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

    // A redirect of the link of Key (see LinkKeyOf) was answered: counted unless by a crawler or
    // to HEAD, with the visit's facts. InStore: its total is counted in the store already (a
    // visit taken from a limit), so only the facts are.
    void CountVisit(const Request &Req, std::string_view Key, bool InStore = false);
    // Counted without facts (for tools and tests that have no request).
    void CountVisit(std::string_view Code)
    {
        if (config_.countVisits)
            visits_.Add(Code);
    }
    VisitCounter &Visits() { return visits_; }
    // The share request's and QR codes' guards.
    RequestGuard &Guard() { return guard_; }

    // What the found link of Key answers: its redirect, or the gone or password page its rules call
    // for. False, with Out untouched, when a link with a visit limit would redirect: its visit is
    // taken in the store first (Redirect).
    bool RedirectNow(const Request &Req, std::string_view Key, const LinkTarget &Link, Answer &Out);
    // The same through Done: at once, or once the store has taken the visit (Done on its thread).
    // Req stays until Done is called.
    void Redirect(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done);

    std::string ShortUrl(std::string_view Code) const;
    // The short link of Code on a stored domain ("" the default).
    std::string ShortUrl(std::string_view Domain, std::string_view Code) const { return domains_->BaseOf(Domain) + "/" + std::string(Code); }
    const Domains &LinkDomains() const { return *domains_; }
    const WebConfig &Config() const { return config_; }
    const QrCache &QrCodes() const { return qrCodes_; }

private:
    Answer Home(const Request &Req);
    void HomeOfViewer(const Request &Req, AnswerDone Done);
    struct HomeForm EmptyForm(std::string_view Domain) const;
    void NewLink(const Request &Req, AnswerDone Done);
    void MakeLink(const Request &Req, const std::optional<Viewer> &Who, AnswerDone Done);
    Answer CopyScript(const Request &Req);
    Answer Favicon(const Request &) { return FaviconAnswer(); }
    Answer Robots(const Request &) { return RobotsAnswer(); }
    void Svg(const Request &Req, AnswerDone Done) { Qr(Req, false, std::move(Done)); }
    void Png(const Request &Req, AnswerDone Done) { Qr(Req, true, std::move(Done)); }
    void Qr(const Request &Req, bool Png, AnswerDone Done);
    Answer QrOf(std::string_view Key, bool Png, const FindResult &Found);
    void Preview(const Request &Req, AnswerDone Done);
    void PreviewFor(const Request &Req, std::optional<Viewer> Who, AnswerDone Done);
    Answer PreviewOf(const LinkVisitsResult &Read, const VisitRange &Range, const std::optional<Viewer> &Who);
    // The API's routes go through these, which answer preflights and add the CORS headers.
    template <void (WebService::*Handler)(const Request &, AnswerDone)>
    void CorsLater(const Request &Req, AnswerDone Done);
    template <Answer (WebService::*Handler)(const Request &)>
    Answer CorsNow(const Request &Req);
    void ApiLinks(const Request &Req, AnswerDone Done);
    std::optional<Answer> ApiWriteCheck(const Request &Req) const;  // the token, on the head alone
    // The API's asker: the viewer of the request's bearer key (a session cookie does not count), or
    // nobody. Then gets Done back; when the accounts cannot be read, Done gets a 503 instead.
    using ApiViewerDone = std::function<void(std::optional<Viewer>, AnswerDone)>;
    void ApiViewer(const Request &Req, AnswerDone Done, ApiViewerDone Then) const;
    std::optional<Answer> WriteRefusal(const std::optional<Viewer> &Who) const;
    // Nothing when Who may change Code; else the answer (404 for another's link, as for none).
    void IfMayChange(std::string Code, const Viewer &Who, LinkAction Action,
                     std::function<void(std::optional<Answer>)> Then);
    void ApiCreate(const Request &Req, const Viewer &Who, AnswerDone Done);
    void EditLink(const Request &Req, std::string Code, long long Account, AnswerDone Done);
    void RemoveLink(std::string Code, AnswerDone Done);
    void ApiList(const Request &Req, AnswerDone Done);
    void ListLinks(ListQuery Query, AnswerDone Done);
    void CreateLink(KurzoShare::NewLink Link, bool AliasTakenIfThere, std::shared_ptr<AnswerDone> Done);
    void ApiLink(const Request &Req, AnswerDone Done);
    Answer ApiUnknown(const Request &Req);
    // The signed-in viewer's "/links" and "/links/CODE" (OwnPages.cpp, OwnLinkPage.cpp).
    void Links(const Request &Req, AnswerDone Done);
    void LinkPage(const Request &Req, AnswerDone Done);
    void ApiVisits(const Request &Req, AnswerDone Done);
    void VisitsFor(std::optional<Viewer> Who, std::string Key, const VisitRange &Range, AnswerDone Done);
    Answer OpenApi(const Request &Req);
    void ApiRead(std::string_view Key, std::optional<Viewer> Who, AnswerDone Done);
    void ApiEdit(const Request &Req, std::string_view Key, AnswerDone Done);
    void UpdateLink(std::string Code, LinkPatch Patch, std::shared_ptr<AnswerDone> Done);
    void ApiDelete(const Request &Req, std::string_view Key, AnswerDone Done);
    std::optional<Answer> WriteRefusal(const Request &Req) const;
    // Who may read or write every link at once (export, import); in ApiTransfer.cpp.
    std::optional<Answer> AdminRefusal(const Request &Req) const;
    void AsAdmin(const Request &Req, AnswerDone Done, void (WebService::*Then)(const Request &, AnswerDone));
    void ExportLinks(const Request &Req, AnswerDone Done);
    void ImportLinks(const Request &Req, AnswerDone Done);
    void ApiExport(const Request &Req, AnswerDone Done);
    void ApiImport(const Request &Req, AnswerDone Done);
    void Unlock(const Request &Req, AnswerDone Done);
    void UnlockFound(const Request &Req, const std::string &Key, const FindResult &Found, AnswerDone Done);
    static Answer UnlockWait(std::string_view Code, std::string_view Query, long long Seconds);
    Answer Forward(const Request &Req, std::string_view Key, const LinkTarget &Link, bool InStore = false);
    // Forward, but a link with a visit limit first takes its visit in the store (Req stays until Done).
    void ForwardCounted(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done);
    Answer AfterTake(const Request &Req, std::string_view Key, const LinkTarget &Link, const TakeResult &Taken);
    bool KnownDomain(std::string_view Domain) const;
    // The key of Code on the domain a query's "domain" names (the default without one); nothing
    // when this service has no such domain.
    std::optional<std::string> KeyOfQuery(std::string_view Query, std::string_view Code) const;
    void LogStore(const StoreError &Error);
    std::string ClientOf(const Request &Req) const;

    LinkStore &store_;
    WebConfig config_;
    Log log_;
    RateLimiter limiter_;
    VisitFactsOf facts_;
    RateLimiter unlocks_;  // password attempts per client address
    RateLimiter unlockLinks_;  // wrong password attempts per link
    std::shared_ptr<const CorsPolicy> cors_;
    std::shared_ptr<const Domains> domains_; // shared with answers made after this is gone
    RequestGuard guard_;
    QrCache qrCodes_;
    VisitCounter visits_;
    std::shared_ptr<OwnPages> ownPages_;  // shared with the own pages' answers, which may outlive this
    std::shared_ptr<std::atomic<int>> exports_ = std::make_shared<std::atomic<int>>(0); // running now
    // Gone nearly first, answering its queue while the rest is still here.
    PasswordWork passwords_;
    // Last, so gone first: what the store answers after this is gone touches none of it.
    Presence presence_;
};

// The QR code of Text as SVG, or empty when none can hold it.
std::string QrSvgOf(std::string_view Text);

} // namespace KurzoShare::Web

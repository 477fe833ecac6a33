#include "web/WebService.h"

#include "web/links/Alias.h"
#include "web/pages/HomePage.h"
#include "web/redirect/LinkPages.h"
#include "web/api/OpenApi.h"
#include "web/own/OwnPages.h"
#include "web/own/LinkEditPage.h"
#include "web/own/LinksPage.h"
#include "request/Html.h"
#include "web/pages/Preview.h"
#include "web/reply/ApiError.h"
#include "web/reply/SiteFiles.h"
#include "web/qr/QrCode.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/visits/VisitChart.h"
#include "web/visits/VisitDays.h"
#include "web/secrets/AccountSecrets.h"
#include "web/reply/WebPage.h"

#include <memory>

namespace KurzoShare::Web {
namespace {

std::string_view TrimBlank(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t' || Text.front() == '\r' || Text.front() == '\n'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r' || Text.back() == '\n'))
        Text.remove_suffix(1);
    return Text;
}

Answer ErrorReply(int Status, std::string_view Reason)
{
    return PageAnswer(Status, ErrorPage(Status, Reason));
}

// "CODE" of a path "/CODE" + Suffix that the route table matched.
std::string_view CodeOf(std::string_view Path, std::string_view Suffix)
{
    return Path.substr(1, Path.size() - 1 - Suffix.size());
}

bool NoPageName(std::string_view Code)
{
    return !IsPageName(Code);
}

bool NotUpdate(std::string_view Query)
{
    return !IsUpdateQuery(Query);
}

// The configured names, or the public host alone.
std::shared_ptr<const Domains> DomainsOf(const WebConfig &Config)
{
    const std::string_view base = Config.publicBase;
    const auto scheme = std::min(base.find("://"), base.size());
    std::vector<std::string> names = Config.domains;
    if (names.empty())
        names.emplace_back(base.substr(std::min(scheme + 3, base.size())));
    return std::make_shared<const Domains>(std::move(names), std::string(base.substr(0, scheme)), Config.publicBase);
}

} // namespace

std::string QrSvgOf(std::string_view Text)
{
    const auto matrix = EncodeQr(Text);
    return matrix ? QrSvg(*matrix) : std::string();
}

WebService::WebService(LinkStore &Store, WebConfig Config, Log LogLine)
    : store_(Store),
      config_(std::move(Config)),
      log_(std::move(LogLine)),
      limiter_(config_.newLinks),
      facts_(config_.geoip),
      unlocks_(config_.unlocks),
      unlockLinks_(config_.unlocksPerLink),
      cors_(std::make_shared<const CorsPolicy>(config_.cors)),
      domains_(DomainsOf(config_)),
      guard_(config_.guards, config_.trustForwardedFor, config_.publicBase),
      visits_(
          [this](const VisitCounter::Counts &Counts, const VisitCounter::Rows &Rows) {
              auto written = store_.RecordVisitDays(Counts, Rows);
              if (const auto *error = std::get_if<StoreError>(&written)) {
                  LogStore(*error);
                  return false;
              }
              return true;
          },
          config_.visitFlush)
{
    visits_.ClassWith([this](const VisitSeen &Seen) { return facts_(Seen); });
    ownPages_ = std::make_shared<OwnPages>();
    ownPages_->store = &store_;
    ownPages_->publicBase = config_.publicBase;
    ownPages_->domains = domains_;
    ownPages_->rules = config_.rules;
    ownPages_->viewers = config_.viewers;
    ownPages_->log = log_;
    ownPages_->Attach(passwords_, visits_);
}

WebService::~WebService()
{
    ownPages_->Detach();
}

void WebService::Links(const Request &Req, AnswerDone Done)
{
    AnswerLinks(ownPages_, Req, std::move(Done));
}

void WebService::LinkPage(const Request &Req, AnswerDone Done)
{
    AnswerLinkPage(ownPages_, Req, std::move(Done));
}

void WebService::LogStore(const StoreError &Error)
{
    if (log_)
        log_("store: " + Error.message);
}

std::string WebService::ClientOf(const Request &Req) const
{
    return guard_.ClientOf(Req).key;
}

std::string WebService::ShortUrl(std::string_view Code) const
{
    return config_.publicBase + "/" + std::string(Code);
}

template <void (WebService::*Handler)(const Request &, AnswerDone)>
void WebService::CorsLater(const Request &Req, AnswerDone Done)
{
    const std::string_view origin = Req.header("Origin");
    if (Req.method == "OPTIONS")
        return Done(config_.cors.Preflight(origin, Req.header("Access-Control-Request-Method")));
    if (origin.empty())
        return (this->*Handler)(Req, std::move(Done));
    // Only a request from another page's script pays for the wrapper.
    // Answered maybe after this service is gone: the policy is shared, not borrowed.
    (this->*Handler)(Req, [cors = cors_, origin = std::string(origin), Done = std::move(Done)](Answer Reply) {
        cors->Apply(origin, Reply);
        Done(std::move(Reply));
    });
}

template <Answer (WebService::*Handler)(const Request &)>
Answer WebService::CorsNow(const Request &Req)
{
    const std::string_view origin = Req.header("Origin");
    if (Req.method == "OPTIONS")
        return config_.cors.Preflight(origin, Req.header("Access-Control-Request-Method"));
    Answer reply = (this->*Handler)(Req);
    if (!origin.empty())
        config_.cors.Apply(origin, reply);
    return reply;
}

void WebService::AddRoutes(RouteTable &Table)
{
    Table.SetRefusal(&ServerRefusal);  // the server's own refusals: JSON under /api, pages elsewhere
    // With accounts the page shows who is signed in, which the store's threads tell.
    Route home = config_.viewers ? After<&WebService::HomeOfViewer>(*this, Methods::ReadPage)
                                 : Now<&WebService::Home>(*this, Methods::ReadPage);
    home.when = NotUpdate;
    Table.Add("/", home);
    // GET for the callers of old; the page's form sends POST, so that no link is ever in a URL.
    Route newLink = After<&WebService::NewLink>(*this, Methods::Any);
    newLink.postBody = MaxFormBodyBytes;
    Table.Add(std::string(NewLinkPath), newLink);
    Table.Add(std::string(CopyScriptPath), Now<&WebService::CopyScript>(*this, Methods::ReadPage));
    Table.Add("/favicon.svg", Now<&WebService::Favicon>(*this, Methods::ReadPage));
    Table.Add("/favicon.ico", Now<&WebService::Favicon>(*this, Methods::ReadPage));
    Table.Add("/robots.txt", Now<&WebService::Robots>(*this, Methods::ReadPage));
    Table.AddCode(".svg", After<&WebService::Svg>(*this, Methods::ReadPage), NoPageName);
    Table.AddCode(".png", After<&WebService::Png>(*this, Methods::ReadPage), NoPageName);
    Table.AddCode("+", After<&WebService::Preview>(*this, Methods::ReadPage), NoPageName);
    Route links = After<&WebService::CorsLater<&WebService::ApiLinks>>(*this, Methods::Any);
    links.postBody = MaxApiBodyBytes;
    links.beforeBody = [](void *Self, const Request &Req) { return static_cast<WebService *>(Self)->ApiWriteCheck(Req); };
    Table.Add(std::string(LinksPath), links);
    Route exporting = After<&WebService::CorsLater<&WebService::ApiExport>>(*this, Methods::Any);
    Table.Add(std::string(ExportPath), exporting);
    Route importing = After<&WebService::CorsLater<&WebService::ApiImport>>(*this, Methods::Any);
    importing.postBody = MaxImportBodyBytes;
    importing.beforeBody = [](void *Self, const Request &Req) { return static_cast<WebService *>(Self)->AdminRefusal(Req); };
    Table.Add(std::string(ImportPath), importing);
    Route link = After<&WebService::CorsLater<&WebService::ApiLink>>(*this, Methods::Any);
    link.postBody = MaxApiBodyBytes;  // PATCH's
    link.beforeBody = links.beforeBody;
    Table.AddPrefix(std::string(LinksPath) + "/", link);
    Route unlock = After<&WebService::Unlock>(*this, Methods::Any);
    unlock.postBody = 1024;  // "password=" and at most 256 bytes, each maybe as %XX
    Table.AddPrefix(std::string(UnlockPrefix), unlock);
    Table.Add(std::string(LinksPagePath), After<&WebService::Links>(*this, Methods::Any));
    Route linkPage = After<&WebService::LinkPage>(*this, Methods::Any);
    linkPage.postBody = MaxFormBodyBytes;
    // Another site's form is refused on its head, before its body is read.
    linkPage.beforeBody = [](void *Self, const Request &Req) -> std::optional<Answer> {
        if (!static_cast<WebService *>(Self)->guard_.CrossSite(Req))
            return std::nullopt;
        return PageAnswer(403, ErrorPage(403, "表单不是从本服务的页面发出的。"));
    };
    Table.AddPrefix(std::string(LinkPagePrefix), linkPage);
    Table.Add(std::string(OpenApiPath), Now<&WebService::CorsNow<&WebService::OpenApi>>(*this, Methods::Any));
    Table.Add("/api", Now<&WebService::CorsNow<&WebService::ApiUnknown>>(*this, Methods::Any));
    Table.AddPrefix("/api/", Now<&WebService::CorsNow<&WebService::ApiUnknown>>(*this, Methods::Any));
}

HomeForm WebService::EmptyForm(std::string_view Domain) const
{
    HomeForm form;
    if (domains_->size() > 1) {
        form.domain = std::string(Domain);
        form.domains = domains_->names();
    }
    return form;
}

Answer WebService::Home(const Request &Req)
{
    return PageAnswer(200, HomePage(EmptyForm(domains_->OfHost(Req.header("Host"))), nullptr, {}));
}

Answer WebService::CopyScript(const Request &)
{
    return CopyScriptAnswer();
}

void WebService::HomeOfViewer(const Request &Req, AnswerDone Done)
{
    HomeForm form = EmptyForm(domains_->OfHost(Req.header("Host")));
    config_.viewers->Look(Req, [Done = std::move(Done), form = std::move(form),
                                anonymous = config_.anonymousLinks](ViewerSeen Seen) mutable {
        if (Seen.unavailable)
            return Done(PageError(503, Texts::CannotRead));
        const std::optional<Viewer> &Who = Seen.viewer;
        if (!Who || Who->csrf.empty()) {
            if (!anonymous)
                return Done(PageAnswer(200, SignInFirstPage()));
            form.offerSignIn = true;
            return Done(PageAnswer(200, HomePage(form, nullptr, {})));
        }
        form.csrf = Who->csrf;
        form.signedInAs = Who->name;
        Done(PageAnswer(200, HomePage(form, nullptr, {})));
    });
}

void WebService::NewLink(const Request &Req, AnswerDone Done)
{
    if (!config_.viewers)
        return MakeLink(Req, std::nullopt, std::move(Done));
    // Req lives until Done is called, wherever the viewer is answered.
    config_.viewers->Look(Req, [this, &Req, Done = std::move(Done)](ViewerSeen Seen) mutable {
        if (Seen.unavailable)
            return Done(PageError(503, Texts::CannotSave));
        std::optional<Viewer> &Who = Seen.viewer;
        // A key is for the API; a GET carries no form token, so it makes no link in anyone's name.
        if (Who && (Who->csrf.empty() || Req.method != "POST"))
            Who.reset();
        MakeLink(Req, Who, std::move(Done));
    });
}

void WebService::MakeLink(const Request &Req, const std::optional<Viewer> &Who, AnswerDone Done)
{
    const bool post = Req.method == "POST";
    // A GET here makes a link; a HEAD, which checkers and prefetchers send freely, must not.
    if (!post && Req.method != "GET") {
        Answer refused = PageAnswer(405, ErrorPage(405, Texts::MakesLinksMethods));
        refused.headers.emplace_back("Allow", "GET, POST");
        return Done(std::move(refused));
    }
    auto pairs = ParseQuery(post ? Req.body : Req.query);
    if (!pairs)
        return Done(PageAnswer(400, HomePage({}, nullptr, Texts::BadQuery)));
    HomeForm form = EmptyForm(domains_->OfHost(Req.header("Host")));
    form.url = std::string(TrimBlank(QueryField(*pairs, "url")));
    form.alias = std::string(TrimBlank(QueryField(*pairs, "alias")));
    if (Who) {
        form.csrf = Who->csrf;
        form.signedInAs = Who->name;
    }
    std::string domain; // as stored: "" for the default
    if (domains_->size() > 1) {
        if (const std::string chosen = QueryField(*pairs, "domain"); !chosen.empty())
            form.domain = chosen;
        auto stored = domains_->StoredOf(form.domain);
        if (!stored) {
            form.domain = domains_->Default();
            return Done(PageAnswer(422, HomePage(form, nullptr, Texts::UnknownDomain)));
        }
        domain = std::move(*stored);
    }
    // "www.example.com" is meant as a web address: the scheme is added, and shown with the result.
    form.url = AssumeHttps(form.url);
    const auto refuse = [&](int Status, std::string_view Reason) {
        Done(PageAnswer(Status, HomePage(form, nullptr, Reason)));
    };
    // Another site's page must not make links in this one's name.
    if (guard_.CrossSite(Req))
        return refuse(403, Texts::CrossSite);
    if (!Who && !config_.anonymousLinks)
        return Done(PageAnswer(403, SignInFirstPage()));
    if (Who && !SameSecret(QueryField(*pairs, "csrf"), Who->csrf))
        return refuse(403, "这个表单已过期，请刷新页面后再提交。");
    // libcurl refuses a literal space, which people do paste; a browser sends it as %20.
    std::string longLink = EscapeSpaces(form.url);
    if (auto refusal = CheckLongLink(longLink, config_.rules))
        return refuse(refusal->status, refusal->reason);
    std::optional<std::string> alias;
    if (!form.alias.empty()) {
        if (auto refusal = CheckAlias(form.alias))
            return refuse(refusal->status, refusal->reason);
        alias = form.alias;
    }
    if (auto wait = limiter_.Take(ClientOf(Req))) {
        Answer reply = PageAnswer(429, HomePage(form, nullptr, Texts::TooManyNewLinks(*wait)));
        reply.headers.emplace_back("Retry-After", std::to_string(*wait));
        return Done(std::move(reply));
    }
    // The store may answer after this service is gone (its stop calls every
    // queued Done), so the answer holds copies of what it needs.
    auto shared = std::make_shared<AnswerDone>(std::move(Done));
    // A chosen code that is there already is taken, whether or not its target matches: telling
    // the two apart would let anyone test guesses of another's target. An admin may see it.
    const bool aliasTakenIfThere = alias && !(Who && Who->admin);
    auto answer = [form, longLink, shared, aliasTakenIfThere, base = domains_->BaseOf(domain),
                   log = log_](ShortenResult Result) {
        AnswerDone &done = *shared;
        const auto *made = std::get_if<Shortened>(&Result);
        if (std::holds_alternative<AliasTaken>(Result) || (made && aliasTakenIfThere && !made->created))
            return done(PageAnswer(409, HomePage(form, nullptr, Texts::AliasInUse)));
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            if (log)
                log("store: " + error->message);
            return done(PageAnswer(503, HomePage(form, nullptr, Texts::CannotSave)));
        }
        HomeResult result{made->code, base + "/" + made->code, longLink, {}};
        result.qrSvg = QrSvgOf(result.shortUrl);
        HomeForm next;
        next.csrf = form.csrf;
        next.signedInAs = form.signedInAs;
        next.domain = form.domain;
        next.domains = form.domains;
        done(PageAnswer(200, HomePage(next, &result, {})));
    };
    // A signed-in account's link is its own, with a code of its own; so is a link on another domain.
    if (domain.empty() && !Who)
        return store_.Shorten(longLink, alias, std::move(answer));
    KurzoShare::NewLink link;
    link.longLink = longLink;
    link.alias = std::move(alias);
    link.domain = std::move(domain);
    if (Who)
        link.owner = Who->account;
    store_.Create(std::move(link), std::move(answer));
}

void WebService::Qr(const Request &Req, bool Png, AnswerDone Done)
{
    if (auto wait = guard_.TakeQr(Req))
        return Done(TooManyAnswer(*wait, Texts::TooManyQrCodes(*wait)));
    // The link of the code on the domain the Host picks.
    std::string key = LinkKeyOf(domains_->StoredOfHost(Req.header("Host")), CodeOf(Req.path, Png ? ".png" : ".svg"));
    store_.FindTarget(key, [this, owner = presence_.Take(), key, Png, Done = std::move(Done)](FindResult Found) {
        Presence::Run(
            owner, [&] { Done(QrOf(key, Png, Found)); }, [&] { Done(ErrorReply(503, Texts::CannotRead)); });
    });
}

Answer WebService::QrOf(std::string_view Key, bool Png, const FindResult &Found)
{
    if (const auto *error = std::get_if<StoreError>(&Found)) {
        LogStore(*error);
        return ErrorReply(503, Texts::CannotRead);
    }
    const auto &link = std::get<std::optional<LinkTarget>>(Found);
    if (!link)
        return ErrorReply(404, Texts::NoSuchLink);
    const auto [domain, code] = SplitLinkKey(Key);
    const auto image = qrCodes_.Get(Key, Png ? QrKind::Png : QrKind::Svg, [&]() -> std::optional<std::string> {
        const auto matrix = EncodeQr(ShortUrl(domain, code));
        if (!matrix)
            return std::nullopt;
        return Png ? QrPng(*matrix) : std::optional<std::string>(QrSvg(*matrix));
    });
    if (!image)
        return ErrorReply(500, Texts::NoQrCode);
    Answer answer = MakeAnswer(200, std::string(**image), Shield::Image);
    answer.contentType = Png ? PngType : SvgType;
    return answer;
}

void WebService::Preview(const Request &Req, AnswerDone Done)
{
    if (!config_.viewers)
        return PreviewFor(Req, std::nullopt, std::move(Done));
    // The signed-in owner sees what a stranger may not. Req lives until Done is called.
    config_.viewers->Look(Req, [this, &Req, Done = std::move(Done)](ViewerSeen Seen) mutable {
        if (Seen.unavailable)
            return Done(ErrorReply(503, Texts::CannotRead));
        PreviewFor(Req, std::move(Seen.viewer), std::move(Done));
    });
}

void WebService::PreviewFor(const Request &Req, std::optional<Viewer> Who, AnswerDone Done)
{
    const long long today = DayOf(std::chrono::system_clock::now());
    const VisitRange range{today - DefaultVisitDays + 1, today};
    // The link of the code on the domain the Host picks.
    store_.ReadLinkVisits(LinkKeyOf(domains_->StoredOfHost(Req.header("Host")), CodeOf(Req.path, "+")), range.from,
                          range.to, [this, owner = presence_.Take(), range, Who = std::move(Who),
                                     Done = std::move(Done)](LinkVisitsResult Read) {
        Presence::Run(
            owner, [&] { Done(PreviewOf(Read, range, Who)); }, [&] { Done(ErrorReply(503, Texts::CannotRead)); });
    });
}

Answer WebService::PreviewOf(const LinkVisitsResult &Read, const VisitRange &Range, const std::optional<Viewer> &Who)
{
    if (const auto *error = std::get_if<StoreError>(&Read)) {
        LogStore(*error);
        return ErrorReply(503, Texts::CannotRead);
    }
    const auto &found = std::get<std::optional<LinkVisits>>(Read);
    if (!found)
        return ErrorReply(404, Texts::NoSuchLink);
    const LinkInfo &info = found->link;
    const std::string key = LinkKeyOf(info.domain, info.code);
    const LinkView view = ViewOf(Who, GuardFactsOf(info));
    PreviewLink link{info.code, ShortUrl(info.domain, info.code), view.target ? info.longLink : std::string(),
                     info.createdAt, AddedVisits(info.visits, visits_.Pending(key)), view.stats, {}, {}};
    const auto svg = qrCodes_.Get(key, QrKind::Svg, [&]() -> std::optional<std::string> {
        auto drawn = QrSvgOf(link.shortUrl);
        return drawn.empty() ? std::nullopt : std::optional<std::string>(std::move(drawn));
    });
    link.qrSvg = svg ? **svg : std::string();
    // The page still shows the link when the statistics cannot be read.
    if (!view.stats)
        link.stats = std::string("<p class=\"note\" id=\"stats-private\">") + std::string(Texts::StatsPrivatePage) + "</p>\n";
    else if (const auto *summary = std::get_if<VisitSummary>(&found->summary))
        link.stats = VisitSection(*summary, Range.from, Range.to);
    else
        LogStore(std::get<StoreError>(found->summary));
    return PageAnswer(200, PreviewPage(link));
}

} // namespace KurzoShare::Web

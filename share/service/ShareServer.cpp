#include "service/ShareServer.h"

#include "request/LoopbackNames.h"
#include "request/Printable.h"
#include "request/RouteTable.h"
#include "server/HttpServer.h"
#include "server/RequestLog.h"
#include "web/accounts/SignIn.h"
#include "web/WebService.h"
#include "events/Deliverer.h"
#include "events/HookJobs.h"

namespace KurzoShare {

namespace {

// As the rate limits count clients: by X-Forwarded-For behind a proxy, and
// loopback not at all unless asked (--limit-loopback).
Http::UncappedPeers UncappedOf(const Web::WebOptions &Web)
{
    if (Web.trustForwardedFor)
        return Http::UncappedPeers::All;
    return Web.guards.limitLoopback ? Http::UncappedPeers::None : Http::UncappedPeers::Loopback;
}

Http::ServerOptions HttpOptionsOf(const ShareConfig &Config)
{
    Http::ServerOptions options;
    options.listen = Config.listen;
    options.socketActivation = Config.socketActivation;
    options.threads = Config.threads;
    options.maxConnections = Config.maxConnections;
    options.maxConnectionsPerAddress = Config.maxConnectionsPerAddress;
    options.uncapped = UncappedOf(Config.web);
    return options;
}


// What a share request may ask for and which hosts are this service's own.
ShareRules RulesOf(const ShareConfig &Config, const HostPort &Bound, const HostPort &PublicHost, bool Wildcard)
{
    ShareRules rules;
    rules.appKeys = Config.appKeys;
    rules.antiForgery = Config.antiForgery;
    rules.ownHosts = {PublicHost, Bound};
    rules.loopbackNames = LoopbackNamesOf();  // read here, never by a check on a serving thread
    if (Wildcard)
        for (auto &own : MachineAddresses(Bound.port))
            rules.ownHosts.push_back(std::move(own));
    if (!Config.web.domains.empty()) {
        // Short links are on the named hosts, and a long link to one of them would loop.
        for (const auto &name : Config.web.domains) {
            const bool port = name.find(':') != std::string::npos && !name.ends_with(']');
            const std::string schemePort = Config.web.publicScheme == "https" ? "443" : "80";
            for (const std::string &at : {std::to_string(Bound.port), schemePort})
                if (auto own = ParseHostPort(port ? name : name + ":" + at, false))
                    rules.ownHosts.push_back(std::move(*own));
        }
    }
    return rules;
}

// The web face's configuration; what cannot be read (the GeoIP file, the API token) is said.
std::variant<Web::WebConfig, std::string> WebConfigOf(const ShareConfig &Config, const HostPort &PublicHost,
                                                      ShareRules Rules)
{
    Web::WebConfig web;
    web.publicBase = Web::PublicBase(Config.web.publicScheme, PublicHost.ToString(), PublicHost.port);
    if (!Config.web.domains.empty())
        web.publicBase = Config.web.publicScheme + "://" + Config.web.domains.front();
    web.domains = Config.web.domains;
    web.rules = std::move(Rules);
    web.newLinks = Config.web.newLinks;
    web.guards = Config.web.guards;
    web.trustForwardedFor = Config.web.trustForwardedFor;
    web.countVisits = Config.web.countVisits;
    if (!Config.web.geoipFile.empty()) {
        auto geo = Web::GeoIp::Open(Config.web.geoipFile);
        if (auto *error = std::get_if<std::string>(&geo))
            return *error;
        web.geoip = std::move(std::get<std::shared_ptr<const Web::GeoIp>>(geo));
    }
    web.cors = Web::CorsPolicy(Config.web.corsOrigins);
    web.viewers = Config.viewers;
    if (!Config.web.apiTokenFile.empty()) {
        auto token = Web::ApiToken::Load(Config.web.apiTokenFile);
        if (auto *error = std::get_if<std::string>(&token))
            return *error;
        web.apiToken = std::move(std::get<Web::ApiToken>(token));
    }
    web.anonymousLinks = Config.web.anonymousLinks;
    web.latestVersion = Config.latestVersion;
    return web;
}

Web::SignInConfig SignInConfigOf(const ShareConfig &Config, const std::optional<Web::ApiToken> &ApiToken)
{
    Web::SignInConfig signIn;
    signIn.location = Config.db;
    signIn.apiToken = ApiToken;
    signIn.secureCookie = Config.web.publicScheme == "https";
    signIn.trustForwardedFor = Config.web.trustForwardedFor;
    signIn.perAddress = Config.web.signIns;
    signIn.perAccount = Config.web.signIns;
    return signIn;
}

} // namespace

struct ShareServer::Impl {
    explicit Impl(ShareConfig Config) : config(std::move(Config)) {}

    ShareConfig config;
    // Declared first so that it goes last: its event loop, to which the store's
    // last answers are posted, outlives the store.
    std::unique_ptr<Http::HttpServer> http;
    std::unique_ptr<RequestLog> log;
    std::unique_ptr<LinkStore> store;
    std::unique_ptr<Web::WebService> web;  // uses the store; gone before it
    std::shared_ptr<Web::SignIn> signIn;   // web's viewers; stopped before web goes
    std::unique_ptr<Events::Deliverer> deliverer; // its own connection; stopped first
    RouteTable routes;                     // web's and signIn's
    HostPort publicHost;

    std::optional<std::string> OpenStoreAndLog();
    // The web face, the sign-in and the service's own routes, all in the one table.
    std::optional<std::string> BuildRoutes();
};

ShareServer::ShareServer(std::unique_ptr<Impl> Self) : impl_(std::move(Self)) {}

std::optional<std::string> ShareServer::Impl::OpenStoreAndLog()
{
    StoreOptions options;
    options.location = config.db;
    options.cacheBytes = config.cacheBytes;
    options.readConnections = config.threads;
    auto opened = LinkStore::Open(std::move(options));
    if (auto *error = std::get_if<StoreError>(&opened))
        return "database " + DescribeLocation(config.db) + ": " + error->message;
    store = std::move(std::get<0>(opened));

    if (!config.logFile.empty()) {
        log = std::make_unique<RequestLog>(config.logFile, config.logFileBytes);
        if (!log->ok())
            return "cannot open the log " + config.logFile.string();
    } else {
        log = std::make_unique<RequestLog>(config.log);
    }
    return std::nullopt;
}

std::optional<std::string> ShareServer::Impl::BuildRoutes()
{
    const HostPort &bound = http->Bound();
    publicHost = config.publicHost.value_or(bound);
    if (!config.publicHost && http->Wildcard())
        publicHost.host = "127.0.0.1";  // a wildcard address is no place to send a browser to
    ShareRules rules = RulesOf(config, bound, publicHost, http->Wildcard());
    auto made = WebConfigOf(config, publicHost, rules);
    if (auto *error = std::get_if<std::string>(&made))
        return *error;
    Web::WebConfig webConfig = std::move(std::get<Web::WebConfig>(made));
    const auto logLine = [log = log.get()](const std::string &Line) { log->Line(Printable(Line)); };
    signIn = std::make_shared<Web::SignIn>(SignInConfigOf(config, webConfig.apiToken), logLine);
    // A viewer source given in the configuration (an embedding program's own) takes the place of accounts.
    webConfig.viewers = config.viewers ? config.viewers : signIn;
    webConfig.hookJobs = std::make_shared<Events::HookJobs>(config.db);
    webConfig.hooksAllowPrivate = config.hooks.deliverer.allowPrivate;
    if (config.hooks.enabled) {
        Events::DelivererOptions hooks = config.hooks.deliverer;
        hooks.log = logLine;
        hooks.userAgent = "kurzo-share/" + std::string(Kurzo::Defaults::SoftVersion);
        deliverer = Events::Deliverer::Start(config.db, std::move(hooks));
    }
    web = std::make_unique<Web::WebService>(*store, std::move(webConfig), logLine);
    web->AddRoutes(routes);
    signIn->AddTo(routes);
    return std::nullopt;
}

std::variant<std::unique_ptr<ShareServer>, std::string> ShareServer::Create(ShareConfig Config)
{
    if (Config.appKeys.empty() || Config.antiForgery.empty())
        return std::string("no app key or anti-forgery value");
    auto self = std::make_unique<Impl>(std::move(Config));

    // The socket is bound first, so that a busy port is reported before the store is touched; it
    // listens only once everything else is ready, so that nobody takes a connection that
    // completes for a service about to give up on its store (a starter would think it started).
    auto bound = Http::HttpServer::Bind(HttpOptionsOf(self->config));
    if (auto *error = std::get_if<std::string>(&bound))
        return std::move(*error);
    self->http = std::move(std::get<std::unique_ptr<Http::HttpServer>>(bound));
    if (auto error = self->OpenStoreAndLog())
        return std::move(*error);
    if (auto error = self->BuildRoutes())
        return std::move(*error);
    if (auto error = self->http->Serve(self->routes, *self->log))
        return std::move(*error);
    return std::unique_ptr<ShareServer>(new ShareServer(std::move(self)));
}

ShareServer::~ShareServer()
{
    Stop();
    impl_->deliverer.reset();
    // Whatever still waits in the loop is dropped with it, after the store
    // has given its last answers.
    impl_->http->EndLoop();
    // Sign-in work still queued is answered while what it answers into is here.
    if (impl_->signIn)
        impl_->signIn->Stop();
    // The web face goes first: the store's last answers, given as it closes, find it gone
    // (and answer 503). The visits not yet written go to the store before it closes.
    impl_->web.reset();
    impl_->store.reset();
}

int ShareServer::Port() const { return impl_->http->Bound().port; }
const HostPort &ShareServer::Bound() const { return impl_->http->Bound(); }
const HostPort &ShareServer::PublicHost() const { return impl_->publicHost; }
bool ShareServer::Activated() const { return impl_->http->Activated(); }
LinkStore &ShareServer::Store() { return *impl_->store; }
bool ShareServer::IsServing() const { return impl_->http->IsServing(); }
bool ShareServer::Run() { return impl_->http->Run(); }
void ShareServer::Stop() { impl_->http->Stop(); }
void ShareServer::StopOnSignals(std::function<void(int)> Said) { impl_->http->StopOnSignals(std::move(Said)); }

} // namespace KurzoShare

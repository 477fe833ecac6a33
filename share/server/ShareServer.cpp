#include "server/ShareServer.h"

#include "request/LoopbackNames.h"
#include "server/RequestLog.h"
#include "web/accounts/SignIn.h"
#include "web/WebService.h"
#include "server/Connections.h"
#include "server/Limits.h"
#include "server/Session.h"
#include "server/SocketActivation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace KurzoShare {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

std::size_t ConnectionCap(std::size_t Wanted)
{
    rlimit files{};
    std::size_t cap = Wanted;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        cap = std::min<std::size_t>(cap, files.rlim_cur > 128 ? files.rlim_cur - 64 : 64);
    return cap;
}

std::string Why(const boost::system::error_code &Error)
{
    switch (Error.value()) {
    case EADDRINUSE: return "address already in use";
    case EACCES: return "permission denied";
    case EADDRNOTAVAIL: return "no such address on this machine";
    default: return Error.message();
    }
}

// As the rate limits count clients: by X-Forwarded-For behind a proxy, and
// loopback not at all unless asked (--limit-loopback).
Http::UncappedPeers UncappedOf(const Web::WebOptions &Web)
{
    if (Web.trustForwardedFor)
        return Http::UncappedPeers::All;
    return Web.guards.limitLoopback ? Http::UncappedPeers::None : Http::UncappedPeers::Loopback;
}

} // namespace

struct ShareServer::Impl {
    explicit Impl(ShareConfig Config)
        : config(std::move(Config)),
          connections(ConnectionCap(config.maxConnections), config.maxConnectionsPerAddress, UncappedOf(config.web))
    {
    }

    ShareConfig config;
    // Declared first so that it goes last: the store's last answers are posted to it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::signal_set> signals;
    std::unique_ptr<RequestLog> log;
    std::unique_ptr<LinkStore> store;
    std::unique_ptr<Web::WebService> web;  // uses the store; gone before it
    std::shared_ptr<Web::SignIn> signIn;   // web's viewers; stopped before web goes
    RouteTable routes;                     // web's and signIn's
    Http::Connections connections;
    std::atomic<bool> stopping{false};
    std::atomic<bool> serving{false};
    HostPort bound, publicHost;
    bool activated = false;
    std::unique_ptr<Http::SessionShared> shared;

    void Take(tcp::socket Socket, const tcp::endpoint &Peer)
    {
        auto address = Peer.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        auto conn = std::make_shared<Http::Connection>(std::move(Socket), address);
        if (!connections.Enter(conn))
            return;  // its address holds its share already: closed unanswered
        boost::system::error_code ec;
        conn->stream.socket().set_option(tcp::no_delay(true), ec);
        asio::co_spawn(conn->stream.get_executor(), Http::Serve(conn, *shared), asio::detached);
    }

    // One wake-up of the acceptor takes what the backlog holds, up to a
    // bound: behind every busy connection in the loop's queue, one accept a
    // trip would leave new clients waiting in the backlog for seconds.
    asio::awaitable<void> Accept()
    {
        boost::system::error_code ec;
        acceptor.non_blocking(true, ec);
        tcp::endpoint peer;
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io), peer,
                                                                asio::redirect_error(asio::use_awaitable, ec));
            if (stopping || !acceptor.is_open())
                co_return;
            if (ec) {
                // Out of descriptors: wait a moment rather than spin.
                asio::steady_timer pause(io, 10ms);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            Take(std::move(socket), peer);
            for (int more = 0; more < Http::AcceptBurst; ++more) {
                tcp::socket next(asio::make_strand(io));
                acceptor.accept(next, peer, ec);
                if (ec)
                    break;  // would block, or out of descriptors: back to the queue
                Take(std::move(next), peer);
            }
        }
    }

    void Shutdown()
    {
        stopping = true;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        if (signals)
            signals->cancel(ignored);
        connections.CloseAll();
        // Answers under way get a moment to finish; then the loop ends regardless.
        auto timer = std::make_shared<asio::steady_timer>(io, 3s);
        timer->async_wait([this, timer](const boost::system::error_code &Error) {
            if (!Error)
                io.stop();
        });
        // The timer must not keep a loop that has nothing else to do.
        asio::co_spawn(io, [this, timer]() -> asio::awaitable<void> {
            asio::steady_timer poll(io);
            while (connections.Count() > 0) {
                poll.expires_after(20ms);
                co_await poll.async_wait(asio::use_awaitable);
            }
            timer->cancel();
        }, asio::detached);
    }
};

ShareServer::ShareServer(std::unique_ptr<Impl> Self) : impl_(std::move(Self)) {}

std::variant<std::unique_ptr<ShareServer>, std::string> ShareServer::Create(ShareConfig Config)
{
    if (Config.appKeys.empty() || Config.antiForgery.empty())
        return std::string("no app key or anti-forgery value");
    auto self = std::make_unique<Impl>(std::move(Config));
    const ShareConfig &config = self->config;

    // The socket is bound first, so that a busy port is reported before the store is touched; it
    // listens only once everything else is ready, so that nobody takes a connection that
    // completes for a service about to give up on its store (a starter would think it started).
    boost::system::error_code ec;
    const Http::Activation activation = config.socketActivation ? Http::TakeActivatedSocket() : Http::NotActivated{};
    if (const auto *error = std::get_if<std::string>(&activation))
        return *error;
    if (const auto *fd = std::get_if<int>(&activation)) {
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        ::getsockname(*fd, reinterpret_cast<sockaddr *>(&local), &size);
        self->acceptor.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), *fd, ec);
        if (ec)
            return "socket activation: " + ec.message();
        self->activated = true;
    } else {
        const std::string where = "cannot listen on " + config.listen.ToString() + ": ";
        const std::string host = config.listen.host == "localhost" ? "127.0.0.1" : config.listen.host;
        const auto address = asio::ip::make_address(host, ec);
        if (ec)
            return where + "not an address (give a numeric IPv4 or IPv6 address)";
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(config.listen.port));
        self->acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            self->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            self->acceptor.bind(endpoint, ec);
        if (ec)
            return where + Why(ec);
    }
    const auto local = self->acceptor.local_endpoint(ec);
    if (ec)
        return "cannot listen: " + ec.message();
    self->bound = HostPort{local.address().to_string(), local.port()};

    StoreOptions options;
    options.location = config.db;
    options.cacheBytes = config.cacheBytes;
    options.readConnections = config.threads;
    auto opened = LinkStore::Open(std::move(options));
    if (auto *error = std::get_if<StoreError>(&opened))
        return "database " + DescribeLocation(config.db) + ": " + error->message;
    self->store = std::move(std::get<0>(opened));

    if (!config.logFile.empty()) {
        self->log = std::make_unique<RequestLog>(config.logFile, config.logFileBytes);
        if (!self->log->ok())
            return "cannot open the log " + config.logFile.string();
    } else {
        self->log = std::make_unique<RequestLog>(config.log);
    }

    const bool wildcard = local.address().is_unspecified();
    self->publicHost = config.publicHost.value_or(self->bound);
    if (!config.publicHost && wildcard)
        self->publicHost.host = "127.0.0.1";  // a wildcard address is no place to send a browser to
    ShareRules rules;
    rules.appKeys = config.appKeys;
    rules.antiForgery = config.antiForgery;
    rules.ownHosts = {self->publicHost, self->bound};
    rules.loopbackNames = LoopbackNamesOf();  // read here, never by a check on a serving thread
    if (wildcard)
        for (auto &own : MachineAddresses(self->bound.port))
            rules.ownHosts.push_back(std::move(own));
    Web::WebConfig web;
    web.publicBase = Web::PublicBase(config.web.publicScheme, self->publicHost.ToString(), self->publicHost.port);
    if (!config.web.domains.empty()) {
        // Short links are on the named hosts, and a long link to one of them would loop.
        web.publicBase = config.web.publicScheme + "://" + config.web.domains.front();
        for (const auto &name : config.web.domains) {
            const bool port = name.find(':') != std::string::npos && !name.ends_with(']');
            const std::string schemePort = config.web.publicScheme == "https" ? "443" : "80";
            for (const std::string &at : {std::to_string(self->bound.port), schemePort})
                if (auto own = ParseHostPort(port ? name : name + ":" + at, false))
                    rules.ownHosts.push_back(std::move(*own));
        }
    }
    web.domains = config.web.domains;
    web.rules = rules;
    web.newLinks = config.web.newLinks;
    web.guards = config.web.guards;
    web.trustForwardedFor = config.web.trustForwardedFor;
    web.countVisits = config.web.countVisits;
    if (!config.web.geoipFile.empty()) {
        auto geo = Web::GeoIp::Open(config.web.geoipFile);
        if (auto *error = std::get_if<std::string>(&geo))
            return *error;
        web.geoip = std::move(std::get<std::shared_ptr<const Web::GeoIp>>(geo));
    }
    web.cors = Web::CorsPolicy(config.web.corsOrigins);
    web.viewers = config.viewers;
    if (!config.web.apiTokenFile.empty()) {
        auto token = Web::ApiToken::Load(config.web.apiTokenFile);
        if (auto *error = std::get_if<std::string>(&token))
            return *error;
        web.apiToken = std::move(std::get<Web::ApiToken>(token));
    }
    Web::SignInConfig signIn;
    signIn.location = config.db;
    signIn.apiToken = web.apiToken;
    signIn.secureCookie = config.web.publicScheme == "https";
    signIn.trustForwardedFor = config.web.trustForwardedFor;
    signIn.perAddress = config.web.signIns;
    signIn.perAccount = config.web.signIns;
    self->signIn = std::make_shared<Web::SignIn>(std::move(signIn),
                                                 [log = self->log.get()](const std::string &Line) { log->Line(Printable(Line)); });
    // A viewer source given in the configuration (an embedding program's own) takes the place of accounts.
    web.viewers = config.viewers ? config.viewers : self->signIn;
    web.anonymousLinks = config.web.anonymousLinks;
    web.latestVersion = config.latestVersion;
    self->web = std::make_unique<Web::WebService>(*self->store, std::move(web),
                                                  [log = self->log.get()](const std::string &Line) { log->Line(Printable(Line)); });
    self->web->AddRoutes(self->routes);
    self->signIn->AddRoutes(self->routes);
    self->shared = std::make_unique<Http::SessionShared>(
        Http::SessionShared{self->routes, *self->log, self->connections, self->stopping});
    if (!self->activated) {
        self->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return "cannot listen on " + config.listen.ToString() + ": " + Why(ec);
    }
    asio::co_spawn(self->io, self->Accept(), asio::detached);
    return std::unique_ptr<ShareServer>(new ShareServer(std::move(self)));
}

ShareServer::~ShareServer()
{
    Stop();
    // Whatever still waits in the loop is dropped with it, after the store
    // has given its last answers.
    impl_->io.stop();
    // Sign-in work still queued is answered while what it answers into is here.
    if (impl_->signIn)
        impl_->signIn->Stop();
    // The web face goes first: the store's last answers, given as it closes, find it gone
    // (and answer 503). The visits not yet written go to the store before it closes.
    impl_->web.reset();
    impl_->store.reset();
}

int ShareServer::Port() const { return impl_->bound.port; }
const HostPort &ShareServer::Bound() const { return impl_->bound; }
const HostPort &ShareServer::PublicHost() const { return impl_->publicHost; }
bool ShareServer::Activated() const { return impl_->activated; }
LinkStore &ShareServer::Store() { return *impl_->store; }
bool ShareServer::IsServing() const { return impl_->serving; }

bool ShareServer::Run()
{
    if (impl_->stopping)
        return true;
    impl_->serving = true;
    std::atomic<bool> failed{false};
    const auto loop = [this, &failed] {
        try {
            impl_->io.run();
        } catch (const std::exception &e) {
            impl_->log->Line(std::string("serving failed: ") + Printable(e.what()));
            failed = true;
            impl_->io.stop();
        }
    };
    const std::size_t threads =
        impl_->config.threads > 0 ? impl_->config.threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> more;
    for (std::size_t i = 1; i < threads; ++i)
        more.emplace_back(loop);
    loop();
    for (auto &thread : more)
        thread.join();
    impl_->serving = false;
    return !failed;
}

void ShareServer::Stop()
{
    if (impl_->stopping.exchange(true))
        return;
    asio::post(impl_->io, [impl = impl_.get()] { impl->Shutdown(); });
}

void ShareServer::StopOnSignals(std::function<void(int)> Said)
{
    impl_->signals.emplace(impl_->io, SIGINT, SIGTERM);
    impl_->signals->async_wait([this, Said = std::move(Said)](const boost::system::error_code &Error, int Signal) {
        if (Error)
            return;
        if (Said)
            Said(Signal);
        impl_->stopping = true;
        impl_->Shutdown();
    });
}

} // namespace KurzoShare

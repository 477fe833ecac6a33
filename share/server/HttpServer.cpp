#include "server/HttpServer.h"

#include "request/Printable.h"
#include "request/RouteTable.h"
#include "server/Limits.h"
#include "server/RequestLog.h"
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
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace KurzoShare::Http {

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

} // namespace

struct HttpServer::Impl {
    explicit Impl(ServerOptions Options)
        : options(std::move(Options)),
          connections(ConnectionCap(options.maxConnections), options.maxConnectionsPerAddress, options.uncapped)
    {
    }

    ServerOptions options;
    // Declared first so that it goes last: the store's last answers are posted to it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::signal_set> signals;
    Connections connections;
    std::atomic<bool> stopping{false};
    std::atomic<bool> serving{false};
    HostPort bound;
    bool wildcard = false;
    bool activated = false;
    RequestLog *log = nullptr;  // Serve's
    std::unique_ptr<SessionShared> shared;

    std::optional<std::string> Open();

    void Take(tcp::socket Socket, const tcp::endpoint &Peer)
    {
        auto address = Peer.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        auto conn = std::make_shared<Connection>(std::move(Socket), address);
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
            for (int more = 0; more < AcceptBurst; ++more) {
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

// The socket systemd handed over, or the one bound here to the address asked for.
std::optional<std::string> HttpServer::Impl::Open()
{
    boost::system::error_code ec;
    const Activation activation = options.socketActivation ? TakeActivatedSocket() : NotActivated{};
    if (const auto *error = std::get_if<std::string>(&activation))
        return *error;
    if (const auto *fd = std::get_if<int>(&activation)) {
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        ::getsockname(*fd, reinterpret_cast<sockaddr *>(&local), &size);
        acceptor.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), *fd, ec);
        if (ec)
            return "socket activation: " + ec.message();
        activated = true;
    } else {
        const std::string where = "cannot listen on " + options.listen.ToString() + ": ";
        const std::string host = options.listen.host == "localhost" ? "127.0.0.1" : options.listen.host;
        const auto address = asio::ip::make_address(host, ec);
        if (ec)
            return where + "not an address (give a numeric IPv4 or IPv6 address)";
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(options.listen.port));
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (ec)
            return where + Why(ec);
    }
    const auto local = acceptor.local_endpoint(ec);
    if (ec)
        return "cannot listen: " + ec.message();
    bound = HostPort{local.address().to_string(), local.port()};
    wildcard = local.address().is_unspecified();
    return std::nullopt;
}

HttpServer::HttpServer(std::unique_ptr<Impl> Self) : impl_(std::move(Self)) {}

HttpServer::~HttpServer() = default;

std::variant<std::unique_ptr<HttpServer>, std::string> HttpServer::Bind(ServerOptions Options)
{
    auto self = std::make_unique<Impl>(std::move(Options));
    if (auto error = self->Open())
        return std::move(*error);
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(self)));
}

std::optional<std::string> HttpServer::Serve(const RouteTable &Routes, RequestLog &Log)
{
    impl_->log = &Log;
    impl_->shared = std::make_unique<SessionShared>(SessionShared{Routes, Log, impl_->connections, impl_->stopping});
    if (!impl_->activated) {
        boost::system::error_code ec;
        impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return "cannot listen on " + impl_->options.listen.ToString() + ": " + Why(ec);
    }
    asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
    return std::nullopt;
}

const HostPort &HttpServer::Bound() const { return impl_->bound; }
bool HttpServer::Wildcard() const { return impl_->wildcard; }
bool HttpServer::Activated() const { return impl_->activated; }
bool HttpServer::IsServing() const { return impl_->serving; }

bool HttpServer::Run()
{
    if (impl_->stopping)
        return true;
    impl_->serving = true;
    std::atomic<bool> failed{false};
    const auto loop = [this, &failed] {
        try {
            impl_->io.run();
        } catch (const std::exception &e) {
            if (impl_->log != nullptr)
                impl_->log->Line(std::string("serving failed: ") + Printable(e.what()));
            failed = true;
            impl_->io.stop();
        }
    };
    const std::size_t threads =
        impl_->options.threads > 0 ? impl_->options.threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> more;
    for (std::size_t i = 1; i < threads; ++i)
        more.emplace_back(loop);
    loop();
    for (auto &thread : more)
        thread.join();
    impl_->serving = false;
    return !failed;
}

void HttpServer::Stop()
{
    if (impl_->stopping.exchange(true))
        return;
    asio::post(impl_->io, [impl = impl_.get()] { impl->Shutdown(); });
}

void HttpServer::StopOnSignals(std::function<void(int)> Said)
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

void HttpServer::EndLoop()
{
    impl_->io.stop();
}

} // namespace KurzoShare::Http

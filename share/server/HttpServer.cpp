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
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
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

// One event loop: its own io_context on its own thread, its own acceptor
// (a duplicate of the one listening socket) and its own connections, none
// of which another loop ever touches; so a request takes no lock of the
// loop's and no strand.
struct Loop {
    explicit Loop(HttpServer::Impl &Server);
    HttpServer::Impl &server;
    // Declared first so that it goes last: the store's last answers are posted to it.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    LoopConnections connections{io};
    std::unique_ptr<SessionShared> shared;

    void Take(int Fd, const sockaddr_storage &Peer);
    asio::awaitable<void> Accept();
    void Shutdown();
};

struct HttpServer::Impl {
    explicit Impl(ServerOptions Options)
        : options(std::move(Options)),
          connections(ConnectionCap(options.maxConnections), options.maxConnectionsPerAddress, options.uncapped)
    {
        const std::size_t count =
            options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < count; ++i) {
            loops.push_back(std::make_unique<Loop>(*this));
            connections.AddLoop(loops.back()->connections);
        }
    }

    ServerOptions options;
    Connections connections;
    // Declared after what their sessions use, so that they go first.
    std::vector<std::unique_ptr<Loop>> loops;
    std::optional<asio::signal_set> signals;  // on the first loop
    std::atomic<bool> stopping{false};
    std::atomic<bool> serving{false};
    HostPort bound;
    bool wildcard = false;
    bool activated = false;
    RequestLog *log = nullptr;  // Serve's

    tcp::acceptor &Listening() { return loops.front()->acceptor; }
    std::optional<std::string> Open();
    std::optional<std::string> ShareListening();
    void ShutdownAll()
    {
        stopping = true;
        if (signals) {
            boost::system::error_code ignored;
            signals->cancel(ignored);
        }
        for (auto &loop : loops)
            asio::post(loop->io, [at = loop.get()] { at->Shutdown(); });
    }
};

Loop::Loop(HttpServer::Impl &Server) : server(Server) {}

void Loop::Take(int Fd, const sockaddr_storage &Peer)
{
    asio::ip::address address;
    if (Peer.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(Peer);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
        const asio::ip::address_v6 six(bytes, v6.sin6_scope_id);
        address = six.is_v4_mapped() ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, six))
                                     : asio::ip::address(six);
    } else {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(Peer);
        address = asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
    }
    boost::system::error_code ec;
    tcp::socket socket(io);
    socket.assign(Peer.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), Fd, ec);
    if (ec) {
        ::close(Fd);
        return;
    }
    auto conn = std::make_shared<Connection>(std::move(socket), address, connections);
    if (!server.connections.Enter(conn))
        return;  // its address holds its share already: closed unanswered
    conn->stream.socket().set_option(tcp::no_delay(true), ec);
    asio::co_spawn(io, Http::Serve(conn, *shared), asio::detached);
}

// One wake-up of the acceptor takes what the backlog holds, up to a
// bound: behind every busy connection in the loop's queue, one accept a
// trip would leave new clients waiting in the backlog for seconds. The
// wait is for readiness, so that no accept is tried before anything came.
asio::awaitable<void> Loop::Accept()
{
    boost::system::error_code ec;
    const int listening = acceptor.native_handle();
    for (;;) {
        co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (server.stopping || !acceptor.is_open())
            co_return;
        bool outOfFiles = false;
        for (int taken = 0; taken < AcceptBurst; ++taken) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(listening, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC);
            if (fd < 0) {
                outOfFiles = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
                break;  // would block (another loop took it), or out of descriptors
            }
            Take(fd, peer);
        }
        if (ec || outOfFiles) {
            // Out of descriptors: wait a moment rather than spin.
            asio::steady_timer pause(io, 10ms);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }
}

void Loop::Shutdown()
{
    boost::system::error_code ignored;
    acceptor.close(ignored);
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
        Listening().assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), *fd, ec);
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
        Listening().open(endpoint.protocol(), ec);
        if (!ec)
            Listening().set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            Listening().bind(endpoint, ec);
        if (ec)
            return where + Why(ec);
    }
    const auto local = Listening().local_endpoint(ec);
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

// Every other loop's acceptor is a duplicate of the listening socket (one
// socket, as systemd hands over one): the kernel wakes the loops that wait
// on it, and whichever takes a connection serves it to the end.
std::optional<std::string> HttpServer::Impl::ShareListening()
{
    boost::system::error_code ec;
    Listening().non_blocking(true, ec);  // the description's flag, shared by every duplicate
    if (ec)
        return "cannot listen: " + ec.message();
    const auto protocol = Listening().local_endpoint(ec).protocol();
    for (std::size_t i = 1; i < loops.size() && !ec; ++i) {
        const int copy = ::fcntl(Listening().native_handle(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return std::string("cannot listen: ") + std::strerror(errno);
        loops[i]->acceptor.assign(protocol, copy, ec);
        if (ec)
            ::close(copy);
    }
    if (ec)
        return "cannot listen: " + ec.message();
    return std::nullopt;
}

std::optional<std::string> HttpServer::Serve(const RouteTable &Routes, RequestLog &Log)
{
    impl_->log = &Log;
    if (!impl_->activated) {
        boost::system::error_code ec;
        impl_->Listening().listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return "cannot listen on " + impl_->options.listen.ToString() + ": " + Why(ec);
    }
    if (auto error = impl_->ShareListening())
        return error;
    for (auto &loop : impl_->loops) {
        loop->shared = std::make_unique<SessionShared>(SessionShared{Routes, Log, impl_->connections, impl_->stopping});
        asio::co_spawn(loop->io, loop->Accept(), asio::detached);
    }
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
    const auto loop = [this, &failed](Loop &Own) {
        try {
            Own.io.run();
        } catch (const std::exception &e) {
            if (impl_->log != nullptr)
                impl_->log->Line(std::string("serving failed: ") + Printable(e.what()));
            failed = true;
            for (auto &each : impl_->loops)
                each->io.stop();
        }
    };
    std::vector<std::thread> more;
    for (std::size_t i = 1; i < impl_->loops.size(); ++i)
        more.emplace_back(loop, std::ref(*impl_->loops[i]));
    loop(*impl_->loops.front());
    for (auto &thread : more)
        thread.join();
    impl_->serving = false;
    return !failed;
}

void HttpServer::Stop()
{
    if (impl_->stopping.exchange(true))
        return;
    // The signal set is the first loop's, so it is cancelled there.
    asio::post(impl_->loops.front()->io, [impl = impl_.get()] { impl->ShutdownAll(); });
}

void HttpServer::StopOnSignals(std::function<void(int)> Said)
{
    impl_->signals.emplace(impl_->loops.front()->io, SIGINT, SIGTERM);
    impl_->signals->async_wait([this, Said = std::move(Said)](const boost::system::error_code &Error, int Signal) {
        if (Error)
            return;
        if (Said)
            Said(Signal);
        impl_->ShutdownAll();
    });
}

void HttpServer::EndLoop()
{
    for (auto &loop : impl_->loops)
        loop->io.stop();
}

} // namespace KurzoShare::Http

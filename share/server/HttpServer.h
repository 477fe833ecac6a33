#pragma once
// HTTP on one bound socket: the accept loop, the connections and their
// sessions, serving on N threads until Stop. What is served it knows only
// through the route table; every request is logged to the request log.

#include "request/ShareRequest.h"
#include "server/Connections.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace KurzoShare {
class RouteTable;
class RequestLog;
}

namespace KurzoShare::Http {

struct ServerOptions {
    HostPort listen;
    bool socketActivation = false;       // serve a socket systemd handed over, when there is one
    std::size_t threads = 0;             // 0: one per hardware thread
    std::size_t maxConnections = 20000;  // also bounded by the descriptor limit
    std::size_t maxConnectionsPerAddress = 256;
    UncappedPeers uncapped = UncappedPeers::None;
};

class HttpServer {
public:
    // Binds the port (or takes the socket systemd handed over) without
    // listening yet, so that a busy port is reported before anything else
    // is opened and no connection completes before Serve.
    static std::variant<std::unique_ptr<HttpServer>, std::string> Bind(ServerOptions Options);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    const HostPort &Bound() const;
    bool Wildcard() const;   // bound to every address of the machine
    bool Activated() const;  // serving a socket handed over by systemd

    // Listens and accepts, answering from Routes and logging to Log; both
    // stay until this server is gone. What is wrong, if it cannot listen.
    std::optional<std::string> Serve(const RouteTable &Routes, RequestLog &Log);

    // Serves on the calling thread and Options.threads - 1 more until Stop;
    // false when serving failed.
    bool Run();
    // From any thread, also before Run has begun; Run then returns at once.
    void Stop();
    // SIGINT and SIGTERM through the event loop: Said is told which, then the service stops.
    void StopOnSignals(std::function<void(int)> Said);
    bool IsServing() const;
    // Ends the event loop at once: whatever still waits in it is dropped when
    // this server goes, and what is posted to it from now on never runs.
    void EndLoop();

    struct Impl;

private:
    explicit HttpServer(std::unique_ptr<Impl> Self);
    std::unique_ptr<Impl> impl_;
};

} // namespace KurzoShare::Http

#pragma once
// The share service over HTTP: the share page, the short links, the maker's
// pages. Create opens the store and binds the port (or takes the socket
// systemd handed over); Run serves on as many threads as asked until Stop.

#include "store/LinkStore.h"
#include "request/ShareRequest.h"
#include "web/accounts/Viewer.h"
#include "service/WebOptions.h"
#include "events/HookFlags.h"

#include <kurzo/Defaults.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace KurzoShare {

struct ShareConfig {
    HostPort listen{std::string(Kurzo::Defaults::ListenHost), Kurzo::Defaults::ListenPort};
    std::optional<HostPort> publicHost;  // default: the address actually bound
    std::vector<std::string> appKeys;
    std::string antiForgery;
    std::string latestVersion{Kurzo::Defaults::SoftVersion};
    std::string db;                      // an SQLite file, or a postgresql:// URI
    std::size_t cacheBytes = std::size_t{64} << 20;
    std::size_t threads = 0;             // 0: one per hardware thread
    std::FILE *log = stderr;             // one line per request; null for none
    std::filesystem::path logFile;       // instead of log: a file bounded in size
    std::size_t logFileBytes = std::size_t{8} << 20;
    std::size_t maxConnections = 20000;          // also bounded by the descriptor limit
    std::size_t maxConnectionsPerAddress = 256;  // one client address's share of them
    bool socketActivation = false;       // serve a socket systemd handed over, when there is one
    Web::WebOptions web;                 // the page at "/", the API, QR codes, limits on new links
    std::shared_ptr<Web::ViewerSource> viewers; // who is signed in, when given; none: nobody
    Events::HookOptions hooks;           // the webhooks' deliverer
};

class ShareServer {
public:
    static std::variant<std::unique_ptr<ShareServer>, std::string> Create(ShareConfig Config);
    ~ShareServer();
    ShareServer(const ShareServer &) = delete;
    ShareServer &operator=(const ShareServer &) = delete;

    int Port() const;
    const HostPort &Bound() const;
    const HostPort &PublicHost() const;
    bool Activated() const;  // serving a socket handed over by systemd
    LinkStore &Store();

    // Serves on the calling thread and Config.threads - 1 more until Stop;
    // false when serving failed.
    bool Run();
    // From any thread, also before Run has begun; Run then returns at once.
    void Stop();
    // SIGINT and SIGTERM through the event loop: Said is told which, then the service stops.
    void StopOnSignals(std::function<void(int)> Said);
    bool IsServing() const;

    struct Impl;

private:
    explicit ShareServer(std::unique_ptr<Impl> Self);
    std::unique_ptr<Impl> impl_;
};

} // namespace KurzoShare

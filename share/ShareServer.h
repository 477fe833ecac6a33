#pragma once
// The share service over HTTP: the share page, the short links, the maker's
// pages. Create binds the port and opens the store; Run serves until Stop.

#include "LinkStore.h"
#include "ShareRequest.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace KurzoShare {

inline constexpr const char *ProductCode = "Kurzo";
inline constexpr const char *DefaultLatestVersion = "1.01.20140822";

struct ShareConfig {
    HostPort listen{"127.0.0.1", 8731};
    std::optional<HostPort> publicHost;  // default: the address actually bound
    std::vector<std::string> appKeys;
    std::string antiForgery;
    std::string latestVersion = DefaultLatestVersion;
    std::filesystem::path db;
    std::size_t threads = 128;
    std::FILE *log = stderr;  // one line per request; null for none
};

class ShareServer {
public:
    static std::variant<std::unique_ptr<ShareServer>, std::string> Create(ShareConfig Config);
    ~ShareServer();
    ShareServer(const ShareServer &) = delete;
    ShareServer &operator=(const ShareServer &) = delete;

    int Port() const { return port_; }
    const HostPort &PublicHost() const { return public_; }
    LinkStore &Store() { return *store_; }

    // Serves on the calling thread until Stop; false when serving failed.
    bool Run();
    // From any thread, also before Run has begun; Run then returns at once.
    void Stop();
    bool IsServing() const;

    struct Http;

private:
    ShareServer() = default;
    void Routes();

    ShareConfig config_;
    HostPort public_;
    ShareRules rules_;
    int port_ = 0;
    std::unique_ptr<LinkStore> store_;
    std::unique_ptr<Http> http_;
    std::atomic<bool> stopWanted_{false};
    std::atomic<bool> inRun_{false};
};

} // namespace KurzoShare

#pragma once
// Hears, on a connection of its own, which codes other instances changed or
// deleted, so that this one's caches forget them at once. When the
// connection is lost, what was said meanwhile is lost too, so on every
// reconnect the caches are emptied.

#include "store/postgresql/PgConnection.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace KurzoShare::Pg {

class Listener {
public:
    using Changed = std::function<void(const std::string &Key)>;
    using Missed = std::function<void()>;

    Listener(std::string Uri, std::string Channel, Changed OnChange, Missed OnMissed);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

private:
    void Run();
    bool Listen(std::unique_ptr<Connection> &Conn);

    const std::string uri_, channel_;
    Changed changed_;
    Missed missed_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace KurzoShare::Pg

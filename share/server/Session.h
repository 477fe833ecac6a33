#pragma once
// One connection: its requests one after the other, each head read within
// the limits, each answer written within the write time-out.

#include "server/Connections.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>

namespace KurzoShare {
class RouteTable;
class RequestLog;
}

namespace KurzoShare::Http {

struct SessionShared {
    const RouteTable &routes;
    RequestLog &log;
    Connections &connections;
    const std::atomic<bool> &stopping;
};

boost::asio::awaitable<void> Serve(std::shared_ptr<Connection> Conn, SessionShared &Shared);

} // namespace KurzoShare::Http

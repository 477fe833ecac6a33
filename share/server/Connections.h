#pragma once
// The open connections, and which of them wait for a request: past the cap
// the one that has waited longest is closed to make room.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace KurzoShare::Http {

struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket Socket) : stream(std::move(Socket)) {}
    boost::beast::tcp_stream stream;  // on a strand of its own
    std::list<std::weak_ptr<Connection>>::iterator place;
    bool waiting = false;  // in the list of those waiting for a request
};

class Connections {
public:
    explicit Connections(std::size_t Cap) : cap_(Cap) {}

    // A new connection; when there are too many, the longest waiting one closes.
    void Enter(const std::shared_ptr<Connection> &Conn);
    void Waiting(const std::shared_ptr<Connection> &Conn);
    void Working(Connection &Conn);
    void Leave(Connection &Conn);
    void CloseAll();
    std::size_t Count() const;

private:
    static void Close(const std::shared_ptr<Connection> &Conn);
    void Unlist(Connection &Conn);

    const std::size_t cap_;
    mutable std::mutex mutex_;
    std::size_t count_ = 0;
    std::list<std::weak_ptr<Connection>> waiting_;  // the longest waiting first
};

} // namespace KurzoShare::Http

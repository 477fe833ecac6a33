#pragma once
// The open connections, by client address, and which of them wait for a
// request. One address holds at most its own cap, unless it stands for many
// clients (a reverse proxy on this machine, or every address when they are
// told apart by X-Forwarded-For); past the global cap a waiting connection
// of the address that holds the most is closed to make room, so that one
// address cannot push the others out.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace KurzoShare::Http {

struct Connection {
    Connection(boost::asio::ip::tcp::socket Socket, boost::asio::ip::address Peer)
        : stream(std::move(Socket)), peer(Peer)
    {
    }
    boost::beast::tcp_stream stream;  // on a strand of its own
    const boost::asio::ip::address peer;
    std::list<std::weak_ptr<Connection>>::iterator place;
    bool waiting = false;  // in its address's list of those waiting for a request
};

// Which addresses the per-address cap passes over.
enum class UncappedPeers {
    None,      // every address is held to it
    Loopback,  // this machine's own (127.0.0.0/8, ::1): a proxy in front, or the desktop program
    All,       // clients are told apart by X-Forwarded-For: every address may be a proxy's
};

class Connections {
public:
    Connections(std::size_t Cap, std::size_t PerAddress, UncappedPeers Uncapped = UncappedPeers::None)
        : cap_(Cap), perAddress_(PerAddress), uncapped_(Uncapped)
    {
    }

    // A new connection; false when its address holds its cap already (it is
    // not counted then). Past the global cap another one closes.
    bool Enter(const std::shared_ptr<Connection> &Conn);
    void Waiting(const std::shared_ptr<Connection> &Conn);
    void Working(Connection &Conn);
    void Leave(Connection &Conn);
    void CloseAll();
    std::size_t Count() const;

private:
    struct Holder {
        std::size_t count = 0;
        std::list<std::weak_ptr<Connection>> waiting;  // the longest waiting first
    };
    using Address = boost::asio::ip::address;

    static void Close(const std::shared_ptr<Connection> &Conn);
    void Unlist(Connection &Conn);
    void Recount(const Address &Peer, Holder &Of, std::size_t Count);
    std::shared_ptr<Connection> CrowdedOut();
    bool TrimDue();

    bool Capped(const Address &Peer) const;

    const std::size_t cap_, perAddress_;
    const UncappedPeers uncapped_;
    mutable std::mutex mutex_;
    std::size_t count_ = 0;
    std::size_t peak_ = 0;  // since memory was last given back
    std::unordered_map<Address, Holder> holders_;
    std::set<std::pair<std::size_t, Address>> byCount_;  // the address holding the most last
};

} // namespace KurzoShare::Http

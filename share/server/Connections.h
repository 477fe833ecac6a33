#pragma once
// The open connections, by client address, and which of them wait for a
// request. One address holds at most its own cap, unless it stands for many
// clients (a reverse proxy on this machine, or every address when they are
// told apart by X-Forwarded-For); past the global cap a waiting connection
// of the address that holds the most is closed to make room, so that one
// address cannot push the others out.
//
// The counts are the service's (`Connections`, under a lock taken when a
// connection comes and goes); which connections wait is each event loop's
// own (`LoopConnections`, touched only on its thread, so that a request
// takes no lock here).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/intrusive/list.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace KurzoShare::Http {

class LoopConnections;

using WaitHook = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

struct Connection : std::enable_shared_from_this<Connection> {
    Connection(boost::asio::ip::tcp::socket Socket, boost::asio::ip::address Peer, LoopConnections &Loop)
        : stream(std::move(Socket)), peer(Peer), loop(Loop)
    {
    }
    boost::beast::tcp_stream stream;  // on its event loop's executor, never shared with another loop
    const boost::asio::ip::address peer;
    LoopConnections &loop;
    WaitHook waitHook;  // linked while it waits for a request
};

// Which addresses the per-address cap passes over.
enum class UncappedPeers {
    None,      // every address is held to it
    Loopback,  // this machine's own (127.0.0.0/8, ::1): a proxy in front, or the desktop program
    All,       // clients are told apart by X-Forwarded-For: every address may be a proxy's
};

// One event loop's connections: which wait for a request, longest first
// per address. Only its loop's thread calls it.
class LoopConnections {
public:
    explicit LoopConnections(boost::asio::io_context &Io) : io_(Io) {}
    ~LoopConnections();
    LoopConnections(const LoopConnections &) = delete;
    LoopConnections &operator=(const LoopConnections &) = delete;

    void Waiting(Connection &Conn);
    void Working(Connection &Conn);
    // Closes the longest-waiting connection of Peer on this loop; false when none of them waits.
    bool CloseOneOf(const boost::asio::ip::address &Peer);
    void CloseAll();
    std::size_t Count() const { return count_; }
    boost::asio::io_context &Io() { return io_; }

private:
    friend class Connections;
    using WaitList = boost::intrusive::list<
        Connection, boost::intrusive::member_hook<Connection, WaitHook, &Connection::waitHook>,
        boost::intrusive::constant_time_size<false>>;
    struct Held {
        std::size_t count = 0;
        WaitList waiting;
    };
    void Entered(Connection &Conn);
    // True when the allocator's free memory should go back to the system.
    bool Left(Connection &Conn);
    static void Close(const std::shared_ptr<Connection> &Conn);

    boost::asio::io_context &io_;
    std::unordered_map<boost::asio::ip::address, Held> held_;
    std::size_t count_ = 0;
    std::size_t peak_ = 0;  // since memory was last given back
};

class Connections {
public:
    Connections(std::size_t Cap, std::size_t PerAddress, UncappedPeers Uncapped = UncappedPeers::None)
        : cap_(Cap), perAddress_(PerAddress), uncapped_(Uncapped)
    {
    }

    // The event loops, each once, before any connection enters.
    void AddLoop(LoopConnections &Loop);
    // A new connection, on its loop's thread; false when its address holds
    // its cap already (it is not counted then). Past the global cap another
    // one closes.
    bool Enter(const std::shared_ptr<Connection> &Conn);
    // On its loop's thread, at the end.
    void Leave(Connection &Conn);
    std::size_t Count() const;

private:
    using Address = boost::asio::ip::address;
    struct Holder {
        std::size_t count = 0;
        std::vector<std::size_t> perLoop;  // how many on each loop
    };

    std::size_t LoopOf(const LoopConnections &Loop) const;
    void Recount(const Address &Peer, Holder &Of, std::size_t Count);
    // A loop holding a connection of the address that holds the most, with that address.
    std::pair<LoopConnections *, Address> CrowdedOut(std::size_t Preferred) const;
    bool Capped(const Address &Peer) const;
    // On loop Loop's thread: a waiting connection of Peer closed there, else on the next loop,
    // HopsLeft more at most. A loop's count of Peer's connections takes in those under way and
    // those closed but not yet gone, so the loop it names may have none waiting.
    void CloseOneOn(std::size_t Loop, const Address &Peer, std::size_t HopsLeft);

    const std::size_t cap_, perAddress_;
    const UncappedPeers uncapped_;
    std::vector<LoopConnections *> loops_;
    mutable std::mutex mutex_;
    std::size_t count_ = 0;
    std::unordered_map<Address, Holder> holders_;
    std::set<std::pair<std::size_t, Address>> byCount_;  // the address holding the most last
};

} // namespace KurzoShare::Http

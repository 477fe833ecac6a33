#include "server/Connections.h"

#include <boost/asio/post.hpp>

#include <malloc.h>

#include <vector>

namespace KurzoShare::Http {

namespace {

// After a burst of at least this many connections has mostly closed, the
// memory the allocator keeps for them goes back to the system (again as
// the rest close, down to a burst of this size).
constexpr std::size_t TrimAfterPeak = 128;

} // namespace

void Connections::Close(const std::shared_ptr<Connection> &Conn)
{
    // On the connection's own strand: its coroutine sees its wait end.
    boost::asio::post(Conn->stream.get_executor(), [Conn] {
        boost::beast::error_code ignored;
        Conn->stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        Conn->stream.close();
    });
}

void Connections::Unlist(Connection &Conn)
{
    if (Conn.waiting) {
        holders_[Conn.peer].waiting.erase(Conn.place);
        Conn.waiting = false;
    }
}

void Connections::Recount(const Address &Peer, Holder &Of, std::size_t Count)
{
    byCount_.erase({Of.count, Peer});
    Of.count = Count;
    if (Count > 0)
        byCount_.insert({Count, Peer});
}

// A waiting connection of the address that holds the most; an address
// whose connections all have a request under way is passed over.
std::shared_ptr<Connection> Connections::CrowdedOut()
{
    for (auto at = byCount_.rbegin(); at != byCount_.rend(); ++at) {
        auto &waiting = holders_[at->second].waiting;
        while (!waiting.empty()) {
            auto conn = waiting.front().lock();
            waiting.pop_front();
            if (conn) {
                conn->waiting = false;
                return conn;
            }
        }
    }
    return nullptr;
}

bool Connections::Capped(const Address &Peer) const
{
    switch (uncapped_) {
    case UncappedPeers::All:
        return false;
    case UncappedPeers::Loopback:
        // The accept loop gives an IPv4-mapped peer as IPv4, so 127.0.0.0/8 is caught here too.
        return !Peer.is_loopback();
    case UncappedPeers::None:
        break;
    }
    return true;
}

bool Connections::Enter(const std::shared_ptr<Connection> &Conn)
{
    std::shared_ptr<Connection> crowdedOut;
    {
        std::lock_guard lock(mutex_);
        Holder &holder = holders_[Conn->peer];
        if (holder.count >= perAddress_ && Capped(Conn->peer)) {
            if (holder.count == 0)
                holders_.erase(Conn->peer);
            return false;
        }
        ++count_;
        peak_ = std::max(peak_, count_);
        Recount(Conn->peer, holder, holder.count + 1);
        if (count_ > cap_)
            crowdedOut = CrowdedOut();
        Conn->place = holder.waiting.insert(holder.waiting.end(), Conn);
        Conn->waiting = true;
    }
    if (crowdedOut)
        Close(crowdedOut);
    return true;
}

void Connections::Waiting(const std::shared_ptr<Connection> &Conn)
{
    std::lock_guard lock(mutex_);
    Unlist(*Conn);
    auto &waiting = holders_[Conn->peer].waiting;
    Conn->place = waiting.insert(waiting.end(), Conn);
    Conn->waiting = true;
}

void Connections::Working(Connection &Conn)
{
    std::lock_guard lock(mutex_);
    Unlist(Conn);
}

bool Connections::TrimDue()
{
    if (peak_ < TrimAfterPeak || count_ > peak_ / 8)
        return false;
    peak_ = count_;
    return true;
}

void Connections::Leave(Connection &Conn)
{
    bool trim = false;
    {
        std::lock_guard lock(mutex_);
        Unlist(Conn);
        auto found = holders_.find(Conn.peer);
        if (found != holders_.end()) {
            Recount(Conn.peer, found->second, found->second.count - 1);
            if (found->second.count == 0)
                holders_.erase(found);
        }
        --count_;
        trim = TrimDue();
    }
    // Once a burst is over: freed connections' memory is not kept for the next one.
    if (trim)
        ::malloc_trim(0);
}

void Connections::CloseAll()
{
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto &[peer, holder] : holders_) {
            for (auto &weak : holder.waiting)
                if (auto conn = weak.lock()) {
                    conn->waiting = false;
                    all.push_back(std::move(conn));
                }
            holder.waiting.clear();
        }
    }
    for (const auto &conn : all)
        Close(conn);
}

std::size_t Connections::Count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

} // namespace KurzoShare::Http

#include "server/Connections.h"

#include <boost/asio/post.hpp>

#include <malloc.h>

#include <algorithm>

namespace KurzoShare::Http {

namespace {

// After a burst of at least this many connections on a loop has mostly
// closed, the memory the allocator keeps for them goes back to the system
// (again as the rest close, down to a burst of this size).
constexpr std::size_t TrimAfterPeak = 128;

} // namespace

LoopConnections::~LoopConnections()
{
    for (auto &[peer, held] : held_)
        held.waiting.clear();
}

void LoopConnections::Close(const std::shared_ptr<Connection> &Conn)
{
    // Posted: the one who asks may be inside another connection's step.
    boost::asio::post(Conn->stream.get_executor(), [Conn] {
        boost::beast::error_code ignored;
        Conn->stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        Conn->stream.close();
    });
}

void LoopConnections::Entered(Connection &Conn)
{
    Held &held = held_[Conn.peer];
    ++held.count;
    held.waiting.push_back(Conn);
    ++count_;
    peak_ = std::max(peak_, count_);
}

bool LoopConnections::Left(Connection &Conn)
{
    Conn.waitHook.unlink();
    const auto found = held_.find(Conn.peer);
    if (found != held_.end() && --found->second.count == 0)
        held_.erase(found);
    --count_;
    if (peak_ < TrimAfterPeak || count_ > peak_ / 8)
        return false;
    peak_ = count_;
    return true;
}

void LoopConnections::Waiting(Connection &Conn)
{
    Conn.waitHook.unlink();
    held_[Conn.peer].waiting.push_back(Conn);
}

void LoopConnections::Working(Connection &Conn)
{
    Conn.waitHook.unlink();
}

bool LoopConnections::CloseOneOf(const boost::asio::ip::address &Peer)
{
    const auto found = held_.find(Peer);
    if (found == held_.end() || found->second.waiting.empty())
        return false;  // all of them have a request under way, or are gone already
    Connection &conn = found->second.waiting.front();
    found->second.waiting.pop_front();
    Close(conn.shared_from_this());
    return true;
}

void LoopConnections::CloseAll()
{
    std::vector<std::shared_ptr<Connection>> all;
    for (auto &[peer, held] : held_) {
        for (auto &conn : held.waiting)
            all.push_back(conn.shared_from_this());
        held.waiting.clear();
    }
    for (const auto &conn : all)
        Close(conn);
}

void Connections::AddLoop(LoopConnections &Loop)
{
    loops_.push_back(&Loop);
}

std::size_t Connections::LoopOf(const LoopConnections &Loop) const
{
    return static_cast<std::size_t>(std::find(loops_.begin(), loops_.end(), &Loop) - loops_.begin());
}

void Connections::Recount(const Address &Peer, Holder &Of, std::size_t Count)
{
    byCount_.erase({Of.count, Peer});
    Of.count = Count;
    if (Count > 0)
        byCount_.insert({Count, Peer});
}

std::pair<LoopConnections *, Connections::Address> Connections::CrowdedOut(std::size_t Preferred) const
{
    if (byCount_.empty())
        return {nullptr, {}};
    const Address &most = byCount_.rbegin()->second;
    const auto &perLoop = holders_.at(most).perLoop;
    if (Preferred < perLoop.size() && perLoop[Preferred] > 0)
        return {loops_[Preferred], most};
    const auto on = std::max_element(perLoop.begin(), perLoop.end());
    return {loops_[static_cast<std::size_t>(on - perLoop.begin())], most};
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
    const std::size_t loop = LoopOf(Conn->loop);
    std::pair<LoopConnections *, Address> crowdedOut{nullptr, {}};
    {
        std::lock_guard lock(mutex_);
        Holder &holder = holders_[Conn->peer];
        if (holder.count >= perAddress_ && Capped(Conn->peer)) {
            if (holder.count == 0)
                holders_.erase(Conn->peer);
            return false;
        }
        holder.perLoop.resize(loops_.size());
        ++holder.perLoop[loop];
        ++count_;
        Recount(Conn->peer, holder, holder.count + 1);
        if (count_ > cap_)
            crowdedOut = CrowdedOut(loop);
    }
    Conn->loop.Entered(*Conn);
    // On the loop that holds it: which of its connections wait is that loop's alone.
    if (auto *on = crowdedOut.first)
        CloseOneOn(LoopOf(*on), crowdedOut.second, loops_.size() - 1);
    return true;
}

// The loops are all added before the first connection, so loops_ is read here without the lock.
void Connections::CloseOneOn(std::size_t Loop, const Address &Peer, std::size_t HopsLeft)
{
    boost::asio::post(loops_[Loop]->Io(), [this, Loop, Peer, HopsLeft] {
        if (!loops_[Loop]->CloseOneOf(Peer) && HopsLeft > 0)
            CloseOneOn((Loop + 1) % loops_.size(), Peer, HopsLeft - 1);
    });
}

void Connections::Leave(Connection &Conn)
{
    const bool trim = Conn.loop.Left(Conn);
    {
        std::lock_guard lock(mutex_);
        const std::size_t loop = LoopOf(Conn.loop);
        auto found = holders_.find(Conn.peer);
        if (found != holders_.end()) {
            --found->second.perLoop[loop];
            Recount(Conn.peer, found->second, found->second.count - 1);
            if (found->second.count == 0)
                holders_.erase(found);
        }
        --count_;
    }
    // Once a burst is over: freed connections' memory is not kept for the next one.
    if (trim)
        ::malloc_trim(0);
}

std::size_t Connections::Count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

} // namespace KurzoShare::Http

#include "server/Connections.h"

#include <boost/asio/post.hpp>

#include <vector>

namespace KurzoShare::Http {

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
        waiting_.erase(Conn.place);
        Conn.waiting = false;
    }
}

void Connections::Enter(const std::shared_ptr<Connection> &Conn)
{
    std::shared_ptr<Connection> crowdedOut;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        while (count_ > cap_ && !waiting_.empty() && !crowdedOut) {
            crowdedOut = waiting_.front().lock();
            if (crowdedOut)
                crowdedOut->waiting = false;
            waiting_.pop_front();
        }
        Conn->place = waiting_.insert(waiting_.end(), Conn);
        Conn->waiting = true;
    }
    if (crowdedOut)
        Close(crowdedOut);
}

void Connections::Waiting(const std::shared_ptr<Connection> &Conn)
{
    std::lock_guard lock(mutex_);
    Unlist(*Conn);
    Conn->place = waiting_.insert(waiting_.end(), Conn);
    Conn->waiting = true;
}

void Connections::Working(Connection &Conn)
{
    std::lock_guard lock(mutex_);
    Unlist(Conn);
}

void Connections::Leave(Connection &Conn)
{
    std::lock_guard lock(mutex_);
    Unlist(Conn);
    --count_;
}

void Connections::CloseAll()
{
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto &weak : waiting_)
            if (auto conn = weak.lock()) {
                conn->waiting = false;
                all.push_back(std::move(conn));
            }
        waiting_.clear();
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

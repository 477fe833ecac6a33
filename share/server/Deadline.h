#pragma once
// One deadline per connection, moved by each step rather than a timer armed
// and cancelled for each: moving it later only stores a time, and the timer
// wakes at the old time to find it moved and waits again. Past the deadline
// the connection's pending operations are cancelled and it is marked late.

#include "server/Connections.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace KurzoShare::Http {

class Deadline {
public:
    explicit Deadline(std::shared_ptr<Connection> Conn);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    void After(std::chrono::steady_clock::duration Span);
    void Never();
    // Whether the deadline passed since the last After.
    bool Late() const { return watch_->late; }

private:
    // Shared with the timer's handler, which may run after the session is gone.
    struct Watch {
        explicit Watch(const boost::asio::any_io_executor &Executor) : timer(Executor) {}
        boost::asio::steady_timer timer;
        std::chrono::steady_clock::time_point due = std::chrono::steady_clock::time_point::max();
        bool late = false;
        bool waiting = false;  // a wait is pending on timer
    };
    static void Wait(std::shared_ptr<Watch> W, std::shared_ptr<Connection> Conn);

    std::shared_ptr<Connection> conn_;
    std::shared_ptr<Watch> watch_;
};

} // namespace KurzoShare::Http

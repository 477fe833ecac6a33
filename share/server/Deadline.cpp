#include "server/Deadline.h"

namespace KurzoShare::Http {

Deadline::Deadline(std::shared_ptr<Connection> Conn)
    : conn_(std::move(Conn)), watch_(std::make_shared<Watch>(conn_->stream.get_executor()))
{
}

Deadline::~Deadline()
{
    watch_->due = std::chrono::steady_clock::time_point::max();
    watch_->timer.cancel();
}

void Deadline::Wait(std::shared_ptr<Watch> W, std::shared_ptr<Connection> Conn)
{
    W->waiting = true;
    Watch &watch = *W;
    watch.timer.async_wait([W = std::move(W), Conn = std::move(Conn)](const boost::system::error_code &Error) mutable {
        if (Error)
            return;  // superseded by an earlier deadline, or the session ended
        W->waiting = false;
        const auto now = std::chrono::steady_clock::now();
        if (W->due == std::chrono::steady_clock::time_point::max())
            return;  // none set: the next After starts a wait
        if (W->due > now) {
            W->timer.expires_at(W->due);
            Wait(std::move(W), std::move(Conn));
            return;
        }
        W->late = true;
        W->due = std::chrono::steady_clock::time_point::max();
        boost::system::error_code ignored;
        Conn->stream.socket().cancel(ignored);
    });
}

void Deadline::After(std::chrono::steady_clock::duration Span)
{
    Watch &watch = *watch_;
    watch.late = false;
    watch.due = std::chrono::steady_clock::now() + Span;
    // A pending wait that ends no later than the new deadline will find it.
    if (watch.waiting && watch.timer.expiry() <= watch.due)
        return;
    watch.timer.expires_at(watch.due);  // cancels a later wait, whose handler then does nothing
    Wait(watch_, conn_);
}

void Deadline::Never()
{
    watch_->due = std::chrono::steady_clock::time_point::max();
}

} // namespace KurzoShare::Http

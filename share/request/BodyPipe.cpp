#include "request/BodyPipe.h"

#include <utility>

namespace KurzoShare {

BodyPipe::BodyPipe(std::size_t Slots, std::chrono::steady_clock::duration PushBound)
    : slots_(Slots == 0 ? 1 : Slots), pushBound_(PushBound)
{
}

bool BodyPipe::Push(std::string Piece)
{
    Taker take;
    {
        std::unique_lock lock(mutex_);
        if (!room_.wait_for(lock, pushBound_, [this] { return cancelled_ || pieces_.size() < slots_; }))
            cancelled_ = true;
        if (cancelled_ || finished_)
            return false;
        if (waiting_)
            take = std::exchange(waiting_, nullptr);
        else
            pieces_.push_back(std::move(Piece));
    }
    // Outside the lock: the taker may ask for the next piece at once.
    if (take)
        take(Got::Piece, std::move(Piece));
    return true;
}

void BodyPipe::Finish(bool Complete)
{
    Taker take;
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        complete_ = Complete;
        take = std::exchange(waiting_, nullptr);
    }
    if (take)
        take(Complete ? Got::End : Got::Broken, {});
}

void BodyPipe::Next(Taker Take)
{
    Got got;
    std::string piece;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            got = Got::Broken;
        } else if (!pieces_.empty()) {
            got = Got::Piece;
            piece = std::move(pieces_.front());
            pieces_.pop_front();
            room_.notify_one();
        } else if (finished_) {
            got = complete_ ? Got::End : Got::Broken;
        } else {
            waiting_ = std::move(Take);
            return;
        }
    }
    Take(got, std::move(piece));
}

void BodyPipe::Cancel()
{
    Taker take;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        cancelled_ = true;
        pieces_.clear();
        take = std::exchange(waiting_, nullptr);
    }
    room_.notify_all();
    if (take)
        take(Got::Broken, {});
}

} // namespace KurzoShare

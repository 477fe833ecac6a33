#pragma once
// A body made piece by piece on another thread while the server sends it:
// the maker pushes pieces into a few slots and waits while they are full,
// the server takes them one at a time. Either end may stop it: the maker by
// finishing (complete or cut short), the server by cancelling when the
// client is gone or too slow. Every wait has a bound.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace KurzoShare {

class BodyPipe {
public:
    // At most Slots pieces wait to be sent; a push waits at most PushBound for a free slot.
    explicit BodyPipe(std::size_t Slots = 4, std::chrono::steady_clock::duration PushBound = std::chrono::seconds(30));
    BodyPipe(const BodyPipe &) = delete;
    BodyPipe &operator=(const BodyPipe &) = delete;

    // The maker's side, from any thread but the server's. False when the
    // pipe was cancelled, or no slot came free within the bound (then it is).
    bool Push(std::string Piece);
    // No more pieces; Complete false: the body ends cut short.
    void Finish(bool Complete);

    // The server's side. Got tells what Next gave.
    enum class Got { Piece, End, Broken };
    using Taker = std::function<void(Got, std::string)>;
    // Calls Take at once when a piece or the end is there; otherwise once
    // one is, on the maker's thread. One Take waits at a time.
    void Next(Taker Take);
    // The client is gone: a waiting push returns false, a waiting Take gets Broken.
    void Cancel();

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<std::string> pieces_;
    std::size_t slots_;
    std::chrono::steady_clock::duration pushBound_;
    Taker waiting_;
    bool finished_ = false, complete_ = false, cancelled_ = false;
};

// The server's end of a pipe, held by the answer: dropping it unsent cancels the pipe.
class BodyReader {
public:
    explicit BodyReader(std::shared_ptr<BodyPipe> Pipe) : pipe_(std::move(Pipe)) {}
    ~BodyReader() { pipe_->Cancel(); }
    BodyReader(const BodyReader &) = delete;
    BodyReader &operator=(const BodyReader &) = delete;
    BodyPipe &Pipe() { return *pipe_; }
    const std::shared_ptr<BodyPipe> &Shared() const { return pipe_; }

private:
    std::shared_ptr<BodyPipe> pipe_;
};

} // namespace KurzoShare

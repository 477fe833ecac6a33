/*
 * The store's thread calls Row for each record and Done at the end. Records gather in batches of
 * 512 into ready_, with at most four waiting. A detached thread running Format turns the batches
 * into text pieces of about 256 KiB and pushes them into the pipe. Both sides share ready_, done_,
 * complete_ and stopped_ under mutex_. A wait that passes 30 seconds sets stopped_, and that makes
 * the other side give up too.
 */
#include "web/transfer/ExportFeed.h"

#include <chrono>
#include <thread>

namespace KurzoShare::Web {
namespace {

constexpr std::size_t BatchRecords = 512;
constexpr std::size_t ReadyBatches = 4;
// Each piece wakes a serving thread to write it: a few big ones cost less than many small.
constexpr std::size_t PieceBytes = 256 * 1024;
// Either half waiting longer than this for the other stops the export.
constexpr auto HandOverBound = std::chrono::seconds(30);

} // namespace

ExportFeed::ExportFeed(std::shared_ptr<BodyPipe> Pipe, LinkExporter Lines, std::string First,
                       std::shared_ptr<std::atomic<int>> Running)
    : pipe_(std::move(Pipe)), lines_(std::move(Lines)), first_(std::move(First)), running_(std::move(Running))
{
    filling_.reserve(BatchRecords);
}

ExportFeed::~ExportFeed()
{
    Release();
}

void ExportFeed::Release()
{
    // released_ lets the count go down only once, whichever of Format and the destructor gets here
    // first.
    if (!released_.exchange(true))
        running_->fetch_sub(1);
}

std::shared_ptr<ExportFeed> ExportFeed::Start(std::shared_ptr<BodyPipe> Pipe, LinkExporter Lines, std::string First,
                                              std::shared_ptr<std::atomic<int>> Running)
{
    auto feed = std::make_shared<ExportFeed>(std::move(Pipe), std::move(Lines), std::move(First), std::move(Running));
    // Detached: it holds the feed, and every wait of it is bounded.
    std::thread([feed] { feed->Format(); }).detach();
    return feed;
}

bool ExportFeed::Hand(std::vector<LinkRecord> Batch)
{
    std::unique_lock lock(mutex_);
    // Waits for room while four batches are ready. A timeout marks the export stopped, and Row
    // passes the resulting false on to the store.
    if (!changed_.wait_for(lock, HandOverBound, [this] { return stopped_ || ready_.size() < ReadyBatches; }))
        stopped_ = true;
    if (stopped_)
        return false;
    ready_.push_back(std::move(Batch));
    changed_.notify_all();
    return true;
}

bool ExportFeed::Row(LinkRecord &&Link)
{
    filling_.push_back(std::move(Link));
    if (filling_.size() < BatchRecords)
        return true;
    std::vector<LinkRecord> batch = std::exchange(filling_, {});
    filling_.reserve(BatchRecords);
    return Hand(std::move(batch));
}

void ExportFeed::Done(bool Complete)
{
    // A complete read hands over the last short batch first; if that hand-over fails, the export
    // has already stopped and done_ is not needed. An incomplete read drops the partial batch.
    if (Complete && !filling_.empty() && !Hand(std::exchange(filling_, {})))
        return;
    std::lock_guard lock(mutex_);
    done_ = true;
    complete_ = Complete;
    changed_.notify_all();
}

bool ExportFeed::Send(std::string &Piece, bool Always)
{
    // A piece under 256 KiB is kept to grow unless Always asks to flush whatever there is. The
    // result is false only when the pipe refuses the push.
    if (Piece.size() < PieceBytes && !(Always && !Piece.empty()))
        return true;
    std::string full = std::exchange(Piece, std::string());
    // Leaves headroom because rows are appended before the size check, which carries a piece past
    // PieceBytes.
    Piece.reserve(PieceBytes + 4096);
    return pipe_->Push(std::move(full));
}

void ExportFeed::Format()
{
    std::string piece = std::move(first_);
    piece.reserve(PieceBytes + 4096);
    for (;;) {
        std::vector<LinkRecord> batch;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, HandOverBound, [this] { return stopped_ || done_ || !ready_.empty(); }))
                stopped_ = true;
            if (stopped_)
                break;
            if (ready_.empty()) {
                // done_: the store has given every row.
                lock.unlock();
                // An incomplete read sends nothing more and ends the body with false.
                const bool sent = complete_ && Send(piece, true);
                // Given back before the body ends: a client that asks again at once finds it free.
                Release();
                pipe_->Finish(sent);
                return;
            }
            batch = std::move(ready_.front());
            ready_.pop_front();
            // Wakes a Hand call that is waiting for room in ready_.
            changed_.notify_all();
        }
        for (const auto &link : batch) {
            lines_.Append(piece, link);
            if (!Send(piece, false)) {
                std::lock_guard lock(mutex_);
                stopped_ = true;
                changed_.notify_all();
                break;
            }
        }
    }
    Release();
    pipe_->Finish(false);
    // Marks the export stopped after any break, so a Hand still waiting returns false instead of
    // waiting out its full bound.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

} // namespace KurzoShare::Web

#pragma once
// One line per request, written by a thread of its own in a batch every
// 50 ms: a busy service then makes a few writes a second, not one per
// request. A serving thread only copies an entry's raw pieces into a
// buffer of its own (no shared lock, no formatting); the writer gathers
// the buffers, puts the entries back in the order they were made and
// formats them. What waits is bounded; past the bound entries are counted,
// not kept. A log file is bounded too: past its size it becomes FILE.1
// (the previous FILE.1 is dropped) and a new FILE is begun.

#include "server/LogRecord.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace KurzoShare {

class RequestLog {
public:
    // To an open stream (standard error, for the journal); null for none.
    explicit RequestLog(std::FILE *Out);
    // To a file of at most MaxBytes, and one older file beside it.
    RequestLog(std::filesystem::path File, std::size_t MaxBytes);
    ~RequestLog();
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;

    bool ok() const { return out_ != nullptr || !wanted_; }
    bool on() const { return out_ != nullptr; }
    // A line of text, already printable.
    void Line(std::string_view Text);
    // A request's answer: Method empty and Path "-" when its head never came whole.
    void Request(std::string_view Peer, std::string_view Method, std::string_view Path, int Status);

private:
    static constexpr std::size_t MaxPendingBytes = 1024 * 1024;  // each thread's
    struct Shard {
        std::mutex mutex;  // the writer's and its thread's only
        std::string bytes;
        std::size_t dropped = 0;
    };

    void Start();
    void Loop();
    void Add(const LogRecord &Record);
    Shard &Mine();
    std::string Gather(std::size_t &Dropped);
    void Write(const std::string &Batch);

    const std::uint64_t id_;  // tells this log's shards from an earlier one's at the same address
    std::FILE *out_ = nullptr;
    bool wanted_ = false;
    std::filesystem::path file_;  // empty: out_ is not ours
    std::size_t maxBytes_ = 0;
    bool rotates_ = false;  // a regular file: moved aside past maxBytes_
    std::size_t written_ = 0;
    bool failing_ = false;  // the last write failed; reported already
    std::atomic<std::uint64_t> seq_{0};
    std::mutex shardsMutex_;
    std::vector<std::unique_ptr<Shard>> shards_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread writer_;
};

} // namespace KurzoShare

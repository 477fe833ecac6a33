#pragma once
// One line per request, written by a thread of its own in a batch every
// 50 ms: a busy service then makes a few writes a second, not one per
// request. What waits is bounded; past the bound lines are counted, not
// kept. A log file is bounded too: past its size it becomes FILE.1 (the
// previous FILE.1 is dropped) and a new FILE is begun.

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace KurzoShare {

// Text from strangers as one line of printable text, cut at Max bytes.
std::string Printable(std::string_view Text, std::size_t Max = 200);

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
    void Line(std::string_view Text);

private:
    static constexpr std::size_t MaxPendingBytes = 1024 * 1024;
    void Start();
    void Loop();
    void Write(const std::string &Batch);

    std::FILE *out_ = nullptr;
    bool wanted_ = false;
    std::filesystem::path file_;  // empty: out_ is not ours
    std::size_t maxBytes_ = 0;
    std::size_t written_ = 0;
    bool failing_ = false;  // the last write failed; reported already
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    std::size_t dropped_ = 0;
    bool done_ = false;
    std::thread writer_;
};

} // namespace KurzoShare

#include "server/RequestLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace KurzoShare {

using namespace std::chrono_literals;

std::string Printable(std::string_view Text, std::size_t Max)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : Text.substr(0, Max)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\') {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    if (Text.size() > Max)
        out += "...";
    return out;
}

RequestLog::RequestLog(std::FILE *Out) : out_(Out), wanted_(Out != nullptr)
{
    Start();
}

RequestLog::RequestLog(std::filesystem::path File, std::size_t MaxBytes)
    : wanted_(true), file_(std::move(File)), maxBytes_(MaxBytes)
{
    out_ = std::fopen(file_.c_str(), "ae");
    if (out_ != nullptr) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file_, ec);
        written_ = ec ? 0 : static_cast<std::size_t>(size);
    }
    Start();
}

void RequestLog::Start()
{
    if (out_ != nullptr)
        writer_ = std::thread([this] { Loop(); });
}

RequestLog::~RequestLog()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable())
        writer_.join();
    if (!file_.empty() && out_ != nullptr)
        std::fclose(out_);
}

void RequestLog::Line(std::string_view Text)
{
    if (out_ == nullptr)
        return;
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    const std::size_t stampSize = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::lock_guard lock(mutex_);
    if (pending_.size() > MaxPendingBytes) {
        ++dropped_;
        return;
    }
    pending_.append(stamp, stampSize);
    pending_ += " kurzo-share: ";
    pending_ += Text;
    pending_ += '\n';
}

void RequestLog::Write(const std::string &Batch)
{
    if (!file_.empty() && written_ > 0 && written_ + Batch.size() > maxBytes_) {
        std::fclose(out_);
        std::error_code ec;
        std::filesystem::rename(file_, file_.string() + ".1", ec);
        out_ = std::fopen(file_.c_str(), "ae");
        written_ = 0;
        if (out_ == nullptr)
            return;
    }
    const bool wrote = std::fwrite(Batch.data(), 1, Batch.size(), out_) == Batch.size() && std::fflush(out_) == 0;
    if (!wrote) {
        // A full disk or a reader that went away (EPIPE): the lines are
        // dropped, and said so once where someone may still read it.
        const int error = errno;
        std::clearerr(out_);
        if (!failing_ && !file_.empty())
            std::fprintf(stderr, "kurzo-share: cannot write the log %s: %s; lines are dropped\n", file_.c_str(),
                         std::strerror(error));
        failing_ = true;
        return;
    }
    failing_ = false;
    written_ += Batch.size();
}

void RequestLog::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, 50ms, [this] { return done_; });
        std::string batch;
        batch.swap(pending_);
        const std::size_t dropped = std::exchange(dropped_, 0);
        const bool last = done_;
        lock.unlock();
        if (dropped > 0)
            batch += "kurzo-share: " + std::to_string(dropped) + " log lines dropped (output too slow)\n";
        if (!batch.empty() && out_ != nullptr)
            Write(batch);
        if (last)
            return;
        lock.lock();
    }
}

} // namespace KurzoShare

#include "server/RequestLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace KurzoShare {

using namespace std::chrono_literals;

namespace {

std::atomic<std::uint64_t> nextLogId{1};

// The log names clients (by their networks): a file begun here is the
// service user's alone, and one begun before that anyone could read loses
// that (a group's reading, set on purpose, stays).
std::FILE *OpenLogFile(const std::filesystem::path &File)
{
    const int fd = ::open(File.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IRWXO) != 0)
        ::fchmod(fd, info.st_mode & 07770);
    std::FILE *out = ::fdopen(fd, "a");
    if (out == nullptr)
        ::close(fd);
    return out;
}

} // namespace

RequestLog::RequestLog(std::FILE *Out) : id_(nextLogId++), out_(Out), wanted_(Out != nullptr)
{
    Start();
}

RequestLog::RequestLog(std::filesystem::path File, std::size_t MaxBytes)
    : id_(nextLogId++), wanted_(true), file_(std::move(File)), maxBytes_(MaxBytes)
{
    out_ = OpenLogFile(file_);
    if (out_ != nullptr) {
        // Only a regular file is ours to move aside: renaming /dev/null or a
        // FIFO would put a plain file in its place for everyone.
        struct stat info {};
        rotates_ = ::fstat(::fileno(out_), &info) == 0 && S_ISREG(info.st_mode);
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

RequestLog::Shard &RequestLog::Mine()
{
    // The thread's shard of the log it used last: a serving thread uses one log.
    thread_local std::uint64_t owner = 0;
    thread_local Shard *shard = nullptr;
    if (owner != id_) {
        auto fresh = std::make_unique<Shard>();
        shard = fresh.get();
        std::lock_guard lock(shardsMutex_);
        shards_.push_back(std::move(fresh));
        owner = id_;
    }
    return *shard;
}

void RequestLog::Add(const LogRecord &Record)
{
    Shard &shard = Mine();
    std::lock_guard lock(shard.mutex);
    if (shard.bytes.size() > MaxPendingBytes) {
        ++shard.dropped;
        return;
    }
    AppendRecord(shard.bytes, Record);
}

void RequestLog::Line(std::string_view Text)
{
    if (out_ == nullptr)
        return;
    LogRecord record;
    record.seq = seq_.fetch_add(1, std::memory_order_relaxed);
    record.when = std::time(nullptr);
    record.text = Text;
    Add(record);
}

void RequestLog::Request(std::string_view Peer, std::string_view Method, std::string_view Path, int Status)
{
    if (out_ == nullptr)
        return;
    LogRecord record;
    record.seq = seq_.fetch_add(1, std::memory_order_relaxed);
    record.when = std::time(nullptr);
    record.status = Status;
    record.peer = Peer;
    record.method = Method;
    record.path = Path;
    Add(record);
}

// Every thread's entries since the last batch, in the order they were made, as lines.
std::string RequestLog::Gather(std::size_t &Dropped)
{
    std::vector<std::string> taken;
    {
        std::lock_guard lock(shardsMutex_);
        for (auto &shard : shards_) {
            std::lock_guard own(shard->mutex);
            if (!shard->bytes.empty())
                taken.push_back(std::exchange(shard->bytes, {}));
            Dropped += std::exchange(shard->dropped, 0);
        }
    }
    std::vector<LogRecord> records;
    for (const auto &bytes : taken)
        for (std::size_t at = 0; at < bytes.size();)
            records.push_back(ReadRecord(bytes, at));
    std::sort(records.begin(), records.end(), [](const LogRecord &A, const LogRecord &B) { return A.seq < B.seq; });
    std::string batch;
    for (const auto &record : records)
        FormatRecord(batch, record);
    return batch;
}

void RequestLog::Write(const std::string &Batch)
{
    if (rotates_ && written_ > 0 && written_ + Batch.size() > maxBytes_) {
        std::fclose(out_);
        std::error_code ec;
        std::filesystem::rename(file_, file_.string() + ".1", ec);
        out_ = OpenLogFile(file_);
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
    for (bool last = false; !last;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, 50ms, [this] { return done_; });
            last = done_;
        }
        std::size_t dropped = 0;
        std::string batch = Gather(dropped);
        if (dropped > 0)
            batch += "kurzo-share: " + std::to_string(dropped) + " log lines dropped (output too slow)\n";
        if (!batch.empty() && out_ != nullptr)
            Write(batch);
    }
}

} // namespace KurzoShare

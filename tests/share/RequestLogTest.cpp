// The request log's own file handling: a regular file is bounded and moved
// aside, anything else (a FIFO, /dev/null) is written to and never renamed.

#include "server/RequestLog.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using namespace KurzoShare;

namespace {

constexpr std::size_t Bound = 512;

// Enough lines, in several of the writer's batches, to pass Bound a few times over.
void LogPastTheBound(RequestLog &Log)
{
    for (int batch = 0; batch < 6; ++batch) {
        for (int i = 0; i < 4; ++i)
            Log.Request("192.0.2.7", "GET", "/code" + std::to_string(batch * 10 + i), 302);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
}

} // namespace

TEST(RequestLogFile, ARegularFileIsMovedAsideAtItsBound)
{
    KurzoTest::TempDir dir;
    const std::filesystem::path file = dir.path() / "requests.log";
    {
        RequestLog log(file, Bound);
        ASSERT_TRUE(log.on());
        LogPastTheBound(log);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(file.string() + ".1"));
    EXPECT_GT(std::filesystem::file_size(file.string() + ".1"), 0u);
    EXPECT_LE(std::filesystem::file_size(file), 2 * Bound);
}

TEST(RequestLogFile, AFifoIsWrittenToAndNeverRenamed)
{
    KurzoTest::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "requests.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Our own end, opened for both so that neither side's open waits; the
    // pipe's buffer holds everything this test writes.
    const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        RequestLog log(fifo, Bound);
        ASSERT_TRUE(log.on());
        LogPastTheBound(log);
    }
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced by a plain file";
    EXPECT_FALSE(std::filesystem::exists(fifo.string() + ".1"));
    std::string got(64 * 1024, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    ASSERT_GT(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_GT(got.size(), Bound) << "every line went through, none was dropped at the bound";
    EXPECT_NE(got.find("/code53"), std::string::npos);
}

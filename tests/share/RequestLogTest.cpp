// The request log's own file handling: a regular file is bounded and moved
// aside, anything else (a FIFO, /dev/null) is written to and never renamed.

#include "server/RequestLog.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>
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

// The log names clients only by their networks, and a file it begins is its
// user's alone: an address is personal data the docs promise not to keep.
TEST(RequestLogFile, KeepsOnlyNetworksInAFileOfItsOwnUser)
{
    KurzoTest::TempDir dir;
    const std::filesystem::path file = dir.path() / "requests.log";
    const std::filesystem::path older = dir.path() / "older.log";
    {
        const int made = ::open(older.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(made, 0);
        ASSERT_EQ(::fchmod(made, 0644), 0);
        ::close(made);
    }
    const mode_t mask = ::umask(022);  // the usual one: a plain fopen would make the file 0644
    {
        RequestLog log(file, 1 << 20);
        RequestLog again(older, 1 << 20);
        ASSERT_TRUE(log.on());
        ASSERT_TRUE(again.on());
        for (const char *peer : {"192.0.2.7", "2001:db8:1:2::7", "::ffff:198.51.100.9", "fe80::1%eth0"})
            log.Request(peer, "GET", "/abc", 302);
    }
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(older.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0007, 0u) << "a log begun before stays readable to everyone";

    std::string text(64 * 1024, '\0');
    const int in = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    const ssize_t n = ::read(in, text.data(), text.size());
    ::close(in);
    ASSERT_GT(n, 0);
    text.resize(static_cast<std::size_t>(n));
    for (const char *kept : {" 192.0.2.0/24 GET /abc 302", " 2001:db8:1::/48 GET", " 198.51.100.0/24 GET", " fe80::/48 GET"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
    for (const char *whole : {"192.0.2.7", "1:2::7", "198.51.100.9", "eth0"})
        EXPECT_EQ(text.find(whole), std::string::npos) << whole << " in\n" << text;
}

TEST(RequestLogFile, LoggedPeerIsTheNetworkOnly)
{
    for (const auto &[peer, shown] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1", "127.0.0.0/24"},
             {"10.20.30.255", "10.20.30.0/24"},
             {"0.0.0.0", "0.0.0.0/24"},
             {"::1", "::/48"},
             {"2001:db8:abcd:12::1", "2001:db8:abcd::/48"},
             {"::ffff:203.0.113.77", "203.0.113.0/24"},
             {"not an address 192.0.2.7", "-"},
             {"", "-"}})
        EXPECT_EQ(LoggedPeer(peer), shown) << peer;
}

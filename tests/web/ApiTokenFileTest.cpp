// The API token file: only a regular file that no other user may read or
// change is taken, and a FIFO is refused at once instead of hanging the start.

#include "web/secrets/ApiToken.h"
#include "TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

using namespace KurzoShare::Web;
using namespace std::chrono_literals;

namespace {

// The token text; it is written with a trailing newline, which Accepts shows is not part of the
// token.
constexpr const char *Secret = "0123456789abcdef-secret";

// Writes Secret to a file named by Mode, then sets that exact mode with chmod, which unlike file
// creation is not narrowed by the umask.
std::filesystem::path TokenFile(const std::filesystem::path &Dir, mode_t Mode)
{
    const auto file = Dir / ("token-" + std::to_string(Mode));
    std::ofstream(file) << Secret << "\n";
    EXPECT_EQ(::chmod(file.c_str(), Mode), 0);
    return file;
}

} // namespace

TEST(ApiTokenFile, OnlyTheOwnerMayReadIt)
{
    KurzoShareTest::TempDir dir;
    // Owner read-write and owner read-only are both taken, and the newline after the secret does
    // not stop the Bearer value from matching.
    for (const mode_t mode : {0600, 0400}) {
        const auto loaded = ApiToken::Load(TokenFile(dir.path(), mode));
        ASSERT_TRUE(std::holds_alternative<ApiToken>(loaded)) << std::oct << mode << ": " << std::get<std::string>(loaded);
        EXPECT_TRUE(std::get<ApiToken>(loaded).Accepts(std::string("Bearer ") + Secret));
    }
    // Any group or other bit, read or write, is refused; the error names the fix and the file but
    // never the token.
    for (const mode_t mode : {0644, 0640, 0604, 0620, 0602, 0700 | 0070}) {
        const auto file = TokenFile(dir.path(), mode);
        const auto loaded = ApiToken::Load(file);
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << std::oct << mode;
        const std::string &error = std::get<std::string>(loaded);
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        EXPECT_EQ(error.find(Secret), std::string::npos) << "the token is never told";
    }
}

TEST(ApiTokenFile, AnythingButARegularFileIsRefusedAtOnce)
{
    KurzoShareTest::TempDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Bounded: a load that waits for a writer is let go and fails the test.
    auto loading = std::async(std::launch::async, [&] { return ApiToken::Load(fifo); });
    if (loading.wait_for(10s) != std::future_status::ready) {
        // If the load is still waiting, opening the write end without blocking gives it a writer,
        // so get() below can return.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "loading a FIFO waited for a writer";
    }
    // The FIFO, a directory and a device file each get the same refusal.
    for (auto loaded : {loading.get(), ApiToken::Load(dir.path()), ApiToken::Load("/dev/null")}) {
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
        EXPECT_NE(std::get<std::string>(loaded).find("not a regular file"), std::string::npos)
            << std::get<std::string>(loaded);
    }
    // A missing path reports the system's message for a file that does not exist.
    const auto missing = ApiToken::Load(dir.path() / "missing");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_NE(std::get<std::string>(missing).find("No such file"), std::string::npos) << std::get<std::string>(missing);
}

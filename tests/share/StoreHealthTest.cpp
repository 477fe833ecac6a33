// kurzo-share as a child process whose files take no write for a while (a
// file-size limit of one byte, set on it from here with prlimit, stands for
// a full disk): each way a link is written fails with 503, /healthz says so
// with the reason, and once a write goes through again it says "ok" again.
// Only 127.0.0.1 is talked to (b.example is resolved to it by libcurl).

#include "LoopbackHttp.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <kurzo/Defaults.h>

#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using KurzoTest::HttpCall;
using KurzoTest::HttpExchange;
using KurzoTest::HttpReply;

struct Way {
    std::string what;
    std::string host;   // the name asked for; empty: 127.0.0.1, the default domain
    std::string target; // "NAME" stands for a link of its own each time
};

HttpReply Write(int Port, const Way &How, const std::string &Name)
{
    std::string target = How.target;
    target.replace(target.find("NAME"), 4, Name);
    HttpCall call;
    call.host = How.host;
    return HttpExchange(Port, target, call);
}

// Writes past the first byte of any file fail for the child (EFBIG), or go through again.
bool LimitFiles(pid_t Child, rlim_t Bytes)
{
    rlimit now{};
    if (::prlimit(Child, RLIMIT_FSIZE, nullptr, &now) != 0)
        return false;
    now.rlim_cur = Bytes == RLIM_INFINITY ? now.rlim_max : Bytes;
    return ::prlimit(Child, RLIMIT_FSIZE, &now, nullptr) == 0;
}

TEST(StoreHealth, HealthTellsAStoreThatCannotWriteUntilAWriteGoesThrough)
{
    KurzoShareTest::TempDir dir;
    KurzoTest::ShareChild share(KURZO_SHARE,
                                {"--db", (dir.path() / "links.sqlite3").string(), "--domain", "a.example",
                                 "--domain", "b.example"},
                                30s);
    ASSERT_TRUE(share.listening());
    const int port = share.port();
    const std::vector<Way> ways{
        {"a share request, in the writer's batch", "",
         "/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2FNAME&appkey=" +
             std::string(Kurzo::Defaults::ShareAppKey) + "&site=&pic=&g_tk=" +
             std::string(Kurzo::Defaults::ShareAntiForgeryValue)},
        {"a link on another domain, a write of its own", "b.example",
         "/new?url=https%3A%2F%2Fexample.com%2FNAME&domain=b.example"},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        const HttpReply before = KurzoTest::HttpGet(port, "/healthz");
        EXPECT_EQ(before.status, 200);
        EXPECT_EQ(before.body, "ok");

        ASSERT_TRUE(LimitFiles(share.pid(), 1));
        EXPECT_EQ(Write(port, way, "refused" + std::to_string(&way - ways.data())).status, 503);
        const HttpReply failing = KurzoTest::HttpGet(port, "/healthz");
        EXPECT_EQ(failing.status, 503);
        EXPECT_TRUE(failing.body.starts_with("store failed\nthe last write failed: ")) << failing.body;

        ASSERT_TRUE(LimitFiles(share.pid(), RLIM_INFINITY));
        EXPECT_EQ(Write(port, way, "stored" + std::to_string(&way - ways.data())).status, 200);
        const HttpReply after = KurzoTest::HttpGet(port, "/healthz");
        EXPECT_EQ(after.status, 200);
        EXPECT_EQ(after.body, "ok");
    }
    EXPECT_EQ(share.stop(SIGTERM, 20s), 0);
}

} // namespace

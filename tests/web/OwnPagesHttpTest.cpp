// The viewer's own pages through the real service on a loopback port the
// OS picks, spoken to over HTTP by libcurl: the headers, a form post and its
// redirect, another site's form, nobody signed in.

#include "LoopbackHttp.h"
#include "OwnPagesFixture.h"
#include "TempDir.h"
#include "service/ShareServer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace KurzoOwnPagesTest;

namespace {

TEST(OwnPagesServer, PagesAndFormsOverHttp)
{
    KurzoShareTest::TempDir dir;
    ShareConfig config;
    config.listen = {"127.0.0.1", 0};
    config.appKeys = {std::string(Kurzo::Defaults::ShareAppKey)};
    config.antiForgery = std::string(Kurzo::Defaults::ShareAntiForgeryValue);
    config.db = (dir.path() / "links.sqlite3").string();
    config.threads = 2;
    config.log = nullptr;
    // Sessions come from FixedViewers, so "Cookie: session=alice" over HTTP is Alice.
    config.viewers = std::make_shared<FixedViewers>();
    auto created = ShareServer::Create(std::move(config));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShareServer>>(created)) << std::get<std::string>(created);
    auto server = std::move(std::get<0>(created));
    std::thread serving([&] { server->Run(); });
    LinkRecord record;
    record.code = "over-http";
    record.longLink = "https://example.com/over-http";
    record.createdAt = 1000;
    // Owner 1 is Alice's account, so the list shows her this link.
    record.owner = 1;
    record.alias = true;
    // The link goes straight into the server's own store once the serving thread is running.
    auto put = Await<StoreResult<ImportReport>>([&](auto Done) { server->Store().ImportRecords({record}, {}, Done); });
    ASSERT_TRUE(std::holds_alternative<ImportReport>(put));

    const int port = server->Port();
    const auto list = KurzoTest::HttpGet(port, "/links", {"Cookie: session=alice"});
    EXPECT_EQ(list.status, 200);
    // The list page is UTF-8 HTML. Its Content-Security-Policy allows forms to post only to the
    // service itself.
    EXPECT_EQ(list.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(list.header("Content-Security-Policy").find("form-action 'self'"), std::string::npos);
    EXPECT_EQ(RowCodes(list.body), std::vector<std::string>{"over-http"});

    KurzoTest::HttpCall edit;
    edit.method = "POST";
    edit.headers = {"Cookie: session=alice", "Content-Type: application/x-www-form-urlencoded"};
    // This sets a new target and status 301. The 303 leads to the page with saved=1, whose form
    // shows both stored values.
    edit.body = "csrf=" + Alice.csrf + "&url=https%3A%2F%2Fexample.com%2Fchanged&redirectStatus=301&tags=";
    const auto saved = KurzoTest::HttpExchange(port, "/links/over-http", edit);
    EXPECT_EQ(saved.status, 303);
    EXPECT_EQ(saved.header("Location"), "/links/over-http?saved=1");
    const auto page = KurzoTest::HttpGet(port, "/links/over-http?saved=1", {"Cookie: session=alice"});
    EXPECT_NE(page.body.find("value=\"https://example.com/changed\""), std::string::npos);
    EXPECT_NE(page.body.find("value=\"301\" selected"), std::string::npos);

    // Another site's form is refused on its head alone.
    edit.headers.push_back("Origin: https://evil.example");
    // The same post with the right token, now carrying another site's Origin, is refused with 403.
    EXPECT_EQ(KurzoTest::HttpExchange(port, "/links/over-http", edit).status, 403);

    // With no cookie, the list redirects to sign-in with the path percent-encoded in next.
    const auto nobody = KurzoTest::HttpGet(port, "/links");
    EXPECT_EQ(nobody.status, 303);
    EXPECT_EQ(nobody.header("Location"), "/login?next=%2Flinks");
    // Stop comes before join so that Run on the serving thread can return.
    server->Stop();
    serving.join();
}

} // namespace

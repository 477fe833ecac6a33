// The web face through the real service on a loopback port the OS picks,
// with a fresh SQLite file, spoken to over HTTP by libcurl.

#include "LoopbackHttp.h"
#include "server/ShareServer.h"
#include "TempDir.h"
#include "store/LinkStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <thread>

using namespace KurzoShare;
using nlohmann::json;

namespace {

struct Got {
    long status = 0;
    std::string body;
    std::string headers;
    bool Has(std::string_view Header) const { return headers.find(Header) != std::string::npos; }
};

class WebServer : public ::testing::Test {
protected:
    void Start(Web::WebOptions Options = {})
    {
        ShareConfig config;
        config.listen = {"127.0.0.1", 0};
        config.appKeys = {std::string(Kurzo::Defaults::ShareAppKey)};
        config.antiForgery = std::string(Kurzo::Defaults::ShareAntiForgeryValue);
        config.db = (dir_.path() / "links.sqlite3").string();
        config.threads = 2;
        config.log = nullptr;
        config.web = std::move(Options);
        auto created = ShareServer::Create(std::move(config));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShareServer>>(created)) << std::get<std::string>(created);
        server_ = std::move(std::get<0>(created));
        serving_ = std::thread([this] { server_->Run(); });
        base_ = "http://127.0.0.1:" + std::to_string(server_->Port());
    }
    void Stop()
    {
        if (!server_)
            return;
        server_->Stop();
        serving_.join();
        server_.reset();
    }
    void TearDown() override { Stop(); }

    Got Ask(const std::string &Method, const std::string &Path, const std::string &Body = {},
            const std::vector<std::string> &Headers = {}, bool Chunked = false)
    {
        KurzoTest::HttpCall call;
        call.method = Method;
        call.headers = Headers;
        call.chunked = Chunked;
        if (Method == "POST")
            call.body = Body;
        const KurzoTest::HttpReply reply = KurzoTest::HttpExchange(server_->Port(), Path, call);
        EXPECT_EQ(reply.failure, "") << Method << " " << Path;
        return Got{reply.status, reply.body, reply.head};
    }

    std::filesystem::path TokenFile(const std::string &Token)
    {
        const auto file = dir_.path() / "token";
        std::ofstream(file) << Token << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return file;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<ShareServer> server_;
    std::thread serving_;
    std::string base_;
};

constexpr const char *Token = "web-server-test-token-0123456789";

} // namespace

TEST_F(WebServer, ApiBodiesAreReadWithinTheirBound)
{
    Web::WebOptions options;
    options.apiTokenFile = TokenFile(Token);
    Start(options);
    const std::vector<std::string> auth = {std::string("Authorization: Bearer ") + Token,
                                           "Content-Type: application/json"};

    const Got made = Ask("POST", "/api/v1/links", R"({"url":"https://example.com/api","alias":"api-made"})", auth);
    ASSERT_EQ(made.status, 201) << made.body;
    const json link = json::parse(made.body);
    EXPECT_EQ(link["shortUrl"], base_ + "/api-made");
    EXPECT_EQ(link["created"], true);
    EXPECT_TRUE(made.Has("application/json"));

    // A chunked body is read too, within the same bound.
    const Got chunked = Ask("POST", "/api/v1/links", R"({"url":"https://example.com/chunked"})", auth, true);
    EXPECT_EQ(chunked.status, 201) << chunked.body;
    EXPECT_EQ(Ask("POST", "/api/v1/links", std::string(17 * 1024, ' '), auth).status, 413);
    EXPECT_EQ(Ask("POST", "/api/v1/links", std::string(17 * 1024, ' '), auth, true).status, 413);

    // Every other route still takes no body.
    EXPECT_EQ(Ask("POST", "/new", "url=https://example.com/").status, 405);
    EXPECT_EQ(Ask("POST", "/api/v1/links/api-made", "{}", auth).status, 405);

    // The link redirects, and read back through the API.
    const Got redirect = Ask("GET", "/api-made");
    EXPECT_EQ(redirect.status, 302);
    EXPECT_TRUE(redirect.Has("Location: https://example.com/api")) << redirect.headers;
    EXPECT_EQ(json::parse(Ask("GET", "/api/v1/links/api-made").body)["visits"], 1);

    EXPECT_EQ(Ask("DELETE", "/api/v1/links/api-made", {}, auth).status, 200);
    EXPECT_EQ(Ask("GET", "/api-made").status, 404);
    EXPECT_EQ(Ask("GET", "/api-made.svg").status, 404);
}

TEST_F(WebServer, VisitsOutliveTheService)
{
    Start();
    const Got made = Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2Fcounted&alias=counted");
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_NE(made.body.find("<svg"), std::string::npos);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Ask("GET", "/counted").status, 302);
    EXPECT_EQ(Ask("HEAD", "/counted").status, 302);
    Stop();

    // A clean stop writes what was counted.
    StoreOptions options;
    options.location = (dir_.path() / "links.sqlite3").string();
    auto opened = LinkStore::Open(std::move(options));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened));
    auto info = std::get<std::unique_ptr<LinkStore>>(opened)->Info("counted");
    ASSERT_TRUE(std::holds_alternative<std::optional<LinkInfo>>(info));
    ASSERT_TRUE(std::get<std::optional<LinkInfo>>(info).has_value());
    EXPECT_EQ(std::get<std::optional<LinkInfo>>(info)->visits, 6);
}

TEST_F(WebServer, OldCodesOfTheWholeAlphabetKeepResolving)
{
    {
        StoreOptions options;
        options.location = (dir_.path() / "links.sqlite3").string();
        options.codes = [] { return std::optional<std::string>("0Oo1lIx"); };
        auto opened = LinkStore::Open(std::move(options));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened));
        const auto made = std::get<std::unique_ptr<LinkStore>>(opened)->ShortenNow("https://example.com/old");
        ASSERT_TRUE(std::holds_alternative<Shortened>(made));
        ASSERT_EQ(std::get<Shortened>(made).code, "0Oo1lIx");
    }
    Start();
    const Got old = Ask("GET", "/0Oo1lIx");
    EXPECT_EQ(old.status, 302);
    EXPECT_TRUE(old.Has("Location: https://example.com/old"));
    EXPECT_EQ(Ask("GET", "/0Oo1lIx+").status, 200);
    EXPECT_EQ(Ask("GET", "/0Oo1lIx.png").status, 200);
}

TEST_F(WebServer, NewLinksPerAddressAnd429Pages)
{
    Web::WebOptions options;
    options.newLinks = {.perMinute = 1, .burst = 1, .maxClients = 100};
    options.trustForwardedFor = true;
    Start(options);
    const std::vector<std::string> first = {"X-Forwarded-For: 203.0.113.5"};
    EXPECT_EQ(Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2F1", {}, first).status, 200);
    const Got limited = Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2F2", {}, first);
    EXPECT_EQ(limited.status, 429);
    EXPECT_TRUE(limited.Has("Retry-After: 60"));
    EXPECT_NE(limited.body.find("太频繁"), std::string::npos);
    EXPECT_NE(limited.body.find("lang=\"zh-CN\""), std::string::npos);
    // Behind the proxy, another client's address has its own bucket.
    EXPECT_EQ(Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2F3", {}, {"X-Forwarded-For: 203.0.113.6"}).status, 200);
    // The share request of the desktop client is not held back.
    const std::string share = "/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2F4&appkey=" +
                              std::string(Kurzo::Defaults::ShareAppKey) + "&site=&pic=&g_tk=" +
                              std::string(Kurzo::Defaults::ShareAntiForgeryValue);
    const Got shared = Ask("GET", share, {}, first);
    EXPECT_EQ(shared.status, 200);
    EXPECT_NE(shared.body.find("name=\"shorturl\""), std::string::npos);
    EXPECT_NE(shared.body.find(".svg\" width=\"192\""), std::string::npos) << "the share page shows the QR code";
    EXPECT_TRUE(shared.Has("img-src 'self'"));
    EXPECT_TRUE(shared.Has("X-Content-Type-Options: nosniff"));
}

TEST_F(WebServer, HomePageAndTheUpdatePageShareTheRoot)
{
    Start();
    const Got home = Ask("GET", "/");
    EXPECT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("生成短网址"), std::string::npos);
    EXPECT_TRUE(home.Has("script-src 'self'"));
    const Got update = Ask("GET", "/?qq=Kurzo1.01.20140822");
    EXPECT_EQ(update.status, 200);
    EXPECT_NE(update.body.find("已是最新版本"), std::string::npos);
    const Got script = Ask("GET", "/copy.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_TRUE(script.Has("text/javascript"));
}

TEST_F(WebServer, ABadTokenFileStopsTheStart)
{
    Web::WebOptions options;
    options.apiTokenFile = TokenFile("short");
    ShareConfig config;
    config.listen = {"127.0.0.1", 0};
    config.appKeys = {std::string(Kurzo::Defaults::ShareAppKey)};
    config.antiForgery = std::string(Kurzo::Defaults::ShareAntiForgeryValue);
    config.db = (dir_.path() / "links.sqlite3").string();
    config.log = nullptr;
    config.web = options;
    auto created = ShareServer::Create(std::move(config));
    ASSERT_TRUE(std::holds_alternative<std::string>(created));
    EXPECT_NE(std::get<std::string>(created).find("token"), std::string::npos);
    EXPECT_EQ(std::get<std::string>(created).find("short"), std::string::npos) << "the token is never told";
}

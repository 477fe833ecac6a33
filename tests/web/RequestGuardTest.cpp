// The guards in front of the share request, /new and QR codes, through the
// real service on a loopback port the OS picks: limits per client address
// and the refusal of requests a browser makes for another site's page.

#include "LoopbackHttp.h"
#include "service/ShareServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace KurzoShare;

namespace {

class RequestGuards : public ::testing::Test {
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
        // On failure, Create returns an error text, which is shown in the failure message.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShareServer>>(created)) << std::get<std::string>(created);
        server_ = std::move(std::get<0>(created));
        serving_ = std::thread([this] { server_->Run(); });
    }
    void TearDown() override
    {
        if (!server_)
            return;
        server_->Stop();
        serving_.join();
    }

    // A transport failure counts as a test failure, but the reply is returned anyway, so later
    // checks still run.
    KurzoTest::HttpReply Get(const std::string &Target, std::vector<std::string> Headers = {})
    {
        auto reply = KurzoTest::HttpGet(server_->Port(), Target, std::move(Headers));
        EXPECT_EQ(reply.failure, "") << Target;
        return reply;
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

    // Each N shares a different URL. The request carries the default app key and anti-forgery
    // value, so that it would succeed if no guard stood in the way.
    static std::string Share(int N)
    {
        return "/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2F" + std::to_string(N) +
               "&appkey=" + std::string(Kurzo::Defaults::ShareAppKey) + "&site=&pic=&g_tk=" +
               std::string(Kurzo::Defaults::ShareAntiForgeryValue);
    }
    static std::string New(int N) { return "/new?url=https%3A%2F%2Fexample.com%2Fnew" + std::to_string(N); }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<ShareServer> server_;
    std::thread serving_;
};

} // namespace

TEST_F(RequestGuards, ShareRequestsAreLimitedPerForwardedAddress)
{
    Web::WebOptions options;
    // One request per minute with a burst of one: the first share from an address passes, and the
    // second is refused. Forwarded addresses are read only because trustForwardedFor is set.
    options.guards.shareLinks = {.perMinute = 1, .burst = 1, .maxClients = 100};
    options.trustForwardedFor = true;
    Start(options);
    const std::vector<std::string> client = {"X-Forwarded-For: 203.0.113.5"};
    EXPECT_EQ(Get(Share(1), client).status, 200);
    const auto limited = Get(Share(2), client);
    // The refusal is a 429 with Retry-After set to 60 and the limit's text, and it shows no
    // short-link form, so no link was made.
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.header("Retry-After"), "60");
    EXPECT_NE(limited.body.find("太频繁"), std::string::npos);
    EXPECT_EQ(limited.body.find("name=\"shorturl\""), std::string::npos);
    // Another address has its own bucket.
    EXPECT_EQ(Get(Share(3), {"X-Forwarded-For: 203.0.113.6"}).status, 200);
    // A line the client wrote before the proxy's own does not pick the address.
    EXPECT_EQ(Get(Share(4), {"X-Forwarded-For: 198.51.100.77", "X-Forwarded-For: 10.0.0.1, 203.0.113.5"}).status, 429);
    EXPECT_EQ(Get(New(1), {"X-Forwarded-For: 198.51.100.78", "X-Forwarded-For: 203.0.113.7"}).status, 200);
    EXPECT_EQ(Get(New(2), {"X-Forwarded-For: 198.51.100.79", "X-Forwarded-For: 203.0.113.7"}).status, 200);
    // Loopback itself (the desktop's own service) is not held back.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Get(Share(10 + i)).status, 200) << i;
}

// limitLoopback makes loopback count like any other client. A burst of 2 lets two shares through,
// and the third is refused.
TEST_F(RequestGuards, LoopbackCountsWhenAsked)
{
    Web::WebOptions options;
    options.guards.shareLinks = {.perMinute = 1, .burst = 2, .maxClients = 100};
    options.guards.limitLoopback = true;
    Start(options);
    EXPECT_EQ(Get(Share(1)).status, 200);
    EXPECT_EQ(Get(Share(2)).status, 200);
    EXPECT_EQ(Get(Share(3)).status, 429);
}

TEST_F(RequestGuards, AProxyOnLoopbackIsNotExempt)
{
    // Behind a proxy on this machine that is not trusted, every client is the
    // proxy's address, and the proxy's requests count.
    Web::WebOptions options;
    options.guards.shareLinks = {.perMinute = 1, .burst = 1, .maxClients = 100};
    Start(options);
    // trustForwardedFor is not set, so both X-Forwarded-For and Forwarded are ignored. Each
    // request is therefore from the address the connection comes from, and the second request is
    // limited even though its header names another client.
    EXPECT_EQ(Get(Share(1), {"X-Forwarded-For: 203.0.113.5"}).status, 200);
    EXPECT_EQ(Get(Share(2), {"X-Forwarded-For: 203.0.113.6"}).status, 429);
    EXPECT_EQ(Get(Share(3), {"Forwarded: for=203.0.113.7"}).status, 429);
    EXPECT_EQ(Get(Share(4)).status, 200) << "the desktop's own requests stay exempt";
}

TEST_F(RequestGuards, CrossSiteRequestsMakeNoLinks)
{
    // Share requests and /new alike must be refused when browser headers show another site's page.
    // Sec-Fetch-Site is compared without regard to case, and same-site is refused too. The Origin
    // must equal the served origin for the Host actually sent, so localhost passes only with a
    // matching Host. same-origin overrides Origin null, but not a foreign origin.
    Start();
    struct Case {
        std::vector<std::string> headers;
        long status;
    };
    const std::string port = std::to_string(server_->Port());
    const std::vector<Case> cases = {
        {{}, 200},  // the desktop client, curl
        {{"Sec-Fetch-Site: none"}, 200},
        {{"Sec-Fetch-Site: same-origin"}, 200},
        {{"Sec-Fetch-Site: cross-site"}, 403},
        {{"Sec-Fetch-Site: same-site"}, 403},
        {{"Sec-Fetch-Site: Cross-Site"}, 403},
        {{"Origin: https://evil.example"}, 403},
        {{"Origin: null"}, 403},
        {{"Sec-Fetch-Site: same-origin", "Origin: null"}, 200},
        {{"Sec-Fetch-Site: cross-site", "Origin: null"}, 403},
        {{"Origin: http://127.0.0.1:" + port + ".evil.example"}, 403},
        {{"Origin: http://127.0.0.1:" + port}, 200},
        {{"Origin: http://localhost:" + port, "Host: localhost:" + port}, 200},
        {{"Origin: http://localhost:" + port}, 403},
        {{"Sec-Fetch-Site: same-origin", "Origin: https://evil.example"}, 403},
        {{"Sec-Fetch-Site: cross-site", "Origin: http://127.0.0.1:" + port}, 403},
    };
    // n grows once per case, so each case's share and /new requests use URLs not made before.
    int n = 0;
    for (const Case &c : cases) {
        for (const std::string &target : {Share(++n), New(n)}) {
            const auto reply = Get(target, c.headers);
            EXPECT_EQ(reply.status, c.status) << target << " " << (c.headers.empty() ? "" : c.headers.front());
            if (c.status == 403) {
                EXPECT_NE(reply.body.find("其他网站"), std::string::npos) << target;
                // The site's icon aside, a page with an SVG is one that shows a made link's QR code.
                std::string body = reply.body;
                // Removes each mention of the site's icon ("/favicon.svg" is 12 characters long),
                // so that any ".svg" left would mean a QR code for a link that was made.
                for (auto at = body.find("/favicon.svg"); at != std::string::npos; at = body.find("/favicon.svg"))
                    body.erase(at, 12);
                EXPECT_EQ(body.find(".svg"), std::string::npos) << target << ": no link was made";
            }
        }
    }
}

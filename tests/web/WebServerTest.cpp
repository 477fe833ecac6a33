// The web face through the real service on a loopback port the OS picks,
// with a fresh SQLite file, spoken to over HTTP by libcurl.

#include "LoopbackHttp.h"
#include "service/ShareServer.h"
#include "web/guard/Cors.h"
#include "TempDir.h"
#include "store/LinkStore.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <memory>
#include <thread>

using namespace KurzoShare;
using namespace KurzoTest;
using nlohmann::json;

namespace {

// Runs the whole ShareServer on a loopback port the OS picks, with a SQLite file in a temporary
// directory, and checks the web face from outside over HTTP. Start builds the config, creates the
// server and runs it on its own thread; Stop stops it and joins that thread. Tests stop and start
// again so that counted visits are written before they are read back, either through the API or by
// opening the store directly. Got keeps the status, the body and the raw response head.
struct Got {
    long status = 0;
    std::string body;
    std::string headers;
    // Has is a plain substring test on the raw head, so header names match only in the case the
    // server writes them. Tests append \r\n where the whole value, not just a prefix, must match.
    bool Has(std::string_view Header) const { return headers.find(Header) != std::string::npos; }
};

class WebServer : public ::testing::Test {
protected:
    void Start(Web::WebOptions Options = {})
    {
        ShareConfig config;
        // Port 0 lets the OS choose; base_ is built from the port the server reports after it is
        // created.
        config.listen = {"127.0.0.1", 0};
        config.appKeys = {std::string(Kurzo::Defaults::ShareAppKey)};
        config.antiForgery = std::string(Kurzo::Defaults::ShareAntiForgeryValue);
        config.db = (dir_.path() / "links.sqlite3").string();
        config.threads = 2;
        config.log = nullptr;
        config.web = std::move(Options);
        auto created = ShareServer::Create(std::move(config));
        // Create returns either the server or an error text, which the assertion prints.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShareServer>>(created)) << std::get<std::string>(created);
        server_ = std::move(std::get<0>(created));
        // Run blocks until Stop is called, so it gets its own thread, which Stop joins.
        serving_ = std::thread([this] { server_->Run(); });
        base_ = "http://127.0.0.1:" + std::to_string(server_->Port());
    }
    void Stop()
    {
        // Stop does nothing when no server runs, so TearDown after a test's own Stop is harmless,
        // and Start may follow Stop.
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
        // A body is sent only for POST or when one is given, so a plain GET carries none.
        if (Method == "POST" || !Body.empty())
            call.body = Body;
        // A transport failure is reported by the EXPECT below, and the status it returns is still
        // handed to the caller to compare.
        const KurzoTest::HttpReply reply = KurzoTest::HttpExchange(server_->Port(), Path, call);
        EXPECT_EQ(reply.failure, "") << Method << " " << Path;
        return Got{reply.status, reply.body, reply.head};
    }

    std::filesystem::path TokenFile(const std::string &Token)
    {
        const auto file = dir_.path() / "token";
        std::ofstream(file) << Token << "\n";
        // The file is left readable and writable by its owner alone, and each call overwrites the
        // same file in the test directory.
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return file;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<ShareServer> server_;
    std::thread serving_;
    std::string base_;
};

// This token is accepted by Create; ABadTokenFileStopsTheStart shows the one it refuses.
constexpr const char *Token = "web-server-test-token-0123456789";

} // namespace

TEST_F(WebServer, ApiBodiesAreReadWithinTheirBound)
{
    Web::WebOptions options;
    options.apiTokenFile = TokenFile(Token);
    Start(options);
    const std::vector<std::string> auth = {std::string("Authorization: Bearer ") + Token,
                                           "Content-Type: application/json"};

    // A bearer token and a JSON body create a link under its alias, and shortUrl is built from the
    // server's own address.
    const Got made = Ask("POST", "/api/v1/links", R"({"url":"https://example.com/api","alias":"api-made"})", auth);
    ASSERT_EQ(made.status, 201) << made.body;
    const json link = json::parse(made.body);
    EXPECT_EQ(link["shortUrl"], base_ + "/api-made");
    EXPECT_EQ(link["created"], true);
    EXPECT_TRUE(made.Has("application/json"));

    // A chunked body is read too, within the same bound.
    const Got chunked = Ask("POST", "/api/v1/links", R"({"url":"https://example.com/chunked"})", auth, true);
    EXPECT_EQ(chunked.status, 201) << chunked.body;
    // 17 KiB of spaces is refused with 413 whether it is sent at once or chunked, so the bound
    // holds for both framings.
    EXPECT_EQ(Ask("POST", "/api/v1/links", std::string(17 * 1024, ' '), auth).status, 413);
    EXPECT_EQ(Ask("POST", "/api/v1/links", std::string(17 * 1024, ' '), auth, true).status, 413);

    // Every other route but the page's form still takes no body.
    EXPECT_EQ(Ask("POST", "/copy.js", "url=https://example.com/").status, 405);
    // A single link's API path refuses POST with 405 instead of reading the body.
    EXPECT_EQ(Ask("POST", "/api/v1/links/api-made", "{}", auth).status, 405);

    // The link redirects, and read back through the API.
    const Got redirect = Ask("GET", "/api-made");
    EXPECT_EQ(redirect.status, 302);
    EXPECT_TRUE(redirect.Has("Location: https://example.com/api")) << redirect.headers;
    // The one redirect above shows as one visit when the link is read through the API.
    EXPECT_EQ(json::parse(Ask("GET", "/api/v1/links/api-made", {}, auth).body)["visits"], 1);

    EXPECT_EQ(Ask("DELETE", "/api/v1/links/api-made", {}, auth).status, 200);
    // After DELETE, both the code and its .svg picture answer 404.
    EXPECT_EQ(Ask("GET", "/api-made").status, 404);
    EXPECT_EQ(Ask("GET", "/api-made.svg").status, 404);
}

TEST_F(WebServer, VisitsOutliveTheService)
{
    Start();
    // The GET form of /new answers with a page that contains an SVG picture.
    const Got made = Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2Fcounted&alias=counted");
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_NE(made.body.find("<svg"), std::string::npos);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Ask("GET", "/counted").status, 302);
    // HEAD still redirects, but the count below shows it was not counted.
    EXPECT_EQ(Ask("HEAD", "/counted").status, 302);
    Stop();

    // A clean stop writes what was counted.
    StoreOptions options;
    // The server is stopped by now, so the same SQLite file is opened directly to read what was
    // written.
    options.location = (dir_.path() / "links.sqlite3").string();
    auto opened = LinkStore::Open(std::move(options));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened));
    auto info = InfoNow(*std::get<std::unique_ptr<LinkStore>>(opened), "counted");
    ASSERT_TRUE(std::holds_alternative<std::optional<LinkInfo>>(info));
    ASSERT_TRUE(std::get<std::optional<LinkInfo>>(info).has_value());
    EXPECT_EQ(std::get<std::optional<LinkInfo>>(info)->visits, 5) << "HEAD is no visit";
}

TEST_F(WebServer, VisitStatisticsLeaveOutCrawlersAndKeepNoAddress)
{
    Web::WebOptions options;
    options.geoipFile = KURZO_TEST_MMDB;
    options.trustForwardedFor = true;
    options.apiTokenFile = TokenFile(Token);
    Start(options);
    // Made public, its statistics are everyone's: the preview and the visits API below ask without a key.
    ASSERT_EQ(Ask("POST", "/api/v1/links", R"({"url":"https://example.com/stats","alias":"stats","publicStats":true})",
                  {std::string("Authorization: Bearer ") + Token})
                  .status,
              201);
    const std::string chrome = "User-Agent: Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 "
                               "(KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36";
    // Three Chrome visits from one referrer and one address are counted. Googlebot, Slackbot and
    // HEAD afterwards add nothing, so every figure below is 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Ask("GET", "/stats", {}, {chrome, "Referer: https://news.example/item?id=7",
                                            "X-Forwarded-For: 8.8.8.8"}).status, 302);
    EXPECT_EQ(Ask("GET", "/stats", {}, {"User-Agent: Mozilla/5.0 (compatible; Googlebot/2.1; "
                                        "+http://www.google.com/bot.html)"}).status, 302);
    EXPECT_EQ(Ask("GET", "/stats", {}, {"User-Agent: Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)"})
                  .status, 302);
    EXPECT_EQ(Ask("HEAD", "/stats", {}, {chrome}).status, 302);
    // Stopping and starting again writes the counted visits before the statistics are read.
    Stop();
    Start(options);

    const Got got = Ask("GET", "/api/v1/links/stats/visits");
    ASSERT_EQ(got.status, 200) << got.body;
    const json stats = json::parse(got.body);
    EXPECT_EQ(stats["total"], 3) << got.body;
    // With no range asked, the default 30 days are listed with today last, and today holds all
    // three visits.
    EXPECT_EQ(stats["days"].size(), 30u);
    EXPECT_EQ(stats["days"].back()["visits"], 3);
    EXPECT_EQ(stats["referrers"], json::parse(R"([{"value":"news.example","visits":3}])"));
    EXPECT_EQ(stats["countries"], json::parse(R"([{"value":"US","visits":3}])"));
    EXPECT_EQ(stats["browsers"], json::parse(R"([{"value":"Chrome","visits":3}])"));
    EXPECT_EQ(stats["systems"], json::parse(R"([{"value":"Android","visits":3}])"));
    // The link's own visit count agrees with the statistics' total.
    EXPECT_EQ(json::parse(Ask("GET", "/api/v1/links/stats").body)["visits"], 3);
    // Month 13 is no date, so the range is refused with 400.
    EXPECT_EQ(Ask("GET", "/api/v1/links/stats/visits?from=2026-13-01").status, 400);
    EXPECT_EQ(Ask("GET", "/api/v1/links/nothere/visits").status, 404);

    // The preview draws the same.
    const Got preview = Ask("GET", "/stats+");
    // The preview page inlines an SVG chart, lists the referrer with its count, and may not be
    // framed.
    EXPECT_NE(preview.body.find("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"visit-chart\""), std::string::npos);
    EXPECT_NE(preview.body.find("<td>news.example</td><td>3</td>"), std::string::npos);
    EXPECT_TRUE(preview.Has("frame-ancestors 'none'")) << preview.headers;
    Stop();

    // Neither the address nor the user-agent went into the store.
    std::ifstream file(dir_.path() / "links.sqlite3", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::ifstream wal(dir_.path() / "links.sqlite3-wal", std::ios::binary);
    const std::string walBytes((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
    // Neither the raw database nor the WAL may contain the address, any part of either agent, or
    // the referrer's path and query. A missing WAL reads as empty and passes.
    for (const char *secret : {"8.8.8.8", "Pixel 8", "Googlebot", "item?id=7"}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        EXPECT_EQ(walBytes.find(secret), std::string::npos) << secret;
    }
}

// Made-up referrers past the top are one "(other)" entry of the visits API,
// named so on the preview, and the numbers still add up.
TEST_F(WebServer, MadeUpReferrersShowAsOther)
{
    Web::WebOptions options;
    options.apiTokenFile = TokenFile(Token);
    Start(options);
    // Made public, so that the visits API and the preview below answer without a key.
    ASSERT_EQ(Ask("POST", "/api/v1/links", R"({"url":"https://example.com/flood","alias":"flood","publicStats":true})",
                  {std::string("Authorization: Bearer ") + Token})
                  .status,
              201);
    const std::string agent = "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
    // Five visits come from news.example and one from each of 40 other hosts, 45 in all.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Ask("GET", "/flood", {}, {agent, "Referer: https://news.example/"}).status, 302);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(Ask("GET", "/flood", {}, {agent, "Referer: https://made-up-" + std::to_string(i) + ".example/"}).status,
                  302);
    Stop();
    Start(options);
    const Got got = Ask("GET", "/api/v1/links/flood/visits");
    ASSERT_EQ(got.status, 200) << got.body;
    const json stats = json::parse(got.body);
    EXPECT_EQ(stats["total"], 45);
    const json &referrers = stats["referrers"];
    // The list holds VisitTopSize hosts plus one entry for all the rest.
    ASSERT_EQ(referrers.size(), VisitTopSize + 1) << got.body;
    EXPECT_EQ(referrers.front(), json::parse(R"({"value":"news.example","visits":5})"));
    // The ten listed are news.example with 5 and nine made-up hosts with 1 each, so the rest is 45
    // − 14 = 31.
    EXPECT_EQ(referrers.back(), json::parse(R"j({"value":"(other)","visits":31})j")) << "45, less the ten listed";
    const Got preview = Ask("GET", "/flood+");
    // The preview shows the rest in a row of class other under its own label, never the API's
    // literal (other).
    EXPECT_NE(preview.body.find("<td class=\"other\">其他</td><td>31</td>"), std::string::npos) << preview.body;
    EXPECT_EQ(preview.body.find("(other)"), std::string::npos);
}

TEST_F(WebServer, OldCodesOfTheWholeAlphabetKeepResolving)
{
    {
        StoreOptions options;
        options.location = (dir_.path() / "links.sqlite3").string();
        // The generator always returns this one code, so the link is made under a code that mixes
        // 0, O, o, 1, l and I.
        options.codes = [] { return std::optional<std::string>("0Oo1lIx"); };
        auto opened = LinkStore::Open(std::move(options));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened));
        const auto made = ShortenNow(*std::get<std::unique_ptr<LinkStore>>(opened), "https://example.com/old");
        ASSERT_TRUE(std::holds_alternative<Shortened>(made));
        ASSERT_EQ(std::get<Shortened>(made).code, "0Oo1lIx");
    }
    // The block above has closed its store before the server opens the same file.
    Start();
    const Got old = Ask("GET", "/0Oo1lIx");
    EXPECT_EQ(old.status, 302);
    EXPECT_TRUE(old.Has("Location: https://example.com/old"));
    // The + preview page and the .png picture both resolve the same code.
    EXPECT_EQ(Ask("GET", "/0Oo1lIx+").status, 200);
    EXPECT_EQ(Ask("GET", "/0Oo1lIx.png").status, 200);
}

TEST_F(WebServer, NewLinksPerAddressAnd429Pages)
{
    Web::WebOptions options;
    // One link a minute with a burst of one: the first link is made, and the second from the same
    // address is refused.
    options.newLinks = {.perMinute = 1, .burst = 1, .maxClients = 100};
    options.trustForwardedFor = true;
    Start(options);
    const std::vector<std::string> first = {"X-Forwarded-For: 203.0.113.5"};
    EXPECT_EQ(Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2F1", {}, first).status, 200);
    const Got limited = Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2F2", {}, first);
    EXPECT_EQ(limited.status, 429);
    // Retry-After of 60 seconds matches one new link per minute.
    EXPECT_TRUE(limited.Has("Retry-After: 60"));
    // The refusal is a full page marked lang zh-CN, not a bare status.
    EXPECT_NE(limited.body.find("太频繁"), std::string::npos);
    EXPECT_NE(limited.body.find("lang=\"zh-CN\""), std::string::npos);
    // Behind the proxy, another client's address has its own bucket.
    EXPECT_EQ(Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2F3", {}, {"X-Forwarded-For: 203.0.113.6"}).status, 200);
    // The share request of the desktop client is not held back.
    const std::string share = "/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2F4&appkey=" +
                              std::string(Kurzo::Defaults::ShareAppKey) + "&site=&pic=&g_tk=" +
                              std::string(Kurzo::Defaults::ShareAntiForgeryValue);
    // This comes from the same address that was just limited, yet it is answered with a shorturl
    // field and a QR picture.
    const Got shared = Ask("GET", share, {}, first);
    EXPECT_EQ(shared.status, 200);
    EXPECT_NE(shared.body.find("name=\"shorturl\""), std::string::npos);
    EXPECT_NE(shared.body.find(".svg\" width=\"192\""), std::string::npos) << "the share page shows the QR code";
    // The share page loads images only from its own site and forbids type sniffing.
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
    // The same root path with a qq query answers the update page instead of the home page.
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
    // The token file holds just the word short, which Create refuses. The config is built by hand
    // because Start asserts that creation succeeds.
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
    // The second check looks for the file's content in the error text.
    EXPECT_EQ(std::get<std::string>(created).find("short"), std::string::npos) << "the token is never told";
}

namespace {

// Returns Part concatenated Times times, and an empty string for zero.
std::string Repeated(std::string_view Part, std::size_t Times)
{
    std::string out;
    for (std::size_t i = 0; i < Times; ++i)
        out += Part;
    return out;
}

} // namespace

TEST_F(WebServer, TheFormPostsLinksOfAnyScriptAndLength)
{
    Start();
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    // 2,000 Chinese characters: 6,000 bytes, 18,000 once encoded, far past the request line's bound.
    const std::string chinese = "https://example.com/" + Repeated("中", 2000);
    // The URL travels in the POST body, so only the form's own bound applies to it.
    const Got made = Ask("POST", "/new", "url=" + KurzoTest::FormEncoded(chinese), form);
    ASSERT_EQ(made.status, 200) << made.body.substr(0, 300);
    EXPECT_NE(made.body.find("role=\"status\""), std::string::npos);

    // Past the store's limit: refused with the limit named, and what was typed is still in the field.
    const std::string tooLong = "https://example.com/" + Repeated("a", 9000);
    const Got refused = Ask("POST", "/new", "url=" + KurzoTest::FormEncoded(tooLong), form);
    // A URL of more than 9,000 characters gets 414, and the page echoes it unchanged as the
    // field's value.
    EXPECT_EQ(refused.status, 414);
    EXPECT_NE(refused.body.find("value=\"" + tooLong + "\""), std::string::npos) << "nothing typed is lost";

    // No scheme: https is assumed, and the result says what was made.
    const Got bare = Ask("POST", "/new", "url=www.example.com%2Fbare&alias=bare-one", form);
    ASSERT_EQ(bare.status, 200) << bare.body.substr(0, 300);
    // The answer names the URL with https put in front.
    EXPECT_NE(bare.body.find("https://www.example.com/bare"), std::string::npos);
    const Got redirect = Ask("GET", "/bare-one");
    EXPECT_TRUE(redirect.Has("Location: https://www.example.com/bare")) << redirect.headers;

    // The old GET form still works; other methods are told what the page takes.
    EXPECT_EQ(Ask("GET", "/new?url=https%3A%2F%2Fexample.com%2Fget").status, 200);
    const Got put = Ask("PUT", "/new", {}, {});
    // PUT on /new gets 405.
    EXPECT_EQ(put.status, 405);
    // 65 KiB of form body is refused with 413, while the roughly 18,000-byte form above fitted, so
    // the form's bound lies between the two.
    EXPECT_EQ(Ask("POST", "/new", std::string(65 * 1024, 'a'), form).status, 413);
}

TEST_F(WebServer, SiteFilesAndErrorPagesInTheSitesLook)
{
    Start();
    const Got icon = Ask("GET", "/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_TRUE(icon.Has("Content-Type: image/svg+xml")) << icon.headers;
    EXPECT_NE(icon.body.find("<svg"), std::string::npos);
    // /favicon.ico is served as SVG, with the same body as /favicon.svg.
    EXPECT_EQ(Ask("GET", "/favicon.svg").body, icon.body);
    const Got robots = Ask("GET", "/robots.txt");
    EXPECT_EQ(robots.status, 200);
    EXPECT_NE(robots.body.find("Disallow: /api/"), std::string::npos);

    struct Case {
        const char *method;
        std::string path;
        long status;
    };
    // Each error status is a full page of the site, with a link home, the icon and a ban on
    // framing. The 20 KiB path is past the request line's bound, hence 414.
    for (const Case &c : std::vector<Case>{{"GET", "/NoSuchCode1", 404},
                                           {"GET", "/NoSuchCode1+", 404},
                                           {"POST", "/copy.js", 405},
                                           {"GET", "/" + std::string(20 * 1024, 'a'), 414}}) {
        const Got page = Ask(c.method, c.path);
        EXPECT_EQ(page.status, c.status) << c.path.substr(0, 40);
        EXPECT_NE(page.body.find("href=\"/\">返回首页</a>"), std::string::npos) << c.path.substr(0, 40) << page.body;
        EXPECT_NE(page.body.find("rel=\"icon\""), std::string::npos) << c.path.substr(0, 40);
        EXPECT_TRUE(page.Has("frame-ancestors 'none'")) << c.path.substr(0, 40) << page.headers;
    }
}

TEST_F(WebServer, EveryApiAnswerIsJsonEvenTheServersOwnRefusals)
{
    Web::WebOptions options;
    options.apiTokenFile = TokenFile(Token);
    Start(options);
    const std::string auth = std::string("Authorization: Bearer ") + Token;
    struct Case {
        std::string method, path, body;
        std::vector<std::string> headers;
        long status;
        std::string code;
    };
    // Each refusal carries a JSON body whose code names it and whose status repeats the HTTP
    // status. This holds whether the refusal comes from routing, the body bound, the head bound or
    // an unknown link. A DELETE with a body still gets link_not_found, and POST to an unknown
    // /api/v2 path gets method_not_allowed.
    for (const Case &c : std::vector<Case>{
             {"POST", "/api/v1/links", std::string(17 * 1024, ' '), {auth}, 413, "body_too_large"},
             {"POST", "/api/v2/nothing", "{}", {auth}, 405, "method_not_allowed"},
             {"PUT", "/api/v1/links", "{}", {auth}, 405, "method_not_allowed"},
             {"DELETE", "/api/v1/links/abc", "{}", {auth}, 404, "link_not_found"},
             {"GET", "/api/v1/links/abc", "", {"X-Big: " + std::string(17 * 1024, 'x')}, 431, "head_too_large"},
             // A request line past the bound: its path read from the raw head, before the parser takes it.
             {"GET", "/api/v1/links/" + std::string(20 * 1024, 'a'), "", {}, 414, "uri_too_long"},
             {"GET", "/api/v1/nothing", "", {}, 404, "no_such_api"},
         }) {
        const Got got = Ask(c.method, c.path, c.body, c.headers);
        EXPECT_EQ(got.status, c.status) << c.method << " " << c.path;
        EXPECT_TRUE(got.Has("Content-Type: application/json")) << c.method << " " << c.path << "\n" << got.headers;
        // The body is parsed without exceptions, so a body that is not JSON fails the assertion
        // below instead of throwing.
        const json body = json::parse(got.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << got.body;
        EXPECT_EQ(body["code"], c.code) << c.method << " " << c.path;
        EXPECT_EQ(body["status"], c.status);
    }
    // Outside the API the same refusals stay pages.
    const Got page = Ask("POST", "/fun", "x");
    EXPECT_EQ(page.status, 405);
    EXPECT_TRUE(page.Has("text/html")) << page.headers;
}

TEST_F(WebServer, CorsOnlyForTheNamedOrigins)
{
    Web::WebOptions options;
    options.apiTokenFile = TokenFile(Token);
    // Origins are compared whole: app.example.evil begins with app.example and is still refused.
    options.corsOrigins = {"https://app.example", "http://localhost:3000"};
    Start(options);
    struct Case {
        std::string origin;
        bool allowed;
    };
    for (const Case &c : std::vector<Case>{{"https://app.example", true},
                                           {"http://localhost:3000", true},
                                           {"https://evil.example", false},
                                           {"https://app.example.evil", false}}) {
        // A preflight from a named origin gets 200 with the allowed methods and headers; any other
        // origin gets 403 and none of them.
        const Got preflight = Ask("OPTIONS", "/api/v1/links", {},
                                  {"Origin: " + c.origin, "Access-Control-Request-Method: POST",
                                   "Access-Control-Request-Headers: authorization, content-type"});
        EXPECT_EQ(preflight.status, c.allowed ? 200 : 403) << c.origin;
        EXPECT_EQ(preflight.Has("Access-Control-Allow-Origin: " + c.origin + "\r\n"), c.allowed) << preflight.headers;
        EXPECT_EQ(preflight.Has("Access-Control-Allow-Methods: GET, HEAD, POST, PATCH, DELETE"), c.allowed);
        EXPECT_EQ(preflight.Has("Access-Control-Allow-Headers: Authorization, Content-Type"), c.allowed);

        const Got read = Ask("GET", "/api/v1/nothing", {}, {"Origin: " + c.origin});
        EXPECT_EQ(read.status, 404);
        EXPECT_EQ(read.Has("Access-Control-Allow-Origin: " + c.origin + "\r\n"), c.allowed) << read.headers;
        // Vary: Origin is sent for allowed and refused origins alike.
        EXPECT_TRUE(read.Has("Vary: Origin"));
    }
    // A later answer (made by the store's writer) carries them too.
    const Got made = Ask("POST", "/api/v1/links", R"({"url":"https://example.com/cors"})",
                         {std::string("Authorization: Bearer ") + Token, "Origin: https://app.example"});
    EXPECT_EQ(made.status, 201) << made.body;
    EXPECT_TRUE(made.Has("Access-Control-Allow-Origin: https://app.example\r\n")) << made.headers;
    // Location is exposed so that a browser script can read the new link's address.
    EXPECT_TRUE(made.Has("Access-Control-Expose-Headers: Location"));
    // Without an Origin nothing changes, and pages never get the headers.
    EXPECT_FALSE(Ask("GET", "/api/v1/nothing").Has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(Ask("GET", "/", {}, {"Origin: https://app.example"}).Has("Access-Control-Allow-Origin"));
}

TEST(CorsOrigins, FlagValues)
{
    struct Case {
        std::string text;
        std::optional<std::string> origin;
    };
    // An origin is a scheme and a host, with an optional port, lowercased. A trailing slash, a
    // path, another scheme, an empty or spaced host, and the wildcard are all refused.
    for (const Case &c : std::vector<Case>{{"https://App.Example", "https://app.example"},
                                           {"http://localhost:3000", "http://localhost:3000"},
                                           {"https://app.example/", std::nullopt},
                                           {"https://app.example/path", std::nullopt},
                                           {"ftp://app.example", std::nullopt},
                                           {"https://", std::nullopt},
                                           {"https://a b", std::nullopt},
                                           {"*", std::nullopt}})
        EXPECT_EQ(Web::CanonicalOrigin(c.text), c.origin) << c.text;
}

TEST_F(WebServer, TheRulesOfAStoredLinkHoldOnItsRedirect)
{
    Web::WebOptions options;
    options.apiTokenFile = TokenFile(Token);
    Start(options);
    const std::vector<std::string> auth = {std::string("Authorization: Bearer ") + Token};
    // maxVisits 1 allows one redirect, forwardQuery appends the visit's query to the stored one
    // with &, and redirectStatus picks 307.
    ASSERT_EQ(Ask("POST", "/api/v1/links",
                  R"({"url":"https://example.com/once?k=1","alias":"once","maxVisits":1,"forwardQuery":true,"redirectStatus":307})",
                  auth)
                  .status,
              201);
    const Got first = Ask("GET", "/once?utm_source=x");
    EXPECT_EQ(first.status, 307);
    EXPECT_TRUE(first.Has("Location: https://example.com/once?k=1&utm_source=x\r\n")) << first.headers;
    // The second visit finds the link used up: it gets 410 as a page with no Location, and the API
    // reports the reason as gone: visitLimit.
    const Got gone = Ask("GET", "/once");
    EXPECT_EQ(gone.status, 410);
    EXPECT_TRUE(gone.Has("text/html"));
    EXPECT_FALSE(gone.Has("Location:"));
    EXPECT_EQ(json::parse(Ask("GET", "/api/v1/links/once", {}, auth).body)["gone"], "visitLimit");

    ASSERT_EQ(Ask("POST", "/api/v1/links", R"({"url":"https://example.com/locked","alias":"locked","password":"let me in"})",
                  auth)
                  .status,
              201);
    // A password link first answers with a form that posts to /unlock/<code>, and that page does
    // not reveal the target.
    const Got form = Ask("GET", "/locked");
    EXPECT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("action=\"/unlock/locked\""), std::string::npos);
    EXPECT_EQ(form.body.find("example.com/locked"), std::string::npos);
    // In the form body + stands for a space, so this is the wrong password and gets 403; the right
    // one redirects.
    EXPECT_EQ(Ask("POST", "/unlock/locked", "password=let+me+out").status, 403);
    const Got opened = Ask("POST", "/unlock/locked", "password=let+me+in");
    EXPECT_EQ(opened.status, 302);
    EXPECT_TRUE(opened.Has("Location: https://example.com/locked\r\n")) << opened.headers;

    // An edit is seen by the next redirect.
    ASSERT_EQ(Ask("PATCH", "/api/v1/links/locked", R"({"password":null,"url":"https://example.com/open"})", auth).status,
              200);
    // Setting password to null removes it, so the GET now redirects straight to the new URL
    // instead of showing the form.
    EXPECT_TRUE(Ask("GET", "/locked").Has("Location: https://example.com/open\r\n"));
}

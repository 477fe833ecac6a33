// The service on a loopback port the OS picks, with a fresh database per
// test, driven through the client's own request building and cutting.

#include "GetLinks.h"
#include "LocaleText.h"
#include "LoopbackHttp.h"
#include "ServiceSettings.h"
#include "service/ShareServer.h"
#include "ShortLinkCommand.h"
#include "RawClient.h"
#include "TempDir.h"
#include "StoreWaits.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <idn2.h>

#include <set>
#include <strings.h>
#include <thread>

using namespace KurzoShare;
using namespace KurzoTest;
using KurzoTest::HttpGet;
using KurzoTest::HttpHead;
using KurzoTest::HttpReply;
using namespace std::chrono_literals;

namespace {

// The attribute that marks the short-link field on the share page. Tests count how often it
// occurs: exactly once on a page that made a link, never on a refusal.
constexpr const char *Marker = "name=\"shorturl\"";

// Each test gets its own temporary directory, and so its own SQLite file. It also gets a server
// started in SetUp on a port the OS picks. Every helper below addresses that port, so the helpers
// work only between Start and Stop.
class ShareService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops SetUp before Start if the directory was not made, since the database path is built
        // from it.
        ASSERT_FALSE(dir_.path().empty());
        Start();
    }
    // Runs even when a test has already called Stop itself. Stop's null check makes the second
    // call do nothing.
    void TearDown() override { Stop(); }

    void Start()
    {
        // The app key and anti-forgery value come from the client's built-in settings. Requests
        // the client builds therefore pass the server's checks, and no test has to hold those
        // values itself.
        const auto builtIn = GetLinks::ServiceSettings::BuiltIn();
        ShareConfig config;
        // Port 0 lets the OS choose a free port. Port() then reports the one actually bound, which
        // Host and every HTTP helper read.
        config.listen = {"127.0.0.1", 0};
        config.appKeys = {builtIn.ShareAppKey};
        config.antiForgery = builtIn.ShareAntiForgeryValue;
        config.db = (dir_.path() / "links.sqlite3").string();
        config.threads = 2;
        config.log = nullptr;
        // Create yields either the server or an error string. The assertion prints that string
        // when creation fails.
        auto created = ShareServer::Create(config);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShareServer>>(created))
            << std::get<std::string>(created);
        // Alternative 0 is the unique_ptr whose presence was just asserted.
        server_ = std::move(std::get<0>(created));
        // Run blocks, so it gets its own thread. The lambda holds a raw pointer, which stays valid
        // because Stop joins this thread before it resets server_.
        serving_ = std::thread([server = server_.get()] { server->Run(); });
    }

    void Stop()
    {
        // Null after an earlier Stop, so TearDown following a test's own Stop, or a failed Start,
        // returns here.
        if (!server_)
            return;
        // Order matters: Stop makes Run return, join waits for the thread, and only then does
        // reset destroy the server. Resetting first would leave the thread using a destroyed
        // object.
        server_->Stop();
        serving_.join();
        server_.reset();
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(server_->Port()); }

    GetLinks::ServiceSettings Settings() const
    {
        auto settings = GetLinks::ServiceSettings::BuiltIn();
        settings.ShareServiceHost = Host();
        settings.ShortLinkHost = settings.ShareServiceHost;
        return settings;
    }

    // The short link as the client gets it.
    std::string Shorten(const std::string &LongLink) const
    {
        std::u16string encoded;
        // The long link is made UTF-16 and percent-encoded by the client's own encoder.
        // BuildShareRequestUrl then forms the share request, and ExtractShortUrl fills candidate
        // from it. An empty result is how tests see a refusal.
        GetLinks::UrlEncodeText(GetLinks::FromUtf8(LongLink), encoded);
        std::u16string candidate;
        GetLinks::ExtractShortUrl(GetLinks::FromUtf8(GetLinks::BuildShareRequestUrl(Settings(), encoded)), candidate);
        return GetLinks::ToUtf8(candidate);
    }

    HttpReply Get(const std::string &Target, const std::vector<std::string> &Headers = {}) const
    {
        // Extra header lines default to none; RangeIsIgnored passes one.
        return HttpGet(server_->Port(), Target, Headers);
    }
    HttpReply Head(const std::string &Target) const { return HttpHead(server_->Port(), Target); }

    // The path of a short link of this server, checked for form.
    std::string PathOf(const std::string &ShortLink) const
    {
        const std::string prefix = "http://" + Host() + "/";
        EXPECT_TRUE(ShortLink.starts_with(prefix)) << ShortLink;
        // std::min keeps substr in range when the link is shorter than the prefix. A malformed
        // link then fails the expectations above instead of throwing out_of_range.
        const std::string code = ShortLink.substr(std::min(prefix.size(), ShortLink.size()));
        EXPECT_EQ(code.size(), 7u) << ShortLink;
        EXPECT_EQ(code.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                  std::string::npos);
        return "/" + code;
    }

    // Where a short link's path redirects to, byte for byte; empty when it does not.
    std::string Location(const std::string &Path, bool AsHead = false) const
    {
        const auto answer = AsHead ? HttpHead(server_->Port(), Path) : HttpGet(server_->Port(), Path);
        // Only a 302 yields its Location header. A 404 or refusal gives "", which never equals a
        // long link.
        return answer.status == 302 ? answer.header("Location") : std::string();
    }

    // std::get throws bad_variant_access if CountNow holds anything but a count, which fails the
    // test.
    long long Stored() { return std::get<long long>(CountNow(server_->Store())); }

    // Raw bytes to the service; what it answers before it closes, within the bound.
    std::string Exchange(std::string_view Bytes, std::chrono::seconds Bound = 10s) const
    {
        auto sock = KurzoShareTest::Connect(server_->Port());
        const auto deadline = KurzoShareTest::Clock::now() + Bound;
        // A failed connect or incomplete send gives an empty answer, which every status-line check
        // then rejects. One deadline covers both sending and reading.
        if (!sock || !KurzoShareTest::SendAll(sock.get(), Bytes, deadline))
            return {};
        return KurzoShareTest::ReadAll(sock.get(), deadline, 64 << 20);
    }

    // Declared first, so destroyed last: the directory holding the database outlives server_.
    // serving_ must already be joined by Stop, because a joinable std::thread terminates the
    // program when destroyed.
    KurzoShareTest::TempDir dir_;
    std::unique_ptr<ShareServer> server_;
    std::thread serving_;
};

TEST_F(ShareService, ShortLinkRedirectsToTheLongLink)
{
    // Holds a query with %20 and the characters ~*'(), all of which must come back byte for byte.
    const std::string longLink = "https://example.com/path/to?a=1&b=two%20words&c=~*'()";
    const std::string shortLink = Shorten(longLink);
    const std::string path = PathOf(shortLink);
    EXPECT_EQ(Location(path), longLink);

    // HEAD gets the same 302 and Location as GET, but no body.
    EXPECT_EQ(Location(path, true), longLink);
    auto head = Head(path);
    EXPECT_EQ(head.status, 302);
    EXPECT_TRUE(head.body.empty());
}

TEST_F(ShareService, SameLinkTwiceGivesTheSameShortLink)
{
    const std::string first = Shorten("https://example.com/same");
    // Shortening the same link again returns the stored code, so three calls leave only two rows.
    EXPECT_EQ(Shorten("https://example.com/same"), first);
    const std::string other = Shorten("https://example.com/other");
    EXPECT_NE(other, first);
    EXPECT_FALSE(other.empty());
    EXPECT_EQ(Stored(), 2);
}

// Percent groups decoded and a punycode host shown in Unicode, as a
// browser's address bar shows a link: equal forms mean the same place.
std::string AsBrowserShows(const std::string &Link)
{
    int length = 0;
    // With no handle, curl_easy_unescape decodes every percent group. It reports the decoded
    // length, so the std::string takes that many bytes rather than stopping at a NUL.
    char *raw = curl_easy_unescape(nullptr, Link.data(), static_cast<int>(Link.size()), &length);
    std::string text(raw, static_cast<std::size_t>(length));
    curl_free(raw);
    const std::size_t from = text.find("//") + 2;
    const std::size_t to = text.find_first_of(":/?#", from);
    const std::string host = text.substr(from, to - from);
    char *shown = nullptr;
    // A punycode host becomes Unicode. If conversion fails, the host is left as it stands, so both
    // sides of a comparison are treated alike.
    if (idn2_to_unicode_8z8z(host.c_str(), &shown, 0) == IDN2_OK) {
        text.replace(from, host.size(), shown);
        idn2_free(shown);
    }
    return text;
}

TEST_F(ShareService, LocationIsAnAsciiUriOfTheStoredLink)
{
    const std::vector<std::string> links = {
        "https://例子.测试/中文路径/文件.html?词=你好，世界&表情=\xF0\x9F\x98\x80#第二节",
        "https://example.com/%E4%B8%AD%E6%96%87/中文?q=%E4%BD%A0好",
        "https://مثال.إختبار/مسار?سؤال=جواب#قسم",
        "https://example.com/عربي/%D8%B9?x=1",
        "https://bücher.example/café/naïve?señor=año#über",
        "https://example.com/caf%C3%A9/café?q=%20é",
    };
    for (const auto &link : links) {
        const std::string location = Location(PathOf(Shorten(link)));
        ASSERT_FALSE(location.empty()) << link;
        // Every Location byte must lie between 0x21 and 0x7E: no raw UTF-8, no space, no control
        // byte.
        for (const char c : location)
            ASSERT_TRUE(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F) << location;
        // Both sides are brought to display form, so percent-encoding and punycode differences
        // don't count. A changed character still does.
        EXPECT_EQ(AsBrowserShows(location), AsBrowserShows(link)) << location;
        // Percent groups that were there stay exactly as they were.
        if (link.find("%E4%B8%AD") != std::string::npos) {
            // The existing uppercase groups are neither decoded nor rewritten.
            EXPECT_NE(location.find("/%E4%B8%AD%E6%96%87/"), std::string::npos) << location;
        }
    }
    // The first link's Unicode host must reach Location as punycode, with "xn--" right after "//".
    EXPECT_NE(Location(PathOf(Shorten(links[0]))).find("//xn--"), std::string::npos);
}

TEST_F(ShareService, LinkWithSpacesRedirectsWithPercent20)
{
    // The client sends each space as "+"; the redirect carries what a browser would send.
    const std::string shortLink = Shorten("https://example.com/a b?x=1 2");
    ASSERT_FALSE(shortLink.empty());
    EXPECT_EQ(Location(PathOf(shortLink)), "https://example.com/a%20b?x=1%202");
    // The pre-encoded form maps to the same stored link, which is why Stored stays at 1.
    EXPECT_EQ(Shorten("https://example.com/a%20b?x=1%202"), shortLink);
    EXPECT_EQ(Stored(), 1);
}

TEST_F(ShareService, BackslashInQueryOrFragmentIsKeptAndSentEncoded)
{
    // Past the first "?" or "#" a backslash moves neither host nor path: the link is
    // taken, and its redirect carries it as %5C, which every parser reads alike.
    struct Case {
        std::string link, location;
    };
    const std::vector<Case> cases{
        {"https://example.com/path?q=a\\b\\c#x\\y\\z", "https://example.com/path?q=a%5Cb%5Cc#x%5Cy%5Cz"},
        {"https://example.com?\\@evil.example/", "https://example.com?%5C@evil.example/"},
        {"https://example.com/#\\", "https://example.com/#%5C"},
        {"https://例子.测试/p?q=\\中", "https://xn--fsqu00a.xn--0zwm56d/p?q=%5C%E4%B8%AD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        const std::string shortLink = Shorten(c.link);
        // An empty short link means the service refused the link. The message says so, and the
        // loop stops at that case.
        ASSERT_FALSE(shortLink.empty()) << "refused";
        EXPECT_EQ(Location(PathOf(shortLink)), c.location);
    }
    // Before the query a browser reads it as "/": still refused, nothing stored.
    for (const std::string link : {"https://example.com/a\\b?q=1", "https://evil.example\\@example.com/"})
        EXPECT_EQ(Shorten(link), "") << link;
    // Only the four accepted links are stored; the two refused ones add no rows.
    EXPECT_EQ(Stored(), static_cast<long long>(cases.size()));
}

TEST_F(ShareService, HeadOfARouteThatMakesLinksStoresNothing)
{
    const auto builtIn = GetLinks::ServiceSettings::BuiltIn();
    struct Case {
        std::string target, allow;
    };
    const std::vector<Case> cases{
        {"/new?url=https%3A%2F%2Fexample.com%2Fhead-new", "GET, POST"},
        {"/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2Fhead-share&appkey=" +
             builtIn.ShareAppKey + "&site=&pic=&g_tk=" +
             builtIn.ShareAntiForgeryValue,
         "GET"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const HttpReply head = Head(c.target);
        // The Allow header lists what each route takes: "/new" takes GET and POST, the share page
        // GET only.
        EXPECT_EQ(head.status, 405);
        EXPECT_EQ(head.header("Allow"), c.allow);
        // Checked after each HEAD, so SCOPED_TRACE names the route that stored.
        EXPECT_EQ(Stored(), 0) << "a HEAD stored a link";
    }
    // The same requests as GET do make them.
    for (const Case &c : cases)
        EXPECT_EQ(Get(c.target).status, 200) << c.target;
    // Two GETs with two different long links give two rows.
    EXPECT_EQ(Stored(), 2);
}

TEST_F(ShareService, PageShowsBothLinksEscaped)
{
    const std::string longLink = "https://example.com/?q=\"><script>alert(1)</script>";
    // The url value is longLink percent-encoded by hand. The key and anti-forgery value are the
    // built-in ones the server was started with.
    auto page = Get(
        "/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2F%3Fq%3D%22%3E%3Cscript%3Ealert"
        "%281%29%3C%2Fscript%3E&appkey=" + Settings().ShareAppKey +
        "&site=&pic=&g_tk=" + Settings().ShareAntiForgeryValue);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    // A raw <script> never appears, while its escaped form does, so the long link was HTML-escaped
    // in the page.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_NE(page.body.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
    // find equals rfind when the marker occurs at most once. Zero occurrences would leave
    // candidate empty and fail the Location check below, so together they demand exactly one.
    EXPECT_EQ(page.body.find(Marker), page.body.rfind(Marker));
    std::u16string candidate;
    // CutShortUrl reads the short link out of a page already fetched, the same way the client
    // does.
    GetLinks::CutShortUrl(GetLinks::FromUtf8(page.body), candidate);
    EXPECT_EQ(Location(PathOf(GetLinks::ToUtf8(candidate))), longLink);
}

TEST_F(ShareService, LinksSurviveARestart)
{
    const std::string longLink = "https://example.com/kept";
    const std::string code = PathOf(Shorten(longLink));
    // Start reuses dir_, and with it the same database file.
    Stop();
    Start();
    // The new server has another port, but the same file and so the same code.
    EXPECT_EQ(Location(code), longLink);
    // Shortening again finds the old row rather than making a new code.
    EXPECT_EQ(PathOf(Shorten(longLink)), code);
    EXPECT_EQ(Stored(), 1);
}

TEST_F(ShareService, ManyConcurrentShorteningsAllSucceedAndResolve)
{
    constexpr int Threads = 8;
    constexpr int PerThread = 25;
    std::vector<std::vector<std::string>> got(Threads);
    std::vector<std::string> shared(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        // Threads capture by reference, but each writes only got[t] and shared[t]. Both vectors
        // are sized before any thread starts, so they never reallocate and need no lock.
        workers.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
                got[t].push_back(Shorten("https://example.com/load/" + std::to_string(t) + "/" + std::to_string(i)));
            // All eight threads end by shortening one shared link. The test requires a single code
            // and a single row for it.
            shared[t] = Shorten("https://example.com/everyone");
        });
    }
    for (auto &worker : workers)
        worker.join();

    std::set<std::string> distinct;
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(shared[t], shared[0]);
        for (int i = 0; i < PerThread; ++i) {
            ASSERT_FALSE(got[t][i].empty()) << t << "/" << i;
            distinct.insert(got[t][i]);
            EXPECT_EQ(Location(PathOf(got[t][i])),
                      "https://example.com/load/" + std::to_string(t) + "/" + std::to_string(i));
        }
    }
    // 8 × 25 = 200 links, each with its own code.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(Threads * PerThread));
    EXPECT_EQ(Location(PathOf(shared[0])), "https://example.com/everyone");
    // 200 per-thread rows plus the one shared row makes 201.
    EXPECT_EQ(Stored(), Threads * PerThread + 1);
}

TEST_F(ShareService, UnknownCodeAndPathAre404Pages)
{
    // "/ZZZZZZZ" has a code's length and letters but is not stored, "/abc" is too short, and
    // "/nothing/here" has two segments. All three must give the same 404 page.
    for (const char *path : {"/ZZZZZZZ", "/nothing/here", "/abc"}) {
        auto result = Get(path);
        EXPECT_EQ(result.status, 404) << path;
        EXPECT_FALSE(result.has("Location"));
        // The 404 is an HTML page with the service's Chinese text, not a bare status.
        EXPECT_NE(result.body.find("找不到"), std::string::npos) << path;
    }
    auto head = Head("/ZZZZZZZ");
    EXPECT_EQ(head.status, 404);
}

TEST_F(ShareService, MakersPages)
{
    auto health = Get("/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok");

    auto fun = Get("/fun");
    EXPECT_EQ(fun.status, 200);
    EXPECT_NE(fun.body.find("<li>"), std::string::npos);

    // The qq value carries a client version string. One string must get the up-to-date text and
    // the other the new-version text.
    auto latest = Get("/?qq=Kurzo1.01.20140822");
    EXPECT_NE(latest.body.find("已是最新版本"), std::string::npos);
    auto older = Get("/?qq=Kurzo1.00.20130101");
    EXPECT_NE(older.body.find("有新版本"), std::string::npos);
}

struct BadCase {
    const char *name;
    std::string url;  // raw url value; "{self}" is this server's host:port, "{port}" its port
    int status;
    // An empty appkey or token drops that parameter from the query altogether. extra is appended
    // verbatim after g_tk.
    std::string appkey = "5e8c4ae2177d867d518c9b0f5ec3a8a5";
    std::string token = "5381";
    std::string extra = "";
};

class ShareServiceRefuses : public ShareService, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ShareServiceRefuses, WithItsStatusNoMarkerNothingStored)
{
    const BadCase &bad = GetParam();
    std::string url = bad.url;
    if (const auto at = url.find("{self}"); at != std::string::npos)
        url.replace(at, 6, Host());
    if (const auto at = url.find("{port}"); at != std::string::npos)
        url.replace(at, 6, std::to_string(server_->Port()));
    // Parameters always go in the same order: url, appkey, site and pic, g_tk, then extra.
    std::string target = "/index.php?c=share&a=index&title=&url=" + url;
    if (!bad.appkey.empty())
        target += "&appkey=" + bad.appkey;
    target += "&site=&pic=";
    if (!bad.token.empty())
        target += "&g_tk=" + bad.token;
    target += bad.extra;

    auto result = Get(target);
    EXPECT_EQ(result.status, bad.status);
    // A refusal carries no short-link field, is still a zh-CN page, and stores nothing.
    EXPECT_EQ(result.body.find(Marker), std::string::npos);
    EXPECT_NE(result.body.find("lang=\"zh-CN\""), std::string::npos);
    EXPECT_EQ(Stored(), 0);
}

const std::string Good = "https%3A%2F%2Fexample.com%2F";

// Cases fill fields in order, so "MissingAppKey" sets appkey to "" and keeps the default token.
// "UrlTwice" adds a second url parameter through extra. Each test is named after its case's name.
INSTANTIATE_TEST_SUITE_P(
    Table, ShareServiceRefuses,
    ::testing::Values(
        BadCase{"MissingAppKey", Good, 403, ""},
        BadCase{"WrongAppKey", Good, 403, "00000000000000000000000000000000"},
        BadCase{"UpperCaseAppKey", Good, 403, "5E5BE917312705514499A609EA4BC237"},
        BadCase{"MissingAntiForgery", Good, 403, "5e8c4ae2177d867d518c9b0f5ec3a8a5", ""},
        BadCase{"WrongAntiForgery", Good, 403, "5e8c4ae2177d867d518c9b0f5ec3a8a5", "1234"},
        BadCase{"EmptyUrl", "", 400},
        BadCase{"Javascript", "javascript%3Aalert%281%29", 400},
        BadCase{"JavascriptMixedCase", "JaVaScRiPt%3Aalert%281%29", 400},
        BadCase{"JavascriptEncodedTwice", "javascript%253Aalert%25281%2529", 400},
        BadCase{"JavascriptEncodedLetter", "%256Aavascript%3Aalert(1)", 400},
        BadCase{"Data", "data%3Atext%2Fhtml%2C%3Cscript%3Ealert(1)%3C%2Fscript%3E", 400},
        BadCase{"DataUpperCase", "DATA%3Atext%2Fplain%2Cx", 400},
        BadCase{"File", "file%3A%2F%2F%2Fetc%2Fpasswd", 400},
        BadCase{"FileMixedCase", "FiLe%3A%2F%2F%2Fetc%2Fpasswd", 400},
        BadCase{"Relative", "%2Fonly%2Fa%2Fpath", 400},
        BadCase{"NoScheme", "example.com", 400},
        BadCase{"Newline", "https%3A%2F%2Fexample.com%2Fa%0D%0ASet-Cookie%3A+x%3D1", 400},
        BadCase{"Tab", "https%3A%2F%2Fexample.com%2F%09", 400},
        BadCase{"Nul", "https%3A%2F%2Fexample.com%2F%00", 400},
        BadCase{"NotUtf8", "https%3A%2F%2Fexample.com%2F%FF", 400},
        BadCase{"BadPercent", "https%3A%2F%2Fexample.com%2F%zz", 400},
        BadCase{"Space", "https%3A%2F%2Fexa+mple.com%2F", 400},
        BadCase{"OwnHost", "http%3A%2F%2F{self}%2Fabcdefg", 400},
        BadCase{"OwnHostByName", "http%3A%2F%2Flocalhost%3A{port}%2F", 400},
        // libcurl sees evil.example, a browser this service's own /loop1.
        BadCase{"OwnHostBehindABackslash", "http%3A%2F%2F{self}%5Cx%40evil.example%2F..%2Floop1", 400},
        BadCase{"RightToLeftOverride", "https%3A%2F%2Fexample.com%2F%E2%80%AEgnp.exe", 400},
        BadCase{"ZeroWidthSpaceInHost", "https%3A%2F%2Fexa%E2%80%8Bmple.com%2F", 400},
        BadCase{"UrlTwice", Good, 400, "5e8c4ae2177d867d518c9b0f5ec3a8a5", "5381", "&url=" + Good},
        // Past 8 KiB the request line itself is refused before the link is read.
        BadCase{"LongerThan8KiB", Good + std::string(8 * 1024, 'a'), 414}),
    [](const ::testing::TestParamInfo<BadCase> &Info) { return std::string(Info.param.name); });


// Heads that a lenient parser would serve and a proxy in front might read
// otherwise (request smuggling): each gets 400 and the connection closes.
struct StrictCase {
    const char *name;
    // A whole request head, ending in its blank line, sent before one more keep-alive request.
    std::string head;
};

class ShareServiceStrictHeads : public ShareService, public ::testing::WithParamInterface<StrictCase> {};

TEST_P(ShareServiceStrictHeads, AreRefusedWith400AndAClose)
{
    // A keep-alive request follows: a close means it is never answered.
    const std::string answer = Exchange(GetParam().head + "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    // rfind at position 0 returns 0 only if the answer begins with the 400 status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    // "\r\n\r\nok" is the health answer's body right after its headers. Its absence shows the
    // trailing request went unanswered.
    EXPECT_EQ(answer.find("\r\n\r\nok"), std::string::npos) << "served a request after the refused one";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShareServiceStrictHeads,
    ::testing::Values(
        StrictCase{"TwoContentLengths", "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"},
        StrictCase{"TwoDifferentContentLengths", "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n"},
        StrictCase{"SpaceBeforeColon", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A : 1\r\n\r\n"},
        StrictCase{"ObsFold", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n"},
        StrictCase{"ObsFoldWithTab", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\t2\r\n\r\n"},
        StrictCase{"Http11WithoutHost", "GET /healthz HTTP/1.1\r\nX-A: 1\r\n\r\n"},
        StrictCase{"TwoHosts", "GET /healthz HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n"},
        StrictCase{"NulInValue", std::string("GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: a") + '\0' + "b\r\n\r\n"},
        StrictCase{"LineWithoutColon", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A\r\n\r\n"},
        StrictCase{"ChunkedAndLength", "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"}),
    [](const ::testing::TestParamInfo<StrictCase> &Info) { return std::string(Info.param.name); });

TEST_F(ShareService, SoundHeadsAreServedOnOneConnection)
{
    // The table above only means something if the same harness gets answers.
    const std::string answer = Exchange("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
                                        "GET /healthz HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    // The second request is HTTP/1.0 with no Host, which is served. The Http11WithoutHost case, by
    // contrast, must be refused.
    EXPECT_NE(answer.find("HTTP/1.0 200 "), std::string::npos) << answer;
}

TEST_F(ShareService, RangeIsIgnored)
{
    // About 2,700 ranges in 8 KB, each of which a multipart answer would repeat the page for.
    std::string ranges = "Range: bytes=0-";
    // 2700 ranges in all: "Range: bytes=0-" is 15 characters, and 2699 more ",0-" bring the line
    // to 8112.
    for (int i = 1; i < 2700; ++i)
        ranges += ",0-";
    const auto whole = Get("/fun");
    const auto ranged = Get("/fun", {ranges});
    EXPECT_EQ(ranged.status, 200);
    EXPECT_EQ(ranged.header("Content-Type"), "text/html; charset=utf-8");
    // Status 200 with the identical body means the Range header was not acted on.
    EXPECT_EQ(ranged.body, whole.body);
}

TEST_F(ShareService, PipelinedRequestsAreAllAnsweredBeforeTheClose)
{
    constexpr int Count = 3000;
    std::string requests;
    for (int i = 0; i < Count; ++i)
        requests += "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
    // A refused request ends the connection: everything sent after it is
    // read and dropped, so the answers before it still arrive whole.
    requests += "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
    requests += std::string(100000, 'x');
    const std::string answers = Exchange(requests, 30s);
    int ok = 0;
    // Counts health bodies. Searching again from at + 1 moves past each one found.
    for (std::size_t at = answers.find("\r\n\r\nok"); at != std::string::npos; at = answers.find("\r\n\r\nok", at + 1))
        ++ok;
    // All 3000 pipelined requests must be answered before the connection ends.
    EXPECT_EQ(ok, Count);
    // The POST to /healthz is the refused request, and it gets 405.
    EXPECT_NE(answers.find("HTTP/1.1 405 "), std::string::npos);
}

TEST_F(ShareService, HeadThatStopsHalfWayGets408AtItsDeadline)
{
    auto sock = KurzoShareTest::Connect(server_->Port());
    const auto start = KurzoShareTest::Clock::now();
    // A request line cut short with no CRLF; the server must wait for the rest until its deadline.
    ASSERT_TRUE(KurzoShareTest::SendAll(sock.get(), "GET /heal", start + 5s));
    // Reads until the server closes or 30 s pass, so a server that never answers fails the status
    // check.
    const std::string answer = KurzoShareTest::ReadAll(sock.get(), start + 30s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
    EXPECT_GE(KurzoShareTest::Clock::now() - start, 9s);  // not before the deadline of 10 s
}

} // namespace

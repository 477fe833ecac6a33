// The service on a loopback port the OS picks, with a fresh database per
// test, driven through the client's own request building and cutting.

#include "GetLinks.h"
#include "LocaleText.h"
#include "ServiceSettings.h"
#include "ShareServer.h"
#include "ShortLinkCommand.h"
#include "TempDir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <strings.h>
#include <thread>

using namespace KurzoShare;

namespace {

constexpr const char *Marker = "name=\"shorturl\"";

struct CurlDeleter {
    void operator()(CURL *Handle) const { curl_easy_cleanup(Handle); }
};

size_t KeepLocation(char *Data, size_t Size, size_t Count, void *Out)
{
    const std::string_view line(Data, Size * Count);
    constexpr std::string_view name = "location:";
    if (line.size() > name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
        std::string_view value = line.substr(name.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.remove_suffix(1);
        *static_cast<std::string *>(Out) = std::string(value);
    }
    return Size * Count;
}

class ShareService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        Start();
    }
    void TearDown() override { Stop(); }

    void Start()
    {
        const auto builtIn = GetLinks::ServiceSettings::BuiltIn();
        ShareConfig config;
        config.listen = {"127.0.0.1", 0};
        config.appKeys = {builtIn.ShareAppKey};
        config.antiForgery = builtIn.ShareAntiForgeryValue;
        config.db = dir_.path() / "links.sqlite3";
        config.threads = 16;
        config.log = nullptr;
        auto created = ShareServer::Create(config);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShareServer>>(created))
            << std::get<std::string>(created);
        server_ = std::move(std::get<0>(created));
        serving_ = std::thread([server = server_.get()] { server->Run(); });
    }

    void Stop()
    {
        if (!server_)
            return;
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
        GetLinks::UrlEncodeText(GetLinks::FromUtf8(LongLink), encoded);
        std::u16string candidate;
        GetLinks::ExtractShortUrl(GetLinks::FromUtf8(GetLinks::BuildShareRequestUrl(Settings(), encoded)), candidate);
        return GetLinks::ToUtf8(candidate);
    }

    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", server_->Port());
        client.set_follow_location(false);
        return client;
    }

    // The path of a short link of this server, checked for form.
    std::string PathOf(const std::string &ShortLink) const
    {
        const std::string prefix = "http://" + Host() + "/";
        EXPECT_TRUE(ShortLink.starts_with(prefix)) << ShortLink;
        const std::string code = ShortLink.substr(std::min(prefix.size(), ShortLink.size()));
        EXPECT_EQ(code.size(), 7u) << ShortLink;
        EXPECT_EQ(code.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                  std::string::npos);
        return "/" + code;
    }

    // Where a short link's path redirects to, byte for byte; empty when it
    // does not. Read with libcurl: httplib's client percent-decodes Location.
    std::string Location(const std::string &Path, bool Head = false) const
    {
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl)
            return {};
        const std::string url = "http://" + Host() + Path;
        std::string location;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, Head ? 1L : 0L);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, KeepLocation);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &location);
        long status = 0;
        if (curl_easy_perform(curl.get()) != CURLE_OK ||
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 302)
            return {};
        return location;
    }

    long long Stored() { return std::get<long long>(server_->Store().Count()); }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<ShareServer> server_;
    std::thread serving_;
};

TEST_F(ShareService, ShortLinkRedirectsToTheLongLink)
{
    const std::string longLink = "https://example.com/path/to?a=1&b=two%20words&c=~*'()";
    const std::string shortLink = Shorten(longLink);
    const std::string path = PathOf(shortLink);
    EXPECT_EQ(Location(path), longLink);

    EXPECT_EQ(Location(path, true), longLink);
    auto head = Client().Head(path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 302);
    EXPECT_TRUE(head->body.empty());
}

TEST_F(ShareService, SameLinkTwiceGivesTheSameShortLink)
{
    const std::string first = Shorten("https://example.com/same");
    EXPECT_EQ(Shorten("https://example.com/same"), first);
    const std::string other = Shorten("https://example.com/other");
    EXPECT_NE(other, first);
    EXPECT_FALSE(other.empty());
    EXPECT_EQ(Stored(), 2);
}

TEST_F(ShareService, ChineseLinkSurvivesTheRoundTrip)
{
    const std::string longLink = "https://例子.测试/中文路径/文件.html?词=你好，世界&表情=\xF0\x9F\x98\x80#第二节";
    const std::string shortLink = Shorten(longLink);
    EXPECT_EQ(Location(PathOf(shortLink)), longLink);
}

TEST_F(ShareService, LinkWithSpacesRedirectsWithPercent20)
{
    // The client sends each space as "+"; the redirect carries what a browser would send.
    const std::string shortLink = Shorten("https://example.com/a b?x=1 2");
    ASSERT_FALSE(shortLink.empty());
    EXPECT_EQ(Location(PathOf(shortLink)), "https://example.com/a%20b?x=1%202");
    EXPECT_EQ(Shorten("https://example.com/a%20b?x=1%202"), shortLink);
    EXPECT_EQ(Stored(), 1);
}

TEST_F(ShareService, PageShowsBothLinksEscaped)
{
    const std::string longLink = "https://example.com/?q=\"><script>alert(1)</script>";
    auto page = Client().Get(
        "/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2F%3Fq%3D%22%3E%3Cscript%3Ealert"
        "%281%29%3C%2Fscript%3E&appkey=" + Settings().ShareAppKey +
        "&site=&pic=&g_tk=" + Settings().ShareAntiForgeryValue);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_NE(page->body.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(page->body.find(Marker), page->body.rfind(Marker));
    std::u16string candidate;
    GetLinks::CutShortUrl(GetLinks::FromUtf8(page->body), candidate);
    EXPECT_EQ(Location(PathOf(GetLinks::ToUtf8(candidate))), longLink);
}

TEST_F(ShareService, LinksSurviveARestart)
{
    const std::string longLink = "https://example.com/kept";
    const std::string code = PathOf(Shorten(longLink));
    Stop();
    Start();
    // The new server has another port, but the same file and so the same code.
    EXPECT_EQ(Location(code), longLink);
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
        workers.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
                got[t].push_back(Shorten("https://example.com/load/" + std::to_string(t) + "/" + std::to_string(i)));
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
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(Threads * PerThread));
    EXPECT_EQ(Location(PathOf(shared[0])), "https://example.com/everyone");
    EXPECT_EQ(Stored(), Threads * PerThread + 1);
}

TEST_F(ShareService, UnknownCodeAndPathAre404Pages)
{
    for (const char *path : {"/ZZZZZZZ", "/nothing/here", "/abc"}) {
        auto result = Client().Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        EXPECT_FALSE(result->has_header("Location"));
        EXPECT_NE(result->body.find("找不到"), std::string::npos) << path;
    }
    auto head = Client().Head("/ZZZZZZZ");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
}

TEST_F(ShareService, MakersPages)
{
    auto health = Client().Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok");

    auto fun = Client().Get("/fun");
    ASSERT_TRUE(fun);
    EXPECT_EQ(fun->status, 200);
    EXPECT_NE(fun->body.find("<li>"), std::string::npos);

    auto latest = Client().Get("/?qq=Kurzo1.01.20140822");
    ASSERT_TRUE(latest);
    EXPECT_NE(latest->body.find("已是最新版本"), std::string::npos);
    auto older = Client().Get("/?qq=Kurzo1.00.20130101");
    ASSERT_TRUE(older);
    EXPECT_NE(older->body.find("有新版本"), std::string::npos);
}

struct BadCase {
    const char *name;
    std::string url;  // raw url value; "{self}" is this server's host:port, "{port}" its port
    int status;
    std::string appkey = "5e8f3c2a9b714d06a1c7e4f28b3d6a90";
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
    std::string target = "/index.php?c=share&a=index&title=&url=" + url;
    if (!bad.appkey.empty())
        target += "&appkey=" + bad.appkey;
    target += "&site=&pic=";
    if (!bad.token.empty())
        target += "&g_tk=" + bad.token;
    target += bad.extra;

    auto result = Client().Get(target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, bad.status);
    EXPECT_EQ(result->body.find(Marker), std::string::npos);
    EXPECT_NE(result->body.find("lang=\"zh-CN\""), std::string::npos);
    EXPECT_EQ(Stored(), 0);
}

const std::string Good = "https%3A%2F%2Fexample.com%2F";

INSTANTIATE_TEST_SUITE_P(
    Table, ShareServiceRefuses,
    ::testing::Values(
        BadCase{"MissingAppKey", Good, 403, ""},
        BadCase{"WrongAppKey", Good, 403, "00000000000000000000000000000000"},
        BadCase{"UpperCaseAppKey", Good, 403, "5E8F3C2A9B714D06A1C7E4F28B3D6A90"},
        BadCase{"MissingAntiForgery", Good, 403, "5e8f3c2a9b714d06a1c7e4f28b3d6a90", ""},
        BadCase{"WrongAntiForgery", Good, 403, "5e8f3c2a9b714d06a1c7e4f28b3d6a90", "1234"},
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
        BadCase{"UrlTwice", Good, 400, "5e8f3c2a9b714d06a1c7e4f28b3d6a90", "5381", "&url=" + Good},
        // Past 8 KiB the request line itself is refused before the link is read.
        BadCase{"LongerThan8KiB", Good + std::string(8 * 1024, 'a'), 414}),
    [](const ::testing::TestParamInfo<BadCase> &Info) { return std::string(Info.param.name); });

} // namespace

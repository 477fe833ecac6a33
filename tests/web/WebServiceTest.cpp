// The web face on an in-memory store: the page at "/" and "/new", the JSON
// API, previews and QR routes, with their refusals.

#include "WebFace.h"
#include "web/links/LinkFields.h"
#include "web/links/LinkJson.h"
#include "web/secrets/PasswordWork.h"
#include "web/reply/WebPage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

using namespace KurzoWebTest;

// The home page's form posts straight to /new, so a short link can be made without JavaScript. The
// Content-Security-Policy header allows scripts only from the page's own origin.
TEST_F(WebFace, HomePageWorksWithoutScript)
{
    const Answer home = Must("GET", "/");
    EXPECT_EQ(home.status, 200);
    EXPECT_EQ(home.contentType, HtmlType);
    EXPECT_NE(home.body.find("<form action=\"/new\" method=\"post\""), std::string::npos);
    EXPECT_NE(home.body.find("name=\"url\""), std::string::npos);
    EXPECT_NE(home.body.find("生成短网址"), std::string::npos);
    EXPECT_EQ(home.body.find("http://"), std::string::npos) << "nothing from outside";
    EXPECT_NE(Header(home, "Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    // The update page keeps its address; so do the share request and the redirects.
    const auto notHome = [](std::string_view Target, const std::optional<Answer> &Got) {
        ASSERT_TRUE(Got.has_value()) << Target;
        EXPECT_EQ(Got->body.find("<form action=\"/new\""), std::string::npos) << Target << " is not the home page";
    };
    notHome("/?qq=Kurzo1.0", Ask("GET", "/?qq=Kurzo1.0"));
    // A query with broken percent-encoding still gets a reply, but that reply is not the home
    // page.
    notHome("/?x=%ZZ", Ask("GET", "/?x=%ZZ"));
    // An unrelated query parameter such as utm_source still gets a 200 answer.
    EXPECT_EQ(Must("GET", "/?utm_source=x").status, 200);
    notHome("/index.php?c=share", Ask("GET", "/index.php?c=share"));
    notHome("/Ab3dE5g", Ask("GET", "/Ab3dE5g"));
    // A path shaped like a short code is answered, but with 404, because the in-memory store
    // starts empty.
    EXPECT_EQ(Must("GET", "/Ab3dE5g").status, 404) << "no such link in the store";
    // The home page only answers GET, so a POST to "/" is refused with 405.
    EXPECT_EQ(Must("POST", "/").status, 405);
}

TEST_F(WebFace, NewLinkPageShowsTheLinkItsQrCodeAndACopyButton)
{
    // The long URL contains a space, its own query string and percent-encoded UTF-8 bytes, so the
    // test covers decoding, re-encoding and HTML escaping in a single request.
    const Answer made = Must("GET", "/new?url=https%3A%2F%2Fexample.com%2Fa%20b%3Fx%3D1%26y%3D%E4%B8%AD");
    ASSERT_EQ(made.status, 200) << made.body;
    // The base address and the code are the ones the fixture's setup produces for this face.
    const std::string shortUrl = "http://s.example:8080/Rnd1xyz";
    EXPECT_NE(made.body.find("value=\"" + shortUrl + "\""), std::string::npos);
    EXPECT_NE(made.body.find("data-copy=\"short\""), std::string::npos);
    EXPECT_NE(made.body.find("<svg xmlns"), std::string::npos);
    // The preview page for a code lives at the code followed by "+".
    EXPECT_NE(made.body.find("href=\"/Rnd1xyz+\""), std::string::npos);
    // The copy button's script is served from the same origin, which the script-src 'self' policy
    // allows.
    EXPECT_NE(made.body.find("<script src=\"/copy.js\"></script>"), std::string::npos);
    // After a round trip the space stays encoded as %20, the "&" is HTML-escaped as &amp;, and the
    // UTF-8 bytes appear as the decoded character.
    EXPECT_NE(made.body.find("https://example.com/a%20b?x=1&amp;y=中"), std::string::npos);
    EXPECT_EQ(Must("GET", "/copy.js").contentType, ScriptType);

    // The same link again gets the same code.
    EXPECT_NE(Must("GET", "/new?url=https%3A%2F%2Fexample.com%2Fa%20b%3Fx%3D1%26y%3D%E4%B8%AD").body.find(shortUrl),
              std::string::npos);
}

TEST_F(WebFace, NewLinkRefusalsKeepWhatWasTypedEscaped)
{
    // Each case pairs a query with the expected status and a fragment of the refusal text.
    struct Case {
        std::string query;
        int status;
        std::string reason;
    };
    // The cases cover an empty url, a non-http scheme, a URL pointing at this service, an alias
    // carrying markup, an alias that names a site page, a two-character alias, bad
    // percent-encoding, and a URL over 9000 characters that gets 414 instead of 400.
    for (const Case &c : std::vector<Case>{
             {"url=", 400, "缺少要缩短的网址"},
             {"url=javascript%3Aalert(1)", 400, "只能缩短以 http:// 或 https:// 开头的网址"},
             {"url=http%3A%2F%2Fs.example%3A8080%2Fx", 400, "不能缩短指向本服务自身的网址"},
             {"url=https%3A%2F%2Fe.com%2F%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&alias=a%22%3E%3Cb%3E", 400,
              "自定义短码只能包含"},
             {"url=https%3A%2F%2Fe.com%2F&alias=fun", 400, "本站页面的名字"},
             {"url=https%3A%2F%2Fe.com%2F&alias=ab", 400, "3 到 32 个字符"},
             {"url=%ZZ", 400, "参数编码有误"},
             {"url=https%3A%2F%2Fe.com%2F" + std::string(9000, 'a'), 414, "网址太长"},
         }) {
        const Answer reply = Must("GET", "/new?" + c.query);
        // Only the first 80 characters of the query are shown, which keeps a failure message short
        // in the 9000-character case.
        EXPECT_EQ(reply.status, c.status) << c.query.substr(0, 80);
        EXPECT_NE(reply.body.find(c.reason), std::string::npos) << c.query.substr(0, 80);
        // Markup injected through the url or alias may appear only in escaped form.
        EXPECT_EQ(reply.body.find("<script>alert"), std::string::npos);
        EXPECT_EQ(reply.body.find("\"><b>"), std::string::npos);
        // A refused request must not render the result block.
        EXPECT_EQ(reply.body.find("id=\"result\""), std::string::npos);
    }
    // Here the URL is valid but the alias "a.b" is refused, so the form is refilled with the typed
    // URL, escaped as an attribute value.
    const Answer refilled = Must("GET", "/new?url=https%3A%2F%2Fe.com%2F%22%3E%3Cx%3E&alias=a.b");
    EXPECT_NE(refilled.body.find("value=\"https://e.com/&quot;&gt;&lt;x&gt;\""), std::string::npos);
    // std::get throws if Count holds a non-count alternative. The value here must be 0, since no
    // refusal may store a link.
    EXPECT_EQ(std::get<long long>(store_.Count()), 0) << "nothing stored";
}

TEST_F(WebFace, AliasesAreTakenOnce)
{
    // The first link claims the alias, so its short URL ends in "/my-link".
    EXPECT_NE(Must("GET", "/new?url=https%3A%2F%2Fa.example%2F&alias=my-link").body.find("/my-link\""),
              std::string::npos);
    // A different URL asking for the same alias gets 409, not a second link.
    const Answer taken = Must("GET", "/new?url=https%3A%2F%2Fb.example%2F&alias=my-link");
    EXPECT_EQ(taken.status, 409);
    EXPECT_NE(taken.body.find("已被占用"), std::string::npos);
    // The API gives the same answer.
    const Answer api = Must("POST", "/api/v1/links", R"({"url":"https://b.example/","alias":"my-link"})", Bearer());
    EXPECT_EQ(api.status, 409);
    EXPECT_NE(Json(api)["error"].get<std::string>().find("已被占用"), std::string::npos);
}

TEST_F(WebFace, NewLinksPerAddressAreLimited)
{
    // Make rebuilds the face with a burst of two new links per address. The first two requests
    // pass and the third gets 429.
    Make(true, {.perMinute = 1, .burst = 2, .maxClients = 100});
    EXPECT_EQ(Must("GET", "/new?url=https%3A%2F%2Fa.example%2F1").status, 200);
    EXPECT_EQ(Must("GET", "/new?url=https%3A%2F%2Fa.example%2F2").status, 200);
    const Answer page = Must("GET", "/new?url=https%3A%2F%2Fa.example%2F3");
    EXPECT_EQ(page.status, 429);
    EXPECT_NE(page.body.find("太频繁"), std::string::npos);
    // The header gives 60 seconds, with one token returned per minute under this limit.
    EXPECT_EQ(Header(page, "Retry-After"), "60");
    // The token file's token is an admin's, which the address's limit does not hold back.
    EXPECT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://a.example/4"})", Bearer()).status, 201);
    // Another address is not held back, and a refused link spends no token.
    EXPECT_EQ(Must("GET", "/new?url=https%3A%2F%2Fa.example%2F5", {}, {}, "192.0.2.2").status, 200);
    EXPECT_EQ(Must("GET", "/new?url=javascript:x", {}, {}, "192.0.2.3").status, 400);
}

TEST_F(WebFace, ApiCreatesReadsAndDeletes)
{
    // The space in the JSON url is stored percent-encoded as %20.
    const Answer made = Must("POST", "/api/v1/links", R"({"url":"https://example.com/x y","alias":"docs"})", Bearer());
    ASSERT_EQ(made.status, 201) << made.body;
    const json link = Json(made);
    EXPECT_EQ(link["code"], "docs");
    EXPECT_EQ(link["shortUrl"], "http://s.example:8080/docs");
    EXPECT_EQ(link["longUrl"], "https://example.com/x%20y");
    EXPECT_EQ(link["created"], true);
    // A new link answers 201, with a Location header pointing at its API resource.
    EXPECT_EQ(Header(made, "Location"), "/api/v1/links/docs");

    // Posting the same URL without an alias finds the existing link. It answers 200 with created
    // false and returns the earlier code "docs".
    const Answer again = Must("POST", "/api/v1/links", R"({"url":"https://example.com/x y"})", Bearer());
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(Json(again)["created"], false);
    EXPECT_EQ(Json(again)["code"], "docs");

    // Two visits are counted in memory before anything is written to the store.
    web_->CountVisit("docs");
    web_->CountVisit("docs");
    const json read = Json(Must("GET", "/api/v1/links/docs", {}, Bearer()));
    EXPECT_EQ(read["longUrl"], "https://example.com/x%20y");
    EXPECT_EQ(read["visits"], 2) << "visits not yet written count too";
    // After Flush writes the pending visits, the total is still 2. Pending and written counts are
    // therefore not added twice.
    EXPECT_TRUE(web_->Visits().Flush());
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/docs", {}, Bearer()))["visits"], 2) << "and once written, once only";

    // Deleting requires the bearer token, so a missing token gets 401.
    EXPECT_EQ(Must("DELETE", "/api/v1/links/docs").status, 401);
    EXPECT_EQ(Must("DELETE", "/api/v1/links/docs", {}, Bearer()).status, 200);
    EXPECT_EQ(Must("GET", "/api/v1/links/docs", {}, Bearer()).status, 404);
    // A second delete of the same code finds nothing and answers 404.
    EXPECT_EQ(Must("DELETE", "/api/v1/links/docs", {}, Bearer()).status, 404);
    // Deleting a link also removes its preview page.
    EXPECT_EQ(Must("GET", "/docs+").status, 404);
}

TEST_F(WebFace, ApiRefusals)
{
    struct Case {
        // An empty authorization string stands for sending no token.
        std::string method, target, body, authorization;
        int status;
        std::string reason;
    };
    const std::string bearer = Bearer();
    for (const Case &c : std::vector<Case>{
             {"POST", "/api/v1/links", R"({"url":"https://e.com/"})", "", 401, "令牌"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/"})", "Bearer wrong-token-0123456789", 401, "令牌"},
             {"POST", "/api/v1/links", "not json", bearer, 400, "JSON"},
             {"POST", "/api/v1/links", "[1,2]", bearer, 400, "JSON"},
             {"POST", "/api/v1/links", R"({"url":42})", bearer, 400, "url"},
             {"POST", "/api/v1/links", R"({"alias":"abc"})", bearer, 400, "url"},
             {"POST", "/api/v1/links", R"({"url":"data:text/html,x"})", bearer, 400, "http://"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/\u0007"})", bearer, 400, "控制字符"},
             {"POST", "/api/v1/links", R"({"url":"http://s.example:8080/abc"})", bearer, 400, "本服务自身"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":7})", bearer, 400, "alias"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"healthz"})", bearer, 400, "页面"},
             {"POST", "/api/v1/links", std::string(MaxApiBodyBytes + 1, ' '), bearer, 413, "16 KiB"},
             {"PUT", "/api/v1/links", "", bearer, 405, "不支持"},
             {"PUT", "/api/v1/links/abc", "", bearer, 405, "不支持"},
             {"GET", "/api/v1/links/a.b", "", "", 404, "没有这个短网址"},
             {"GET", "/api/v2/x", "", "", 404, "API"},
         }) {
        const Answer reply = Must(c.method, c.target, c.body, c.authorization);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 60);
        const json body = Json(reply);
        // The test stops if a refusal is not a JSON object, because the next lines index into it.
        ASSERT_TRUE(body.is_object()) << reply.body;
        EXPECT_EQ(body["status"], c.status);
        EXPECT_NE(body["error"].get<std::string>().find(c.reason), std::string::npos) << reply.body;
    }
    // Even an empty JSON body sent without a token gets the Bearer challenge header.
    EXPECT_EQ(Header(Must("POST", "/api/v1/links", "{}"), "WWW-Authenticate"), "Bearer realm=\"kurzo\"");
    EXPECT_EQ(std::get<long long>(store_.Count()), 0);

    // Without a token file the API reads only.
    Make(false);
    // Make(false) builds the face without a token file. Writes then get 403 even when a token is
    // sent.
    const Answer readOnly = Must("POST", "/api/v1/links", R"({"url":"https://e.com/"})", bearer);
    EXPECT_EQ(readOnly.status, 403);
    EXPECT_NE(Json(readOnly)["error"].get<std::string>().find("只读"), std::string::npos);
}

TEST_F(WebFace, PreviewAndQrRoutes)
{
    // With publicStats set and markup characters in the URL, the test can check both the visit
    // count and the escaping on the preview.
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/?a=<b>&c=\"d\"","alias":"peek","publicStats":true})", Bearer()).status,
              201);
    web_->CountVisit("peek");
    const Answer preview = Must("GET", "/peek+");
    EXPECT_EQ(preview.status, 200);
    EXPECT_NE(preview.body.find("https://e.com/?a=&lt;b&gt;&amp;c=&quot;d&quot;"), std::string::npos);
    EXPECT_EQ(preview.body.find("<b>"), std::string::npos);
    // The single visit counted above shows up in the preview.
    EXPECT_NE(preview.body.find("<dd id=\"visits\">1</dd>"), std::string::npos);
    EXPECT_NE(preview.body.find("<svg"), std::string::npos);
    // Header returns an empty string here, so the preview sends no Location header.
    EXPECT_EQ(Header(preview, "Location"), "") << "a preview never redirects";

    const Answer svg = Must("GET", "/peek.svg");
    EXPECT_EQ(svg.status, 200);
    EXPECT_EQ(svg.contentType, "image/svg+xml");
    const Answer png = Must("GET", "/peek.png");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.contentType, "image/png");
    // A PNG body begins with the standard PNG signature.
    EXPECT_TRUE(png.body.starts_with("\x89PNG"));

    for (const char *unknown : {"/nope.svg", "/nope.png", "/nope+"})
        EXPECT_EQ(Must("GET", unknown).status, 404) << unknown;
    // Page names and odd forms are not ours to answer.
    for (const char *other : {"/fun+", "/healthz.png", "/a.b.svg", "/+", "/.png"})
        EXPECT_FALSE(Ask("GET", other).has_value()) << other;

    // With the store marked down, every route that reads or writes links answers 503.
    store_.down = true;
    EXPECT_EQ(Must("GET", "/peek+").status, 503);
    EXPECT_EQ(Must("GET", "/peek.svg").status, 503);
    EXPECT_EQ(Must("GET", "/api/v1/links/peek", {}, Bearer()).status, 503);
    EXPECT_EQ(Must("GET", "/new?url=https%3A%2F%2Fe.com%2Fnew").status, 503);
}

TEST_F(WebFace, QrCodesAreDrawnOnceAndLimitedPerAddress)
{
    GuardLimits guards;
    guards.qrCodes = {.perMinute = 1, .burst = 4, .maxClients = 100};
    // The link limit is set high, so only the QR-code limit of a burst of four per address is
    // under test.
    Make(true, {.perMinute = 600, .burst = 100, .maxClients = 100}, guards);
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/qr","alias":"peek"})", Bearer()).status, 201);
    const Answer png = Must("GET", "/peek.png");
    ASSERT_EQ(png.status, 200);
    // A second address gets a byte-identical PNG, served without drawing it again.
    EXPECT_EQ(Must("GET", "/peek.png", {}, {}, "192.0.2.2").body, png.body);
    const Answer svg = Must("GET", "/peek.svg");
    ASSERT_EQ(svg.status, 200);
    EXPECT_EQ(Must("GET", "/peek.svg").body, svg.body);
    EXPECT_EQ(Must("GET", "/peek+").status, 200);
    EXPECT_EQ(web_->QrCodes().Renders(), 2u) << "one PNG and one SVG, each drawn once";

    // The first address has spent three of its four; the fifth waits.
    EXPECT_EQ(Must("GET", "/peek.svg").status, 200);
    // The first address has spent its tokens on png, svg, svg and svg, four in total, so this
    // fifth request gets 429.
    const Answer limited = Must("GET", "/peek.png");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(Header(limited, "Retry-After"), "60");
    EXPECT_NE(limited.body.find("二维码"), std::string::npos);
    EXPECT_EQ(Must("GET", "/peek.png", {}, {}, "192.0.2.2").status, 200);
    // Loopback (the desktop's own service) is exempt.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Must("GET", "/peek.png", {}, {}, "127.0.0.1").status, 200) << i;
}

// The web face on an in-memory store: the page at "/" and "/new", the JSON
// API, previews and QR routes, with their refusals.

#include "FakeStore.h"
#include "web/LinkFields.h"
#include "web/LinkJson.h"
#include "web/OpenApi.h"
#include "web/PasswordWork.h"
#include "web/WebPage.h"
#include "web/WebService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

using namespace KurzoShare;
using namespace KurzoShare::Web;
using nlohmann::json;

namespace {

constexpr const char *Token = "test-token-0123456789abcdef";

class WebFace : public ::testing::Test {
protected:
    void SetUp() override { Make(true); }

    void Make(bool WithToken, RateLimit Limit = {.perMinute = 600, .burst = 100, .maxClients = 100})
    {
        web_.reset();
        WebConfig config;
        config.publicBase = "http://s.example:8080";
        config.rules.ownHosts = {{"s.example", 8080}};
        config.newLinks = Limit;
        if (WithToken)
            config.apiToken = std::get<ApiToken>(ApiToken::FromText(Token));
        config.visitFlush = std::chrono::hours(1);
        web_ = std::make_unique<WebService>(store_, std::move(config));
        routes_ = RouteTable();
        web_->AddRoutes(routes_);
    }

    // Bounded: a route that never answers fails the test instead of hanging it.
    std::optional<Answer> Ask(std::string_view Method, std::string_view Target, std::string_view Body = {},
                              std::string_view Authorization = {}, std::string Client = "192.0.2.1")
    {
        using Field = std::pair<std::string_view, std::string_view>;
        const auto mark = Target.find('?');
        const Field authorization{"Authorization", Authorization};
        Request request{Method, Target.substr(0, mark),
                        mark == std::string_view::npos ? std::string_view() : Target.substr(mark + 1), Body, Client,
                        HeaderLookup(&authorization, [](const void *Given, std::string_view Name) {
                            const Field &field = *static_cast<const Field *>(Given);
                            return Name == field.first ? field.second : std::string_view();
                        })};
        // None of the web face's routes: the service's own answer it.
        if (routes_.Find(request.path, request.query) == nullptr)
            return std::nullopt;
        auto outcome = routes_.Handle(request);
        if (auto *ready = std::get_if<Answer>(&outcome))
            return std::move(*ready);
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        std::get<Later>(outcome)(request, [promise](Answer Reply) { promise->set_value(std::move(Reply)); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer to " << Target;
            return std::nullopt;
        }
        return future.get();
    }

    Answer Must(std::string_view Method, std::string_view Target, std::string_view Body = {},
                  std::string_view Authorization = {}, std::string Client = "192.0.2.1")
    {
        auto reply = Ask(Method, Target, Body, Authorization, std::move(Client));
        EXPECT_TRUE(reply.has_value()) << Target;
        return reply.value_or(MakeAnswer(-1, {}));
    }

    static std::string Header(const Answer &Reply, std::string_view Name)
    {
        std::string found;
        EachHeader(Reply, [&](std::string_view Field, std::string_view Value) {
            if (Field == Name && found.empty())
                found = Value;
        });
        return found;
    }

    static json Json(const Answer &Reply)
    {
        EXPECT_EQ(Reply.contentType, JsonType);
        json body = json::parse(Reply.body, nullptr, false);
        FitsDescription(body);
        return body;
    }

    // Every answer's fields are those the API's description gives its schema:
    // the required ones there, no other. (tests/api checks whole schemas with ajv.)
    static void FitsDescription(const json &Body)
    {
        static const json described = json::parse(OpenApiAnswer().body);
        if (!Body.is_object())
            return;
        const char *name = Body.contains("error") ? "Error"
                           : Body.contains("links") ? "LinkList"
                           : Body.contains("deleted") ? "Deleted"
                                                      : "Link";
        const json &schema = described["components"]["schemas"][name];
        for (const json &field : schema["required"])
            EXPECT_TRUE(Body.contains(field.get<std::string>())) << name << " lacks " << field << ": " << Body.dump();
        for (const auto &[field, value] : Body.items())
            EXPECT_TRUE(schema["properties"].contains(field)) << name << " has undescribed " << field;
        if (Body.contains("links"))
            for (const json &link : Body["links"])
                FitsDescription(link);
    }

    std::string Bearer() const { return std::string("Bearer ") + Token; }

    KurzoWebTest::FakeStore store_;
    std::unique_ptr<WebService> web_;
    RouteTable routes_;  // the web face's routes alone
};

} // namespace

TEST_F(WebFace, HomePageWorksWithoutScript)
{
    const Answer home = Must("GET", "/");
    EXPECT_EQ(home.status, 200);
    EXPECT_EQ(home.contentType, HtmlType);
    EXPECT_NE(home.body.find("<form action=\"/new\" method=\"get\""), std::string::npos);
    EXPECT_NE(home.body.find("name=\"url\""), std::string::npos);
    EXPECT_NE(home.body.find("生成短网址"), std::string::npos);
    EXPECT_EQ(home.body.find("http://"), std::string::npos) << "nothing from outside";
    EXPECT_NE(Header(home, "Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    // The update page keeps its address.
    EXPECT_FALSE(Ask("GET", "/?qq=Kurzo1.0").has_value());
    EXPECT_FALSE(Ask("GET", "/?x=%ZZ").has_value());
    EXPECT_EQ(Must("GET", "/?utm_source=x").status, 200);
    EXPECT_FALSE(Ask("GET", "/index.php?c=share").has_value());
    EXPECT_FALSE(Ask("GET", "/Ab3dE5g").has_value()) << "redirects are the caller's";
    EXPECT_EQ(Must("POST", "/").status, 405);
}

TEST_F(WebFace, NewLinkPageShowsTheLinkItsQrCodeAndACopyButton)
{
    const Answer made = Must("GET", "/new?url=https%3A%2F%2Fexample.com%2Fa%20b%3Fx%3D1%26y%3D%E4%B8%AD");
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string shortUrl = "http://s.example:8080/Rnd1xyz";
    EXPECT_NE(made.body.find("value=\"" + shortUrl + "\""), std::string::npos);
    EXPECT_NE(made.body.find("data-copy=\"short\""), std::string::npos);
    EXPECT_NE(made.body.find("<svg xmlns"), std::string::npos);
    EXPECT_NE(made.body.find("href=\"/Rnd1xyz+\""), std::string::npos);
    EXPECT_NE(made.body.find("<script src=\"/copy.js\"></script>"), std::string::npos);
    EXPECT_NE(made.body.find("https://example.com/a%20b?x=1&amp;y=中"), std::string::npos);
    EXPECT_EQ(Must("GET", "/copy.js").contentType, ScriptType);

    // The same link again gets the same code.
    EXPECT_NE(Must("GET", "/new?url=https%3A%2F%2Fexample.com%2Fa%20b%3Fx%3D1%26y%3D%E4%B8%AD").body.find(shortUrl),
              std::string::npos);
}

TEST_F(WebFace, NewLinkRefusalsKeepWhatWasTypedEscaped)
{
    struct Case {
        std::string query;
        int status;
        std::string reason;
    };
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
        EXPECT_EQ(reply.status, c.status) << c.query.substr(0, 80);
        EXPECT_NE(reply.body.find(c.reason), std::string::npos) << c.query.substr(0, 80);
        EXPECT_EQ(reply.body.find("<script>alert"), std::string::npos);
        EXPECT_EQ(reply.body.find("\"><b>"), std::string::npos);
        EXPECT_EQ(reply.body.find("id=\"result\""), std::string::npos);
    }
    const Answer refilled = Must("GET", "/new?url=https%3A%2F%2Fe.com%2F%22%3E%3Cx%3E&alias=a.b");
    EXPECT_NE(refilled.body.find("value=\"https://e.com/&quot;&gt;&lt;x&gt;\""), std::string::npos);
    EXPECT_EQ(std::get<long long>(store_.Count()), 0) << "nothing stored";
}

TEST_F(WebFace, AliasesAreTakenOnce)
{
    EXPECT_NE(Must("GET", "/new?url=https%3A%2F%2Fa.example%2F&alias=my-link").body.find("/my-link\""),
              std::string::npos);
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
    Make(true, {.perMinute = 1, .burst = 2, .maxClients = 100});
    EXPECT_EQ(Must("GET", "/new?url=https%3A%2F%2Fa.example%2F1").status, 200);
    EXPECT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://a.example/2"})", Bearer()).status, 201);
    const Answer page = Must("GET", "/new?url=https%3A%2F%2Fa.example%2F3");
    EXPECT_EQ(page.status, 429);
    EXPECT_NE(page.body.find("太频繁"), std::string::npos);
    EXPECT_EQ(Header(page, "Retry-After"), "60");
    const Answer api = Must("POST", "/api/v1/links", R"({"url":"https://a.example/4"})", Bearer());
    EXPECT_EQ(api.status, 429);
    EXPECT_EQ(Json(api)["status"], 429);
    // Another address is not held back, and a refused link spends no token.
    EXPECT_EQ(Must("GET", "/new?url=https%3A%2F%2Fa.example%2F5", {}, {}, "192.0.2.2").status, 200);
    EXPECT_EQ(Must("GET", "/new?url=javascript:x", {}, {}, "192.0.2.3").status, 400);
}

TEST_F(WebFace, ApiCreatesReadsAndDeletes)
{
    const Answer made = Must("POST", "/api/v1/links", R"({"url":"https://example.com/x y","alias":"docs"})", Bearer());
    ASSERT_EQ(made.status, 201) << made.body;
    const json link = Json(made);
    EXPECT_EQ(link["code"], "docs");
    EXPECT_EQ(link["shortUrl"], "http://s.example:8080/docs");
    EXPECT_EQ(link["longUrl"], "https://example.com/x%20y");
    EXPECT_EQ(link["created"], true);
    EXPECT_EQ(Header(made, "Location"), "/api/v1/links/docs");

    const Answer again = Must("POST", "/api/v1/links", R"({"url":"https://example.com/x y"})", Bearer());
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(Json(again)["created"], false);
    EXPECT_EQ(Json(again)["code"], "docs");

    web_->CountVisit("docs");
    web_->CountVisit("docs");
    const json read = Json(Must("GET", "/api/v1/links/docs"));
    EXPECT_EQ(read["longUrl"], "https://example.com/x%20y");
    EXPECT_EQ(read["visits"], 2) << "visits not yet written count too";
    EXPECT_TRUE(web_->Visits().Flush());
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/docs"))["visits"], 2) << "and once written, once only";

    EXPECT_EQ(Must("DELETE", "/api/v1/links/docs").status, 401);
    EXPECT_EQ(Must("DELETE", "/api/v1/links/docs", {}, Bearer()).status, 200);
    EXPECT_EQ(Must("GET", "/api/v1/links/docs").status, 404);
    EXPECT_EQ(Must("DELETE", "/api/v1/links/docs", {}, Bearer()).status, 404);
    EXPECT_EQ(Must("GET", "/docs+").status, 404);
}

TEST_F(WebFace, ApiRefusals)
{
    struct Case {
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
        ASSERT_TRUE(body.is_object()) << reply.body;
        EXPECT_EQ(body["status"], c.status);
        EXPECT_NE(body["error"].get<std::string>().find(c.reason), std::string::npos) << reply.body;
    }
    EXPECT_EQ(Header(Must("POST", "/api/v1/links", "{}"), "WWW-Authenticate"), "Bearer realm=\"kurzo\"");
    EXPECT_EQ(std::get<long long>(store_.Count()), 0);

    // Without a token file the API reads only.
    Make(false);
    const Answer readOnly = Must("POST", "/api/v1/links", R"({"url":"https://e.com/"})", bearer);
    EXPECT_EQ(readOnly.status, 403);
    EXPECT_NE(Json(readOnly)["error"].get<std::string>().find("只读"), std::string::npos);
}

TEST_F(WebFace, PreviewAndQrRoutes)
{
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/?a=<b>&c=\"d\"","alias":"peek"})", Bearer()).status,
              201);
    web_->CountVisit("peek");
    const Answer preview = Must("GET", "/peek+");
    EXPECT_EQ(preview.status, 200);
    EXPECT_NE(preview.body.find("https://e.com/?a=&lt;b&gt;&amp;c=&quot;d&quot;"), std::string::npos);
    EXPECT_EQ(preview.body.find("<b>"), std::string::npos);
    EXPECT_NE(preview.body.find("<dd id=\"visits\">1</dd>"), std::string::npos);
    EXPECT_NE(preview.body.find("<svg"), std::string::npos);
    EXPECT_EQ(Header(preview, "Location"), "") << "a preview never redirects";

    const Answer svg = Must("GET", "/peek.svg");
    EXPECT_EQ(svg.status, 200);
    EXPECT_EQ(svg.contentType, "image/svg+xml");
    const Answer png = Must("GET", "/peek.png");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.contentType, "image/png");
    EXPECT_TRUE(png.body.starts_with("\x89PNG"));

    for (const char *unknown : {"/nope.svg", "/nope.png", "/nope+"})
        EXPECT_EQ(Must("GET", unknown).status, 404) << unknown;
    // Page names and odd forms are not ours to answer.
    for (const char *other : {"/fun+", "/healthz.png", "/a.b.svg", "/+", "/.png"})
        EXPECT_FALSE(Ask("GET", other).has_value()) << other;

    store_.down = true;
    EXPECT_EQ(Must("GET", "/peek+").status, 503);
    EXPECT_EQ(Must("GET", "/peek.svg").status, 503);
    EXPECT_EQ(Must("GET", "/api/v1/links/peek").status, 503);
    EXPECT_EQ(Must("GET", "/new?url=https%3A%2F%2Fe.com%2Fnew").status, 503);
}

TEST_F(WebFace, ApiErrorsCarryAStableCode)
{
    struct Case {
        std::string method, target, body;
        bool token;
        int status;
        std::string code;
    };
    const std::string longLink = "https://e.com/" + std::string(9000, 'a');
    for (const Case &c : std::vector<Case>{
             {"POST", "/api/v1/links", R"({"url":"https://e.com/"})", false, 401, "unauthorized"},
             {"POST", "/api/v1/links", "not json", true, 400, "invalid_json"},
             {"POST", "/api/v1/links", R"({"alias":"abc"})", true, 400, "missing_url"},
             {"POST", "/api/v1/links", R"({"url":"data:text/html,x"})", true, 400, "invalid_url"},
             {"POST", "/api/v1/links", R"({"url":")" + longLink + "\"}", true, 422, "url_too_long"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"healthz"})", true, 400, "alias_reserved"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"a.b"})", true, 400, "invalid_alias"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"ab"})", true, 400, "alias_length"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","expires":"2030-01-01T00:00:00Z"})", true, 422,
              "unknown_field"},
             {"POST", "/api/v1/links", std::string(MaxApiBodyBytes + 1, ' '), true, 413, "body_too_large"},
             {"PUT", "/api/v1/links/abc", "", true, 405, "method_not_allowed"},
             {"GET", "/api/v1/links/nope", "", false, 404, "link_not_found"},
             {"GET", "/api/v2/x", "", false, 404, "no_such_api"},
         }) {
        const Answer reply = Must(c.method, c.target, c.body, c.token ? Bearer() : "");
        const json body = Json(reply);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 60);
        EXPECT_EQ(body["code"], c.code) << reply.body.substr(0, 200);
        EXPECT_EQ(body["status"], c.status);
        EXPECT_TRUE(body["error"].is_string());
    }
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://a.example/","alias":"mine"})", Bearer()).status, 201);
    EXPECT_EQ(Json(Must("POST", "/api/v1/links", R"({"url":"https://b.example/","alias":"mine"})", Bearer()))["code"],
              "alias_taken");
    EXPECT_EQ(std::get<long long>(store_.Count()), 1) << "no refused link stored";
}

TEST_F(WebFace, ApiKeepsEveryFieldOfALinkAndNeverShowsItsPassword)
{
    const std::string expiry = IsoTime(NowSeconds() + 3600);
    const Answer made = Must("POST", "/api/v1/links",
                             R"({"url":"https://e.com/ruled","alias":"ruled","tags":["a","b","a"],"expiresAt":")" +
                                 expiry + R"(","maxVisits":5,"password":"correct horse","redirectStatus":308,)"
                                 R"("forwardQuery":true,"domain":"s.example:8080"})",
                             Bearer());
    ASSERT_EQ(made.status, 201) << made.body;
    const json link = Json(made);
    EXPECT_EQ(link["tags"], json({"a", "b"})) << "a tag given twice is kept once";
    EXPECT_EQ(link["expiresAt"], expiry);
    EXPECT_EQ(link["maxVisits"], 5);
    EXPECT_EQ(link["passwordProtected"], true);
    EXPECT_EQ(link["redirectStatus"], 308);
    EXPECT_EQ(link["forwardQuery"], true);
    EXPECT_EQ(link["gone"], nullptr);
    EXPECT_EQ(made.body.find("correct horse"), std::string::npos);
    EXPECT_EQ(made.body.find("argon2"), std::string::npos);

    const auto stored = store_.Record("ruled");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->rules.passwordHash.starts_with("$argon2id$")) << stored->rules.passwordHash;
    EXPECT_TRUE(PasswordMatches("correct horse", stored->rules.passwordHash));
    EXPECT_FALSE(PasswordMatches("correct horsE", stored->rules.passwordHash));

    const Answer read = Must("GET", "/api/v1/links/ruled");
    EXPECT_EQ(Json(read).value("passwordProtected", false), true);
    EXPECT_EQ(read.body.find("argon2"), std::string::npos);
    EXPECT_EQ(Json(read)["longUrl"], "https://e.com/ruled");
    // A link without rules reads with today's defaults.
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/plain","alias":"plain"})", Bearer()).status, 201);
    const json plain = Json(Must("GET", "/api/v1/links/plain"));
    EXPECT_EQ(plain["redirectStatus"], 302);
    EXPECT_EQ(plain["forwardQuery"], false);
    EXPECT_EQ(plain["passwordProtected"], false);
    EXPECT_EQ(plain["expiresAt"], nullptr);
    EXPECT_EQ(plain["tags"], json::array());
}

TEST_F(WebFace, PatchChangesWhatItNamesAndNothingElse)
{
    ASSERT_EQ(Must("POST", "/api/v1/links",
                   R"({"url":"https://e.com/old","alias":"edit-me","tags":["x"],"maxVisits":9,"password":"first-pass"})",
                   Bearer())
                  .status,
              201);
    const Answer edited = Must("PATCH", "/api/v1/links/edit-me",
                               R"({"url":"https://e.com/new","tags":["y","z"],"maxVisits":null,"redirectStatus":301})",
                               Bearer());
    ASSERT_EQ(edited.status, 200) << edited.body;
    const json link = Json(edited);
    EXPECT_EQ(link["longUrl"], "https://e.com/new");
    EXPECT_EQ(link["tags"], json({"y", "z"}));
    EXPECT_EQ(link["maxVisits"], nullptr);
    EXPECT_EQ(link["redirectStatus"], 301);
    EXPECT_EQ(link["passwordProtected"], true) << "untouched";
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/edit-me"))["longUrl"], "https://e.com/new") << "kept before the answer";

    ASSERT_EQ(Must("PATCH", "/api/v1/links/edit-me", R"({"password":"second-pass"})", Bearer()).status, 200);
    EXPECT_TRUE(PasswordMatches("second-pass", store_.Record("edit-me")->rules.passwordHash));
    const Answer cleared = Must("PATCH", "/api/v1/links/edit-me", R"({"password":null})", Bearer());
    EXPECT_EQ(Json(cleared)["passwordProtected"], false);

    EXPECT_EQ(Must("PATCH", "/api/v1/links/edit-me", R"({"tags":[]})").status, 401);
    EXPECT_EQ(Json(Must("PATCH", "/api/v1/links/nothing-here", R"({"tags":[]})", Bearer()))["code"],
              "link_not_found");
    store_.down = true;
    EXPECT_EQ(Must("PATCH", "/api/v1/links/edit-me", R"({"tags":[]})", Bearer()).status, 503);
}

TEST_F(WebFace, FieldLimitsAreRefusedWithACodeAndNothingStored)
{
    struct Case {
        std::string fields;
        int status;
        std::string code;
    };
    const std::string soon = IsoTime(NowSeconds() + 60);
    const std::vector<Case> cases = {
        {R"("tags":"a")", 422, "invalid_tags"},
        {R"("tags":[1])", 422, "invalid_tags"},
        {R"("tags":[""])", 422, "invalid_tag_length"},
        {R"("tags":[")" + std::string(MaxTagBytes + 1, 't') + "\"]", 422, "invalid_tag_length"},
        {R"("tags":["a\u0001"])", 422, "invalid_tags"},
        {"\"tags\":[" + [] {
             std::string many;
             for (std::size_t i = 0; i <= MaxTags; ++i)
                 many += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
             return many;
         }() + "]",
         422, "too_many_tags"},
        {R"("expiresAt":"2020-01-01T00:00:00Z")", 422, "expiry_in_past"},
        {R"("expiresAt":"2300-01-01T00:00:00Z")", 422, "expiry_too_far"},
        {R"("expiresAt":"2030-01-01T00:00:00")", 422, "invalid_expiry"},
        {R"("expiresAt":"tomorrow")", 422, "invalid_expiry"},
        {R"("expiresAt":1893456000)", 422, "invalid_expiry"},
        {R"("maxVisits":0)", 422, "invalid_max_visits"},
        {R"("maxVisits":1000000001)", 422, "invalid_max_visits"},
        {R"("maxVisits":2.5)", 422, "invalid_max_visits"},
        {R"("maxVisits":"3")", 422, "invalid_max_visits"},
        {R"("password":"short")", 422, "invalid_password_length"},
        {R"("password":")" + std::string(MaxPasswordBytes + 1, 'p') + "\"", 422, "invalid_password_length"},
        {R"("password":12345678)", 422, "invalid_password"},
        {R"("redirectStatus":303)", 422, "invalid_redirect_status"},
        {R"("redirectStatus":"301")", 422, "invalid_redirect_status"},
        {R"("forwardQuery":1)", 422, "invalid_forward_query"},
        {R"("url":"https://e.com/\u0000")", 400, "invalid_url"},
        {R"("shortCode":"abc")", 422, "unknown_field"},
    };
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/kept","alias":"kept","maxVisits":3})", Bearer())
                  .status,
              201);
    const auto before = store_.Record("kept");
    for (const Case &c : cases) {
        for (const std::string method : {"POST", "PATCH"}) {
            const std::string body = method == "POST" ? R"({"url":"https://e.com/new",)" + c.fields + "}"
                                                      : "{" + c.fields + "}";
            const Answer reply =
                Must(method, method == "POST" ? "/api/v1/links" : "/api/v1/links/kept", body, Bearer());
            EXPECT_EQ(reply.status, c.status) << method << " " << body.substr(0, 80);
            EXPECT_EQ(Json(reply)["code"], c.code) << method << " " << body.substr(0, 80) << "\n" << reply.body;
        }
    }
    // Beside the shared limits, each endpoint has its own.
    EXPECT_EQ(Json(Must("PATCH", "/api/v1/links/kept", "{}", Bearer()))["code"], "nothing_to_change");
    EXPECT_EQ(Json(Must("PATCH", "/api/v1/links/kept", R"({"alias":"other"})", Bearer()))["code"], "alias_fixed");
    EXPECT_EQ(Json(Must("POST", "/api/v1/links", R"({"url":"https://e.com/d","domain":"other.example"})", Bearer()))["code"],
              "unknown_domain");
    EXPECT_EQ(std::get<long long>(store_.Count()), 1) << "nothing new stored";
    const auto after = store_.Record("kept");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->longLink, before->longLink);
    EXPECT_EQ(after->rules, before->rules) << "nothing changed";
    // The edge values themselves pass.
    EXPECT_EQ(Must("PATCH", "/api/v1/links/kept",
                   R"({"maxVisits":1000000000,"expiresAt":")" + soon + R"(","password":"12345678"})", Bearer())
                  .status,
              200);
}

TEST(IsoTimes, ZonesAndFractions)
{
    struct Case {
        std::string text;
        std::optional<long long> seconds;
    };
    for (const Case &c : std::vector<Case>{
             {"2030-01-02T03:04:05Z", 1893553445},
             {"2030-01-02T11:04:05+08:00", 1893553445},
             {"2030-01-01T22:04:05-0500", 1893553445},
             {"2030-01-02T03:04:05.250Z", 1893553445},
             {"2030-01-02T03:04:05", std::nullopt},
             {"2030-01-02T03:04:05.Z", std::nullopt},
             {"2030-01-02 03:04:05Z", std::nullopt},
             {"2030-01-02T03:04:05Zjunk", std::nullopt},
         })
        EXPECT_EQ(ParseIsoTime(c.text), c.seconds) << c.text;
}

TEST_F(WebFace, ListPagesThroughEveryLinkWithFilters)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Must("POST", "/api/v1/links",
                       R"({"url":"https://e.com/)" + std::to_string(i) + R"(","tags":[")" + (i % 2 ? "odd" : "even") +
                           "\"]}",
                       Bearer())
                      .status,
                  201);
    std::vector<std::string> seen;
    std::string cursor;
    for (int page = 0; page < 10; ++page) {
        const Answer reply = Must("GET", "/api/v1/links?limit=2" + (cursor.empty() ? "" : "&cursor=" + cursor));
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json body = Json(reply);
        EXPECT_LE(body["links"].size(), 2u);
        for (const json &link : body["links"])
            seen.push_back(link["longUrl"]);
        if (body["nextCursor"].is_null())
            break;
        cursor = body["nextCursor"];
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"https://e.com/4", "https://e.com/3", "https://e.com/2",
                                              "https://e.com/1", "https://e.com/0"}))
        << "newest first, each once";

    const json odd = Json(Must("GET", "/api/v1/links?tag=odd"));
    ASSERT_EQ(odd["links"].size(), 2u);
    EXPECT_EQ(odd["links"][0]["tags"], json({"odd"}));
    EXPECT_TRUE(odd["nextCursor"].is_null());
    const json found = Json(Must("GET", "/api/v1/links?q=e.com%2F3"));
    ASSERT_EQ(found["links"].size(), 1u);
    EXPECT_EQ(found["links"][0]["longUrl"], "https://e.com/3");

    struct Case {
        std::string query, code;
    };
    for (const Case &c : std::vector<Case>{{"limit=0", "invalid_limit"},
                                           {"limit=1001", "invalid_limit"},
                                           {"limit=2x", "invalid_limit"},
                                           {"order=new", "unknown_parameter"},
                                           {"q=%ZZ", "bad_query"},
                                           {"cursor=no-such-code", "invalid_cursor"}}) {
        const Answer reply = Must("GET", "/api/v1/links?" + c.query);
        EXPECT_EQ(reply.status, 400) << c.query;
        EXPECT_EQ(Json(reply)["code"], c.code) << c.query;
    }
}

namespace {

// A short link's answer as the service's redirect route gives it.
Answer Visit(WebService &Web, const std::string &Code, std::string_view Query = {})
{
    auto found = Web.LookUp(Code);
    const auto *link = std::get_if<std::optional<LinkTarget>>(&found);
    if (link == nullptr || !link->has_value())
        return MakeAnswer(link == nullptr ? 503 : 404, {});
    Request request{"GET", {}, Query, {}, "192.0.2.9", {}};
    return Web.RedirectOf(request, Code, **link);
}

} // namespace

TEST_F(WebFace, RedirectsFollowTheLinksRules)
{
    struct Case {
        std::string fields, query;
        int status;
        std::string location;
    };
    int made = 0;
    for (const Case &c : std::vector<Case>{
             {R"("url":"https://e.com/a")", "utm=x", 302, "https://e.com/a"},
             {R"("url":"https://e.com/a","redirectStatus":301)", "", 301, "https://e.com/a"},
             {R"("url":"https://e.com/a","redirectStatus":307)", "", 307, "https://e.com/a"},
             {R"("url":"https://e.com/a","redirectStatus":308)", "", 308, "https://e.com/a"},
             {R"("url":"https://e.com/a","forwardQuery":true)", "utm=x&y=2", 302, "https://e.com/a?utm=x&y=2"},
             {R"("url":"https://e.com/a?k=1","forwardQuery":true)", "utm=x", 302, "https://e.com/a?k=1&utm=x"},
             {R"("url":"https://e.com/a?","forwardQuery":true)", "utm=x", 302, "https://e.com/a?utm=x"},
             {R"("url":"https://e.com/a#top","forwardQuery":true)", "utm=x", 302, "https://e.com/a?utm=x#top"},
             {R"("url":"https://e.com/a","forwardQuery":true)", "", 302, "https://e.com/a"},
         }) {
        const std::string code = "rule" + std::to_string(++made);
        const Answer stored = Must("POST", "/api/v1/links", "{" + c.fields + R"(,"alias":")" + code + "\"}", Bearer());
        ASSERT_EQ(stored.status, 201) << stored.body;
        const Answer reply = Visit(*web_, code, c.query);
        EXPECT_EQ(reply.status, c.status) << c.fields;
        EXPECT_EQ(reply.location, c.location) << c.fields << " ?" << c.query;
    }
}

TEST_F(WebFace, LinksPastTheirExpiryOrVisitsAreGone)
{
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/twice","alias":"twice","maxVisits":2})", Bearer())
                  .status,
              201);
    EXPECT_EQ(Visit(*web_, "twice").status, 302);
    EXPECT_EQ(Visit(*web_, "twice").status, 302);
    const Answer gone = Visit(*web_, "twice");
    EXPECT_EQ(gone.status, 410);
    EXPECT_NE(gone.body.find("访问次数已用完"), std::string::npos);
    EXPECT_NE(gone.body.find("<main>"), std::string::npos) << "in the web face's look";
    EXPECT_EQ(gone.location, "");
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/twice"))["gone"], "visitLimit");
    EXPECT_TRUE(web_->Visits().Flush());
    EXPECT_EQ(Visit(*web_, "twice").status, 410) << "once the counts are written too";
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/twice"))["visits"], 2) << "a gone visit is not counted";

    ASSERT_EQ(Must("POST", "/api/v1/links",
                   R"({"url":"https://e.com/soon","alias":"soon","expiresAt":")" + IsoTime(NowSeconds() + 2) + "\"}",
                   Bearer())
                  .status,
              201);
    EXPECT_EQ(Visit(*web_, "soon").status, 302);
    // Edited into the past by the store (the API refuses a past time): the rule itself is what is tested.
    KurzoShare::LinkPatch past;
    past.expiresAt = std::optional<long long>(NowSeconds() - 1);
    std::promise<void> edited;
    store_.Update("soon", past, [&](UpdateResult) { edited.set_value(); });
    edited.get_future().wait();
    const Answer expired = Visit(*web_, "soon");
    EXPECT_EQ(expired.status, 410);
    EXPECT_NE(expired.body.find("已过期"), std::string::npos);
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/soon"))["gone"], "expired");
    // An edit that lifts the rule brings the link back.
    ASSERT_EQ(Must("PATCH", "/api/v1/links/soon", R"({"expiresAt":null})", Bearer()).status, 200);
    EXPECT_EQ(Visit(*web_, "soon").status, 302);
}

TEST_F(WebFace, APasswordLinkAsksAndTheRightPasswordRedirects)
{
    ASSERT_EQ(Must("POST", "/api/v1/links",
                   R"({"url":"https://e.com/secret","alias":"locked","password":"open sesame","forwardQuery":true})",
                   Bearer())
                  .status,
              201);
    const Answer form = Visit(*web_, "locked", "a=<b>");
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(form.location, "");
    EXPECT_NE(form.body.find("<form action=\"/unlock/locked?a=&lt;b&gt;\" method=\"post\""), std::string::npos)
        << form.body;
    EXPECT_NE(form.body.find("type=\"password\""), std::string::npos);
    EXPECT_EQ(form.body.find("e.com/secret"), std::string::npos) << "the target stays hidden";

    const Answer wrong = Must("POST", "/unlock/locked?a=1", "password=open+sesamE");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_NE(wrong.body.find("密码不正确"), std::string::npos);
    EXPECT_EQ(wrong.location, "");
    const Answer right = Must("POST", "/unlock/locked?a=1", "password=open+sesame");
    EXPECT_EQ(right.status, 302);
    EXPECT_EQ(right.location, "https://e.com/secret?a=1");
    EXPECT_EQ(Must("GET", "/unlock/locked").status, 405);
    EXPECT_EQ(Must("POST", "/unlock/nobody", "password=whatever1").status, 404);

    // Wrong passwords are slowed per address: after the burst, the next waits; another address does not.
    for (int i = 0; i < 10; ++i)
        Must("POST", "/unlock/locked", "password=guess-guess", {}, "198.51.100.7");
    const Answer slowed = Must("POST", "/unlock/locked", "password=open+sesame", {}, "198.51.100.7");
    EXPECT_EQ(slowed.status, 429);
    EXPECT_FALSE(Header(slowed, "Retry-After").empty());
    EXPECT_EQ(Must("POST", "/unlock/locked", "password=open+sesame", {}, "198.51.100.8").status, 302);
}

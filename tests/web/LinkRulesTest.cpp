// A short link's rules on its redirect, on an in-memory store: status,
// forwarded query, expiry and visit limit, the password form.

#include "WebFace.h"
#include "web/links/LinkFields.h"
#include "web/links/LinkJson.h"
#include "web/redirect/LinkPages.h"
#include "web/secrets/PasswordWork.h"
#include "web/reply/WebPage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <list>
#include <vector>

using namespace KurzoWebTest;

namespace {

// A short link's answer as the service's redirect route gives it.
Answer Visit(LinkStore &Store, WebService &Web, const std::string &Code, std::string_view Query = {})
{
    std::promise<FindResult> answer;
    Store.FindTarget(LinkName::OfKey(Code), [&answer](FindResult Found) { answer.set_value(std::move(Found)); });
    auto found = answer.get_future().get();
    const auto *link = std::get_if<std::optional<LinkTarget>>(&found);
    if (link == nullptr || !link->has_value())
        return MakeAnswer(link == nullptr ? 503 : 404, {});
    Request request{"GET", {}, Query, {}, "192.0.2.9", {}};
    std::promise<Answer> reply;
    Web.Redirect(request, Code, **link, [&reply](Answer Out) { reply.set_value(std::move(Out)); });
    return reply.get_future().get();
}

// A request answered whenever it is, its strings kept with it until then.
struct Sent {
    std::string path, body, client;
    Request request;
    std::promise<Answer> answer;
};

std::future<Answer> SendPost(const RouteTable &Routes, std::list<Sent> &Kept, std::string Path, std::string Body,
                             std::string Client)
{
    Sent &sent = Kept.emplace_back();
    sent.path = std::move(Path);
    sent.body = std::move(Body);
    sent.client = std::move(Client);
    sent.request = Request{"POST", sent.path, {}, sent.body, sent.client, {}};
    auto answer = sent.answer.get_future();
    auto outcome = Routes.Handle(sent.request);
    if (auto *ready = std::get_if<Answer>(&outcome))
        sent.answer.set_value(std::move(*ready));
    else
        std::get<Later>(outcome)(sent.request, [&sent](Answer Reply) { sent.answer.set_value(std::move(Reply)); });
    return answer;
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
        const Answer reply = Visit(store_, *web_, code, c.query);
        EXPECT_EQ(reply.status, c.status) << c.fields;
        EXPECT_EQ(reply.location, c.location) << c.fields << " ?" << c.query;
    }
}

TEST_F(WebFace, LinksPastTheirExpiryOrVisitsAreGone)
{
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/twice","alias":"twice","maxVisits":2})", Bearer())
                  .status,
              201);
    EXPECT_EQ(Visit(store_, *web_, "twice").status, 302);
    EXPECT_EQ(Visit(store_, *web_, "twice").status, 302);
    const Answer gone = Visit(store_, *web_, "twice");
    EXPECT_EQ(gone.status, 410);
    EXPECT_NE(gone.body.find("访问次数已用完"), std::string::npos);
    EXPECT_NE(gone.body.find("<main id=\"main\""), std::string::npos) << "in the web face's look";
    EXPECT_EQ(gone.location, "");
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/twice", {}, Bearer()))["gone"], "visitLimit");
    EXPECT_TRUE(web_->Visits().Flush());
    EXPECT_EQ(Visit(store_, *web_, "twice").status, 410) << "once the counts are written too";
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/twice", {}, Bearer()))["visits"], 2) << "a gone visit is not counted";

    ASSERT_EQ(Must("POST", "/api/v1/links",
                   R"({"url":"https://e.com/soon","alias":"soon","expiresAt":")" + IsoTime(NowSeconds() + 2) + "\"}",
                   Bearer())
                  .status,
              201);
    EXPECT_EQ(Visit(store_, *web_, "soon").status, 302);
    // Edited into the past by the store (the API refuses a past time): the rule itself is what is tested.
    KurzoShare::LinkPatch past;
    past.expiresAt = std::optional<long long>(NowSeconds() - 1);
    std::promise<void> edited;
    store_.Update(LinkName::OfKey("soon"), past, [&](UpdateResult) { edited.set_value(); });
    edited.get_future().wait();
    const Answer expired = Visit(store_, *web_, "soon");
    EXPECT_EQ(expired.status, 410);
    EXPECT_NE(expired.body.find("已过期"), std::string::npos);
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/soon", {}, Bearer()))["gone"], "expired");
    // An edit that lifts the rule brings the link back.
    ASSERT_EQ(Must("PATCH", "/api/v1/links/soon", R"({"expiresAt":null})", Bearer()).status, 200);
    EXPECT_EQ(Visit(store_, *web_, "soon").status, 302);
}

TEST_F(WebFace, APasswordLinkAsksAndTheRightPasswordRedirects)
{
    ASSERT_EQ(Must("POST", "/api/v1/links",
                   R"({"url":"https://e.com/secret","alias":"locked","password":"open sesame","forwardQuery":true})",
                   Bearer())
                  .status,
              201);
    const Answer form = Visit(store_, *web_, "locked", "a=<b>");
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

// Wrong passwords from 64 addresses, each its whole burst at once, against one link: another
// link's right password is still checked and a new password still hashed (by outcome: each is
// answered, whatever the time), and the attacked link tells every attempt past its limit (its
// own, from any address, or its queue's) to wait, never that the service is unavailable.
TEST_F(WebFace, AFloodOfWrongPasswordsAgainstOneLinkCostsOnlyThatLink)
{
    for (const char *made : {R"({"url":"https://e.com/a","alias":"flooded","password":"right-one-for-a"})",
                             R"({"url":"https://e.com/b","alias":"spared","password":"right-one-for-b"})"})
        ASSERT_EQ(Must("POST", "/api/v1/links", made, Bearer()).status, 201);
    std::list<Sent> kept;
    std::vector<std::future<Answer>> flood;
    for (int address = 0; address < 64; ++address)
        for (int i = 0; i < 5; ++i)
            flood.push_back(SendPost(routes_, kept, "/unlock/flooded", "password=wrong-guess-" + std::to_string(i),
                                     "198.51.100." + std::to_string(address)));

    const Answer spared = Must("POST", "/unlock/spared", "password=right-one-for-b", {}, "203.0.113.1");
    EXPECT_EQ(spared.status, 302);
    EXPECT_EQ(spared.location, "https://e.com/b");
    EXPECT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/c","password":"a-new-password"})", Bearer()).status,
              201);

    int waits = 0;
    for (auto &answer : flood) {
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "a flooding attempt was never answered";
            web_.reset(); // answers what is queued while the requests are still kept
            return;
        }
        const Answer reply = answer.get();
        EXPECT_TRUE(reply.status == 403 || reply.status == 429) << reply.status;
        if (reply.status == 429) {
            ++waits;
            EXPECT_FALSE(Header(reply, "Retry-After").empty());
            EXPECT_NE(reply.body.find("秒后再试"), std::string::npos);
        }
    }
    EXPECT_GT(waits, 0);
    // The limit is the link's, from every address: fresh ones are told to wait once it is spent.
    Answer fresh;
    for (int i = 0; i < 20 && fresh.status != 429; ++i)
        fresh = Must("POST", "/unlock/flooded", "password=one-more-guess", {}, "203.0.113." + std::to_string(10 + i));
    EXPECT_EQ(fresh.status, 429);
    EXPECT_FALSE(Header(fresh, "Retry-After").empty());
}

// The page a visit gets is the same page as the one with an error, but the
// error, for every code and query, each page holding its own action only.
TEST(PasswordPage, EveryVisitGetsItsOwnEscapedActionInTheSamePage)
{
    struct Case {
        std::string_view code, query, action;
    };
    const Case cases[] = {
        {"abc", "", "/unlock/abc"},
        {"locked", "a=<b>&c=\"d\"", "/unlock/locked?a=&lt;b&gt;&amp;c=&quot;d&quot;"},
        {"x1", "q='1'", "/unlock/x1?q=&#39;1&#39;"},
    };
    constexpr std::string_view Error = "密码不正确。";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const std::string page = PasswordPage(c.code, c.query, {});
        EXPECT_NE(page.find("<form action=\"" + std::string(c.action) + "\" method=\"post\""), std::string::npos)
            << page;
        EXPECT_EQ(page.find("/unlock/", page.find("/unlock/") + 1), std::string::npos) << "one action only";
        std::string withError = PasswordPage(c.code, c.query, Error);
        const std::string errorLine = "<p class=\"error\" role=\"alert\" id=\"error\">" + std::string(Error) + "</p>\n";
        const std::size_t at = withError.find(errorLine);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(withError.erase(at, errorLine.size()), page);
    }
}

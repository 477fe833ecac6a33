// The viewer's own pages ("/links", "/links/CODE") on a real SQLite store,
// with three fixed sessions (two users and an admin), through the route
// table as the server calls it.

#include "LoopbackHttp.h"
#include "OwnPagesFixture.h"
#include "TempDir.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/visits/VisitDays.h"
#include "web/WebService.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

using namespace KurzoShare;
using namespace KurzoTest;
using namespace KurzoShare::Web;
using namespace KurzoOwnPagesTest;

namespace {

// Each test gets an empty SQLite store in a fresh temporary directory. A WebService on
// s.example:8080 answers through a route table that is asked in-process.
class OwnPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = OpenSqliteIn(dir_.path());
        ASSERT_TRUE(store_);
        web_ = std::make_unique<WebService>(*store_, PagesConfig(std::make_shared<FixedViewers>()));
        web_->AddRoutes(routes_);
    }

    // Links of Owner at the given times, with their codes.
    void Put(std::vector<std::tuple<std::string, long long, long long>> Links, std::vector<std::string> Tags = {},
             std::string Target = {})
    {
        std::vector<LinkRecord> records;
        for (const auto &[code, owner, at] : Links) {
            LinkRecord record;
            record.code = code;
            record.longLink = Target.empty() ? "https://example.com/" + code : Target;
            record.createdAt = at;
            record.owner = owner;
            record.alias = true;
            record.tags = Tags;
            records.push_back(std::move(record));
        }
        auto report = Await<StoreResult<ImportReport>>([&](auto Done) { store_->ImportRecords(records, {}, Done); });
        ASSERT_TRUE(std::holds_alternative<ImportReport>(report));
        // Comparing added with the number of records catches any record the store did not add.
        ASSERT_EQ(std::get<ImportReport>(report).counts.added, static_cast<long long>(records.size()));
    }

    // A missing link and a failed read both give nullopt.
    std::optional<LinkRecord> Record(const std::string &Code)
    {
        auto read = Await<StoreResult<std::optional<LinkRecord>>>([&](auto Done) { store_->Get(LinkName::OfKey(Code), Done); });
        return std::holds_alternative<StoreError>(read) ? std::nullopt : std::get<std::optional<LinkRecord>>(read);
    }

    // A null Who sends an empty Cookie, which FixedViewers takes as nobody. Origin is always sent,
    // empty unless given, and the successful posts below show that an empty one is let through.
    Answer Ask(std::string_view Method, std::string_view Target, const Viewer *Who, std::string_view Body = {},
               std::string_view Origin = {})
    {
        const std::string cookie = Who ? "session=" + Who->name : "";
        return AskRoutes(routes_, Method, Target, Body, {{"Cookie", cookie}, {"Origin", std::string(Origin)}});
    }

    // A whole edit form as the page sends it, with Change laid over.
    static std::string Form(const Viewer &Who, std::map<std::string, std::string> Change = {})
    {
        // The defaults make a complete valid edit. A Change value of "<absent>" leaves that field
        // out of the body entirely, which is how a post with no csrf is made. Fields go out in key
        // order, each form-encoded.
        std::map<std::string, std::string> fields{{"csrf", Who.csrf}, {"url", "https://example.com/edited"},
                                                  {"tags", "a, b"}, {"expires", ""}, {"maxVisits", ""},
                                                  {"redirectStatus", "302"}, {"password", ""}};
        for (auto &[key, value] : Change)
            fields[key] = value;
        std::string body;
        for (const auto &[key, value] : fields)
            if (value != "<absent>")
                body += (body.empty() ? "" : "&") + key + "=" + KurzoTest::FormEncoded(value);
        return body;
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<LinkStore> store_;
    std::unique_ptr<WebService> web_;
    RouteTable routes_;
};

TEST_F(OwnPagesTest, ListShowsTheViewersLinksNewestFirstAndFilters)
{
    Put({{"alice-old", 1, 1000}, {"alice-new", 1, 3000}, {"bob-one", 2, 2000}});
    Put({{"alice-tagged", 1, 1500}}, {"work", "blue"});
    // Rows come newest first by creation time: alice-new (3000), alice-tagged (1500), alice-old
    // (1000). Root also sees bob-one (2000) between them. Search matches the code or the target
    // but never leaves the viewer's own links.
    const struct {
        const char *name;
        const Viewer *who;
        std::string target;
        std::vector<std::string> rows;
    } cases[] = {
        {"a user: their own only", &Alice, "/links", {"alice-new", "alice-tagged", "alice-old"}},
        {"the other user", &Bob, "/links", {"bob-one"}},
        {"an admin: everyone's", &Root, "/links", {"alice-new", "bob-one", "alice-tagged", "alice-old"}},
        {"search in the code", &Alice, "/links?q=old", {"alice-old"}},
        {"search in the target", &Alice, "/links?q=example.com%2Falice-n", {"alice-new"}},
        {"search never reaches another's", &Alice, "/links?q=bob", {}},
        {"tag", &Alice, "/links?tag=work", {"alice-tagged"}},
        {"tag and search", &Root, "/links?tag=blue&q=tagged", {"alice-tagged"}},
    };
    for (const auto &c : cases) {
        const Answer page = Ask("GET", c.target, c.who);
        EXPECT_EQ(page.status, 200) << c.name;
        EXPECT_EQ(RowCodes(page.body), c.rows) << c.name;
    }
    // An after cursor that does not parse is refused with 400 rather than ignored.
    const Answer bad = Ask("GET", "/links?after=not-a-cursor", &Alice);
    EXPECT_EQ(bad.status, 400);
}

TEST_F(OwnPagesTest, NobodySignedInIsSentToSignInAndBack)
{
    // next is the whole target encoded once more, query included, so %20 becomes %2520. A POST is
    // redirected the same way, and its body is never read.
    const struct {
        const char *method, *target, *next;
    } cases[] = {
        {"GET", "/links?q=a%20b", "%2Flinks%3Fq%3Da%2520b"},
        {"GET", "/links/some-code", "%2Flinks%2Fsome-code"},
        {"POST", "/links/some-code/delete", "%2Flinks%2Fsome-code%2Fdelete"},
    };
    for (const auto &c : cases) {
        const Answer reply = Ask(c.method, c.target, nullptr, "csrf=x");
        EXPECT_EQ(reply.status, 303) << c.target;
        EXPECT_EQ(reply.location, std::string("/login?next=") + c.next) << c.target;
    }
}

TEST_F(OwnPagesTest, PagesWalkBothWaysAndStayRightWhileLinksAreAdded)
{
    // The 45 links run from time 10000 down to 9978, two to a second. expected keeps insertion
    // order, so p100 comes before p101 within a second; this also fixes the tie order.
    std::vector<std::tuple<std::string, long long, long long>> links;
    std::vector<std::string> expected;
    // Two links a second, so that codes order links of the same second.
    for (int i = 0; i < 45; ++i)
        links.emplace_back("p" + std::to_string(100 + i), 1, 10'000 - i / 2);
    for (const auto &[code, owner, at] : links)
        expected.push_back(code);
    Put(links);
    // Bob's link falls among Alice's times and must never show up in her walk.
    Put({{"bobs", 2, 9'000}});

    std::vector<std::string> walked;
    std::vector<std::string> pages{"/links"};
    // The walk ends at an empty next href or after five pages.
    for (int page = 0; page < 5 && !pages.back().empty(); ++page) {
        const Answer reply = Ask("GET", pages.back(), &Alice);
        ASSERT_EQ(reply.status, 200) << pages.back();
        const auto rows = RowCodes(reply.body);
        // Only the first page lacks a previous link.
        EXPECT_EQ(HrefOf(reply.body, "previous").empty(), page == 0) << page;
        walked.insert(walked.end(), rows.begin(), rows.end());
        // Newer links come in between pages: they belong before the first page, not in the walk.
        Put({{"new" + std::to_string(page), 1, 20'000 + page}});
        pages.push_back(HrefOf(reply.body, "next"));
    }
    EXPECT_EQ(walked, expected);
    // pages holds "/links" plus one next per page. The 45 links fill pages of 20, 20 and 5, and
    // the third page's next is empty, which makes four entries.
    ASSERT_EQ(pages.size(), 4u) << "three pages, the last without a next";

    // Back from the last page: the pages before it, the new links first.
    std::vector<std::string> back;
    // pages[2] is the third page; pages[3] is its empty next. The walk back starts from that third
    // page's previous link.
    std::string previous = HrefOf(Ask("GET", pages[pages.size() - 2], &Alice).body, "previous");
    for (int page = 0; page < 5 && !previous.empty(); ++page) {
        const Answer reply = Ask("GET", previous, &Alice);
        ASSERT_EQ(reply.status, 200) << previous;
        const auto rows = RowCodes(reply.body);
        // Each earlier page is put in front, so back ends newest first.
        back.insert(back.begin(), rows.begin(), rows.end());
        previous = HrefOf(reply.body, "previous");
    }
    // Three pages walked, a new link after each.
    std::vector<std::string> before{"new2", "new1", "new0"};
    before.insert(before.end(), expected.begin(), expected.begin() + 40);
    EXPECT_EQ(back, before);
}

TEST_F(OwnPagesTest, EachRowDrawsItsOwnLastThirtyDaysFromOneRead)
{
    Put({{"busy", 1, 2000}, {"quiet", 1, 1000}});
    const long long today = DayOf(std::chrono::system_clock::now());
    VisitFacts recent{today, "", "Firefox", "Linux", "desktop", "", ""};
    VisitFacts old = recent;
    old.day = today - 40;
    // PagesConfig writes visits only hourly, so RecordVisitsNow writes them here directly. busy's
    // total is 7, while its per-day facts hold 3 today and 4 forty days ago.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(
        RecordVisitsNow(*store_, {{"busy", 7}}, {{"busy", recent, 3}, {"busy", old, 4}})));
    const Answer page = Ask("GET", "/links", &Alice);
    ASSERT_EQ(page.status, 200);
    const auto busy = page.body.find("data-code=\"busy\"");
    const auto quiet = page.body.find("data-code=\"quiet\"");
    ASSERT_NE(busy, std::string::npos);
    ASSERT_NE(quiet, std::string::npos);
    // busy (2000) is newer than quiet (1000), so its row comes first. The busy row runs up to
    // quiet's data-code, and quiet's row runs to the end of the page.
    const std::string busyRow = page.body.substr(busy, quiet - busy);
    const std::string quietRow = page.body.substr(quiet);
    // The row shows the whole total of 7. Its 30-day caption and line count only the 3 from today,
    // leaving out the 4 from forty days back.
    EXPECT_NE(busyRow.find("visits\">7<"), std::string::npos) << "the link's whole count";
    EXPECT_NE(busyRow.find("最近 30 天共 3 次访问"), std::string::npos) << "only the last 30 days on the line";
    EXPECT_NE(quietRow.find("最近 30 天共 0 次访问"), std::string::npos);
    EXPECT_NE(busyRow.find("<polyline"), std::string::npos);
    EXPECT_EQ(quietRow.find("<polyline"), std::string::npos) << "no visits draw no line";
    // The one script is the copy buttons'; the lines are the service's own drawing.
    EXPECT_EQ(page.body.find("<script"), page.body.find("<script src=\"/copy.js\">"));
    EXPECT_EQ(page.body.find("<script", page.body.find("<script") + 1), std::string::npos);
}

TEST_F(OwnPagesTest, LinkPageShowsTheFormCopyFieldQrCodeAndVisits)
{
    Put({{"mine", 1, 1000}}, {"x"});
    const long long today = DayOf(std::chrono::system_clock::now());
    ASSERT_TRUE(std::holds_alternative<std::monostate>(
        RecordVisitsNow(*store_, {{"mine", 2}}, {{"mine", {today, "news.example", "Chrome", "Android", "phone", "DE", ""}, 2}})));
    const Answer page = Ask("GET", "/links/mine", &Alice);
    ASSERT_EQ(page.status, 200);
    // The page must hold the read-only copy field with the full short address, the QR image, the
    // referrer row with its count, Alice's token, the stored target, status 302 selected, and the
    // delete link.
    for (const char *part : {"id=\"short\" readonly value=\"http://s.example:8080/mine\"", "src=\"/mine.svg\"",
                             "id=\"visit-chart\"", "<td>news.example</td><td>2</td>", "id=\"top-countries\"",
                             "name=\"csrf\" value=\"alice-form-token-0123456789\"", "value=\"https://example.com/mine\"",
                             "value=\"302\" selected", "href=\"/links/mine/delete\""})
        EXPECT_NE(page.body.find(part), std::string::npos) << part;
    // An unknown code gives 404, and PUT on an existing link gives 405.
    EXPECT_EQ(Ask("GET", "/links/nothing-here", &Alice).status, 404);
    EXPECT_EQ(Ask("PUT", "/links/mine", &Alice).status, 405);
}

TEST_F(OwnPagesTest, ValidEditIsStoredAndAnsweredByARedirectToAPageThatSaysSo)
{
    Put({{"mine", 1, 1000}});
    // Tags are split on both the ASCII and the full-width comma and trimmed. The stored list comes
    // out deduplicated and in byte order: a, b, then the CJK tag.
    const Answer saved = Ask("POST", "/links/mine", &Alice,
                             Form(Alice, {{"tags", "新闻， a,a , b"}, {"expires", "2099-01-02T03:04"}, {"maxVisits", "50"},
                                          {"redirectStatus", "308"}, {"forwardQuery", "1"}, {"password", "secret-words"}}));
    ASSERT_EQ(saved.status, 303) << saved.body;
    EXPECT_EQ(saved.location, "/links/mine?saved=1");
    const auto record = Record("mine");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->longLink, "https://example.com/edited");
    EXPECT_EQ(record->tags, (std::vector<std::string>{"a", "b", "新闻"}));
    // The expiry is read as UTC: 2099-01-02T03:04 becomes 4071006240 seconds.
    EXPECT_EQ(record->rules.expiresAt, 4071006240LL) << "2099-01-02T03:04:00Z";
    EXPECT_EQ(record->rules.maxVisits, 50);
    EXPECT_EQ(record->rules.redirectStatus, 308);
    EXPECT_TRUE(record->rules.forwardQuery);
    // The password is stored hashed and checked with PasswordMatches.
    EXPECT_TRUE(PasswordMatches("secret-words", record->rules.passwordHash));

    // After the redirect, the page shows the notice and the stored expiry in the form's minute
    // format. A clearPassword box appears because a password is set.
    const Answer after = Ask("GET", saved.location, &Alice);
    EXPECT_NE(after.body.find("role=\"status\" id=\"notice\" class=\"notice\">已保存。"), std::string::npos);
    EXPECT_NE(after.body.find("value=\"2099-01-02T03:04\""), std::string::npos) << "the form shows what is stored";
    EXPECT_NE(after.body.find("id=\"clearPassword\""), std::string::npos);

    // Clearing: the password, the limits, the tags; a box not sent is off.
    ASSERT_EQ(Ask("POST", "/links/mine", &Alice, Form(Alice, {{"tags", ""}, {"clearPassword", "1"}})).status, 303);
    const auto cleared = Record("mine");
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->tags.empty());
    EXPECT_EQ(cleared->rules.passwordHash, "");
    EXPECT_EQ(cleared->rules.expiresAt, std::nullopt);
    EXPECT_EQ(cleared->rules.maxVisits, std::nullopt);
    EXPECT_FALSE(cleared->rules.forwardQuery);
}

TEST_F(OwnPagesTest, LinkPastItsExpiryKeepsItWhileOtherFieldsChange)
{
    LinkRecord record;
    record.code = "expired";
    record.longLink = "https://example.com/expired";
    record.createdAt = 1000;
    record.owner = 1;
    record.alias = true;
    // The stored expiry carries 10 seconds, which the form's minute precision cannot show.
    record.rules.expiresAt = 1'000'030; // 1970-01-12T13:47:10Z, seconds and all
    auto put = Await<StoreResult<ImportReport>>([&](auto Done) { store_->ImportRecords({record}, {}, Done); });
    ASSERT_TRUE(std::holds_alternative<ImportReport>(put));
    const std::string shown = "1970-01-12T13:47";
    // The form shows that expiry cut to 13:47.
    ASSERT_NE(Ask("GET", "/links/expired", &Alice).body.find("value=\"" + shown + "\""), std::string::npos);

    // The form sends back what it showed: the expiry is left as it is, to the second.
    const Answer saved = Ask("POST", "/links/expired", &Alice,
                             Form(Alice, {{"url", record.longLink}, {"expires", shown}, {"tags", "kept"}}));
    // Sending back exactly the shown minute, though it is in the past, passes and keeps 1'000'030
    // to the second. A changed expiry in the past, such as 1970-01-13, gets 422.
    ASSERT_EQ(saved.status, 303) << saved.body;
    const auto after = Record("expired");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rules.expiresAt, 1'000'030);
    EXPECT_EQ(after->tags, std::vector<std::string>{"kept"});
    // A changed expiry is checked as any other.
    EXPECT_EQ(Ask("POST", "/links/expired", &Alice, Form(Alice, {{"expires", "1970-01-13T00:00"}})).status, 422);
}

TEST_F(OwnPagesTest, RefusedEditChangesNothingAndSaysWhyWithWhatWasTyped)
{
    Put({{"mine", 1, 1000}}, {"keep"});
    // Bad targets get 400 and other bad fields 422. The limits shown are: 21 tags are too many, a
    // 65-character tag is too long, maxVisits must be 1 to 1000000000, 303 is not an allowed
    // status, "short" is too short a password, and a password cannot be set and cleared at once.
    const struct {
        const char *name;
        std::map<std::string, std::string> change;
        int status;
    } cases[] = {
        {"not http", {{"url", "ftp://example.com/x"}}, 400},
        {"a link to this service", {{"url", "http://s.example:8080/loop"}}, 400},
        {"no url", {{"url", ""}}, 400},
        {"too many tags", {{"tags", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21"}}, 422},
        {"a tag too long", {{"tags", std::string(65, 't')}}, 422},
        {"visit limit zero", {{"maxVisits", "0"}}, 422},
        {"visit limit not a number", {{"maxVisits", "12abc"}}, 422},
        {"visit limit too high", {{"maxVisits", "1000000001"}}, 422},
        {"expiry in the past", {{"expires", "2001-01-01T00:00"}}, 422},
        {"expiry not a time", {{"expires", "tomorrow"}}, 422},
        {"redirect status not allowed", {{"redirectStatus", "303"}}, 422},
        {"password too short", {{"password", "short"}}, 422},
        {"password set and cleared", {{"password", "long-enough-one"}, {"clearPassword", "1"}}, 422},
    };
    for (const auto &c : cases) {
        const Answer reply = Ask("POST", "/links/mine", &Alice, Form(Alice, c.change));
        EXPECT_EQ(reply.status, c.status) << c.name;
        // Every refusal carries an alert, and when the url was changed the page shows what was
        // typed.
        EXPECT_NE(reply.body.find("role=\"alert\""), std::string::npos) << c.name;
        if (c.change.count("url")) {
            EXPECT_NE(reply.body.find("value=\"" + c.change.at("url") + "\""), std::string::npos) << c.name;
        }
        // After each refusal the stored target and tags are exactly as before.
        const auto record = Record("mine");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->longLink, "https://example.com/mine") << c.name;
        EXPECT_EQ(record->tags, std::vector<std::string>{"keep"}) << c.name;
    }
    // %ZZ cannot be decoded, so the csrf is never read and the post is refused with 403 before any
    // field is checked.
    EXPECT_EQ(Ask("POST", "/links/mine", &Alice, "url=%ZZ&csrf=" + Alice.csrf).status, 403)
        << "a body that does not decode has no token either";
}

TEST_F(OwnPagesTest, FormsWithoutTheSessionsTokenAreRefused)
{
    Put({{"mine", 1, 1000}});
    // Each case is refused on both edit and delete: no token, an empty one, one differing in its
    // last character, a prefix, Bob's token, or the right token with another site's Origin.
    const struct {
        const char *name;
        std::string csrf;
        std::string origin;
    } cases[] = {
        {"missing", "<absent>", ""},
        {"empty", "", ""},
        {"wrong", "alice-form-token-0123456780", ""},
        {"shorter", "alice-form-token", ""},
        {"another session's", Bob.csrf, ""},
        {"right token from another site", Alice.csrf, "https://evil.example"},
    };
    for (const auto &c : cases) {
        for (const char *target : {"/links/mine", "/links/mine/delete"}) {
            const Answer reply = Ask("POST", target, &Alice, Form(Alice, {{"csrf", c.csrf}}), c.origin);
            EXPECT_EQ(reply.status, 403) << c.name << " " << target;
        }
        const auto record = Record("mine");
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->longLink, "https://example.com/mine") << c.name;
    }
    // An Origin equal to the service's own base passes.
    EXPECT_EQ(Ask("POST", "/links/mine", &Alice, Form(Alice), "http://s.example:8080").status, 303)
        << "the service's own page";
}

TEST_F(OwnPagesTest, DeleteAsksFirstThenDeletesAndSaysSo)
{
    Put({{"mine", 1, 1000}, {"other", 1, 900}});
    // A GET on the delete address only asks. Its form posts back to the same address with the
    // session's token.
    const Answer ask = Ask("GET", "/links/mine/delete", &Alice);
    ASSERT_EQ(ask.status, 200);
    EXPECT_NE(ask.body.find("action=\"/links/mine/delete\""), std::string::npos);
    EXPECT_NE(ask.body.find("name=\"csrf\" value=\"" + Alice.csrf + "\""), std::string::npos);
    EXPECT_TRUE(Record("mine")) << "asking deletes nothing";

    // The 303 goes to the list with deleted=CODE, and that list's notice names the code.
    const Answer gone = Ask("POST", "/links/mine/delete", &Alice, "csrf=" + Alice.csrf);
    ASSERT_EQ(gone.status, 303);
    EXPECT_EQ(gone.location, "/links?deleted=mine");
    EXPECT_FALSE(Record("mine"));
    EXPECT_TRUE(Record("other"));
    const Answer list = Ask("GET", gone.location, &Alice);
    EXPECT_NE(list.body.find("role=\"status\" id=\"notice\" class=\"notice\">已删除短网址 mine。"), std::string::npos);
    EXPECT_EQ(RowCodes(list.body), std::vector<std::string>{"other"});
    // Deleting again gives 404 because the link is gone.
    EXPECT_EQ(Ask("POST", "/links/mine/delete", &Alice, "csrf=" + Alice.csrf).status, 404);
}

TEST_F(OwnPagesTest, AnotherUsersLinkIsNoLinkAtAllButToAnAdmin)
{
    Put({{"alices", 1, 1000}});
    const struct {
        const char *method, *target;
        bool form;
    } cases[] = {
        {"GET", "/links/alices", false},
        {"GET", "/links/alices/delete", false},
        {"POST", "/links/alices", true},
        {"POST", "/links/alices/delete", true},
    };
    // For Bob, every page and post of Alice's link answers 404, as a missing code would, and none
    // of its target appears. The link is left unchanged.
    for (const auto &c : cases) {
        const Answer reply = Ask(c.method, c.target, &Bob, c.form ? Form(Bob) : std::string());
        EXPECT_EQ(reply.status, 404) << c.method << " " << c.target;
        EXPECT_EQ(reply.body.find("example.com/alices"), std::string::npos) << "nothing of it shows";
    }
    const auto record = Record("alices");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->longLink, "https://example.com/alices");
    EXPECT_EQ(Ask("GET", "/links/alices", &Root).status, 200);
    // Root's own token is enough to save Alice's link.
    EXPECT_EQ(Ask("POST", "/links/alices", &Root, Form(Root)).status, 303);
}

TEST_F(OwnPagesTest, EveryValueIsEscaped)
{
    // The target holds a script tag, an ampersand and both kinds of quote, and the tag holds <b>
    // markup.
    const std::string target = "https://example.com/?q=<script>alert(1)</script>&x=\"'";
    Put({{"odd", 1, 1000}}, {"<b>\"tag\"</b>"}, target);
    // The last address is a search for the same text, so the echoed query is checked too.
    for (const char *page : {"/links", "/links/odd", "/links/odd/delete", "/links?q=%3Cscript%3E%22"}) {
        const Answer reply = Ask("GET", page, &Alice);
        ASSERT_EQ(reply.status, 200) << page;
        EXPECT_EQ(reply.body.find("<script>"), std::string::npos) << page;
        EXPECT_EQ(reply.body.find("<b>"), std::string::npos) << page;
        EXPECT_EQ(reply.body.find("x=\"'"), std::string::npos) << page;
    }
    // This is the exact escaping: < and > become &lt; and &gt;, & becomes &amp;, " becomes &quot;,
    // and ' becomes &#39;.
    EXPECT_NE(Ask("GET", "/links", &Alice).body.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp;x=&quot;&#39;"),
              std::string::npos);
}

} // namespace

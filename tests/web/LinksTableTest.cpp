// "/links" as a table and the work on its selection, on a real SQLite store
// through the route table: sorting, filters and the total read by the store;
// bulk delete, tag, untag asked once more and then done in one request, never
// to another's link; the selection's export; the header on every own page.

#include "LoopbackHttp.h"
#include "OwnPagesFixture.h"
#include "TempDir.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/WebService.h"
#include "web/own/LinksPage.h"
#include "web/visits/VisitDays.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

using namespace KurzoShare;
using namespace KurzoTest;
using namespace KurzoShare::Web;
using namespace KurzoOwnPagesTest;

namespace {

// A row to seed: its code, the owner's id, its visit count and its tags (none by default).
struct Link {
    std::string code;
    long long owner, visits;
    std::vector<std::string> tags = {};
};

// Each test runs against a real SQLite store in a fresh temporary directory. It seeds links with
// Put, sends requests through the route table with Ask, and checks the store directly with Record.
class LinksTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store must exist before WebService, which is given *store_. The routes can only be
        // added once the service is built. A failed ASSERT returns from SetUp before either is
        // made.
        store_ = OpenSqliteIn(dir_.path());
        ASSERT_TRUE(store_);
        web_ = std::make_unique<WebService>(*store_, PagesConfig(std::make_shared<FixedViewers>()));
        web_->AddRoutes(routes_);
    }

    // Each link made one second after the one before it.
    void Put(const std::vector<Link> &Links)
    {
        std::vector<LinkRecord> records;
        // createdAt starts at a fixed time and rises by one per link, so the last link in the
        // vector is the newest. In the first test "echo" (start + 4) heads the default
        // newest-first order.
        long long at = 1'700'000'000;
        for (const Link &link : Links) {
            LinkRecord record;
            record.code = link.code;
            record.longLink = "https://example.com/" + link.code;
            record.createdAt = at++;
            record.owner = link.owner;
            record.visits = link.visits;
            record.alias = true;
            record.tags = link.tags;
            records.push_back(std::move(record));
        }
        // ImportRecords answers through a callback, and Await blocks until Done delivers the
        // result. The whole vector goes in one call.
        auto report = Await<StoreResult<ImportReport>>([&](auto Done) { store_->ImportRecords(records, {}, Done); });
        ASSERT_TRUE(std::holds_alternative<ImportReport>(report));
    }

    std::optional<LinkRecord> Record(const std::string &Code)
    {
        auto read = Await<StoreResult<std::optional<LinkRecord>>>([&](auto Done) { store_->Get(LinkName::OfKey(Code), Done); });
        // A store error collapses to nullopt, so a failed read looks the same as a deleted link to
        // the assertions.
        return std::holds_alternative<StoreError>(read) ? std::nullopt : std::get<std::optional<LinkRecord>>(read);
    }

    Answer Ask(std::string_view Method, std::string_view Target, const Viewer *Who, std::string_view Body = {},
               std::string_view Origin = {})
    {
        // With no viewer the Cookie header is sent empty. Otherwise the session cookie carries the
        // viewer's name.
        const std::string cookie = Who ? "session=" + Who->name : "";
        return AskRoutes(routes_, Method, Target, Body, {{"Cookie", cookie}, {"Origin", std::string(Origin)}});
    }

    // The selection's form as the table sends it.
    static std::string Selection(const Viewer &Who, std::string_view Action, const std::vector<std::string> &Codes,
                                 std::string_view Tags = {}, bool Confirm = false)
    {
        // The back field is "/links?sort=code" form-encoded. That is why every expected redirect
        // location below starts with it.
        std::string body = "csrf=" + FormEncoded(Who.csrf) + "&action=" + std::string(Action) + "&back=%2Flinks%3Fsort%3Dcode";
        // Each selected code is sent as its own repeated "code" field.
        for (const std::string &code : Codes)
            body += "&code=" + FormEncoded(code);
        if (!Tags.empty())
            body += "&tags=" + FormEncoded(Tags);
        // Without confirm=1 the route only asks, as the first request in the bulk test shows.
        return body + (Confirm ? "&confirm=1" : "");
    }

    // Members are destroyed in reverse order: the routes, then the service, then the store it
    // refers to, and the directory last.
    KurzoShareTest::TempDir dir_;
    std::unique_ptr<LinkStore> store_;
    std::unique_ptr<WebService> web_;
    RouteTable routes_;
};

TEST_F(LinksTableTest, SortsFiltersAndCountsInTheStore)
{
    // The expected rows imply that Alice owns owner 1's links and Bob owns "delta" (owner 2).
    Put({{"alpha", 1, 5}, {"bravo", 1, 9, {"team"}}, {"charlie", 1, 0}, {"delta", 2, 7}, {"echo", 1, 9, {"team"}}});
    const struct {
        const char *name;
        const Viewer *who;
        std::string target;
        std::vector<std::string> rows;
        std::string total;
    } cases[] = {
        {"newest first", &Alice, "/links", {"echo", "charlie", "bravo", "alpha"}, "共 4 个短网址，第 1 页。"},
        {"most visited, ties by code", &Alice, "/links?sort=visits", {"bravo", "echo", "alpha", "charlie"}, "共 4 个"},
        {"by code", &Alice, "/links?sort=code", {"alpha", "bravo", "charlie", "echo"}, "共 4 个"},
        {"a tag, counted as filtered", &Alice, "/links?tag=team&sort=code", {"bravo", "echo"}, "共 2 个短网址"},
        {"an admin: everyone's", &Root, "/links?sort=code", {"alpha", "bravo", "charlie", "delta", "echo"}, "共 5 个"},
        {"an admin by owner", &Root, "/links?owner=2", {"delta"}, "共 1 个"},
        {"a user's owner filter is ignored", &Bob, "/links?owner=1", {"delta"}, "共 1 个"},
    };
    // "bravo" and "echo" both have 9 visits, and the tie is broken by code, so "bravo" comes
    // first. For Bob, "owner=1" still yields only his own "delta".
    for (const auto &c : cases) {
        const Answer page = Ask("GET", c.target, c.who);
        ASSERT_EQ(page.status, 200) << c.name;
        EXPECT_EQ(RowCodes(page.body), c.rows) << c.name;
        EXPECT_NE(page.body.find(c.total), std::string::npos) << c.name;
    }
    // The header cells sort, keeping the filter; only an admin sees whose a link is.
    const Answer tagged = Ask("GET", "/links?tag=team", &Alice);
    // The sort links in the header cells carry the active tag filter along.
    EXPECT_EQ(HrefOf(tagged.body, "sort-visits"), "/links?tag=team&sort=visits");
    // The owner column is rendered only for an admin.
    EXPECT_EQ(tagged.body.find("class=\"opt owner\""), std::string::npos);
    EXPECT_NE(Ask("GET", "/links?owner=2", &Root).body.find("class=\"opt owner\">#2<"), std::string::npos);
    // An unknown sort or state, page 0 and a non-numeric owner are all refused with 400, even for
    // an admin.
    for (const char *bad : {"/links?sort=owner", "/links?state=lost", "/links?page=0", "/links?owner=x"})
        EXPECT_EQ(Ask("GET", bad, &Root).status, 400) << bad;
}

TEST_F(LinksTableTest, OtherOrdersGoByPageNumber)
{
    std::vector<Link> links;
    // Codes are zero-padded, so code order matches number order: link-00 through link-24.
    for (int i = 0; i < 25; ++i)
        links.push_back({"link-" + std::string(i < 10 ? "0" : "") + std::to_string(i), 1, i});
    Put(links);
    const Answer first = Ask("GET", "/links?sort=code", &Alice);
    ASSERT_EQ(RowCodes(first.body).size(), LinksPageSize);
    const std::string next = HrefOf(first.body, "next");
    EXPECT_EQ(next, "/links?sort=code&page=2");
    const Answer second = Ask("GET", "/links?sort=code&page=2", &Alice);
    // The second page's expected five rows (20 to 24) imply a page size of 20.
    EXPECT_EQ(RowCodes(second.body), (std::vector<std::string>{"link-20", "link-21", "link-22", "link-23", "link-24"}));
    EXPECT_NE(second.body.find("共 25 个短网址，第 2 页。"), std::string::npos);
    // The previous link from page 2 drops the page parameter, and the last page has no next link.
    EXPECT_EQ(HrefOf(second.body, "previous"), "/links?sort=code");
    EXPECT_EQ(HrefOf(second.body, "next"), "");
}

TEST_F(LinksTableTest, BulkWorkIsAskedThenDoneInOneRequestToOwnLinksOnly)
{
    // Alice (owner 1) owns the first four links, and "bobs" belongs to owner 2.
    Put({{"keep-me", 1, 0}, {"one", 1, 0, {"old"}}, {"two", 1, 0, {"old", "x"}}, {"three", 1, 0}, {"bobs", 2, 0}});
    // Asked first: the page lists them and changes nothing.
    const Answer asked = Ask("POST", "/links", &Alice, Selection(Alice, "delete", {"one", "two", "three"}));
    // Without confirm, the answer is a 200 page that repeats the selection with a confirm field
    // and shows the full short URLs. "one" still exists afterwards.
    ASSERT_EQ(asked.status, 200);
    EXPECT_NE(asked.body.find("删除这些短网址？"), std::string::npos);
    EXPECT_NE(asked.body.find("name=\"confirm\" value=\"1\""), std::string::npos);
    EXPECT_NE(asked.body.find("http://s.example:8080/three"), std::string::npos);
    EXPECT_TRUE(Record("one"));

    const struct {
        const char *name;
        std::string action, tags;
        std::vector<std::string> codes;
        std::string location;
        std::map<std::string, std::vector<std::string>> tagsAfter; // code: its tags; absent: deleted
    } steps[] = {
        {"tag three, one already has it", "tag", "new，old", {"one", "two", "three"}, "/links?sort=code&done=tag&count=3",
         {{"one", {"old", "new"}}, {"two", {"new", "old", "x"}}, {"three", {"new", "old"}}}},
        {"untag", "untag", "old", {"one", "two"}, "/links?sort=code&done=untag&count=2",
         {{"one", {"new"}}, {"two", {"new", "x"}}, {"three", {"new", "old"}}}},
        {"delete three and another's", "delete", "", {"one", "two", "three", "bobs"}, "/links?sort=code&done=delete&count=3",
         {{"keep-me", {}}, {"bobs", {}}}},
    };
    // The steps run in order on the same store, so each step's expected tags build on the step
    // before.
    for (const auto &step : steps) {
        const Answer done = Ask("POST", "/links", &Alice, Selection(Alice, step.action, step.codes, step.tags, true));
        EXPECT_EQ(done.status, 303) << step.name;
        EXPECT_EQ(done.location, step.location) << step.name;
        for (const std::string code : {"one", "two", "three", "keep-me", "bobs"}) {
            const auto record = Record(code);
            const auto expected = step.tagsAfter.find(code);
            // For a delete step, a code missing from tagsAfter must be gone. In the delete step
            // "bobs" stays listed, because another owner's link survives and is left out of
            // count=3.
            if (step.action == "delete" && expected == step.tagsAfter.end()) {
                EXPECT_FALSE(record) << step.name << ": " << code;
                continue;
            }
            ASSERT_TRUE(record) << step.name << ": " << code;
            // The tag step splits "new，old" on the full-width comma. "one" already had "old" and
            // ends with each tag once, yet count=3 counts every selected link. Codes outside the
            // map, and the empty lists on the delete step, only mark that the link exists.
            if (expected != step.tagsAfter.end() && step.action != "delete") {
                // The store keeps tags in its own order; compare as sets.
                std::vector<std::string> got = record->tags, want = expected->second;
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
                EXPECT_EQ(got, want) << step.name << ": " << code;
            }
        }
    }
    // The done and count parameters turn into a message on the table page.
    EXPECT_NE(Ask("GET", "/links?done=delete&count=3", &Alice).body.find("已删除 3 个短网址。"), std::string::npos);

    const struct {
        const char *name;
        std::string body, origin;
        int status;
    } refused[] = {
        {"another session's token", Selection(Bob, "delete", {"keep-me"}, {}, true), "", 403},
        {"another site's form", Selection(Alice, "delete", {"keep-me"}, {}, true), "https://evil.example", 403},
        {"nothing selected", Selection(Alice, "delete", {}, {}, true), "", 422},
        {"a tag without tags", Selection(Alice, "tag", {"keep-me"}, {}, true), "", 422},
        {"an unknown action", Selection(Alice, "rename", {"keep-me"}, {}, true), "", 400},
        {"not a code", Selection(Alice, "delete", {"a b"}, {}, true), "", 400},
    };
    // Bob's csrf token with Alice's cookie and a foreign Origin give 403. An empty selection or a
    // tag action without tags gives 422. An unknown action or a malformed code gives 400.
    for (const auto &r : refused)
        EXPECT_EQ(Ask("POST", "/links", &Alice, r.body, r.origin).status, r.status) << r.name;
    // None of the refused requests deleted "keep-me".
    EXPECT_TRUE(Record("keep-me"));
}

TEST_F(LinksTableTest, SelectionExportsOnlyWhatTheViewerMay)
{
    Put({{"mine", 1, 3}, {"also-mine", 1, 0}, {"bobs", 2, 0}});
    // Export needs no confirm and answers the CSV at once. It holds only selected links the viewer
    // owns, so "bobs" is dropped and the unselected "also-mine" never appears.
    const Answer csv = Ask("POST", "/links", &Alice, Selection(Alice, "export", {"mine", "bobs"}));
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.contentType, CsvType);
    EXPECT_EQ(csv.body.substr(0, 5), "code,");
    EXPECT_NE(csv.body.find("\r\nmine,"), std::string::npos);
    EXPECT_EQ(csv.body.find("bobs"), std::string::npos);
    EXPECT_EQ(csv.body.find("also-mine"), std::string::npos);
}

TEST_F(LinksTableTest, EveryOwnPageHasTheHeaderAndOneName)
{
    Put({{"mine", 1, 0}});
    const struct {
        const char *target;
        const Viewer *who;
        const char *title;
    } pages[] = {
        {"/links", &Alice, "<title>我的短网址 · Kurzo</title>"},
        {"/links/mine", &Alice, "<title>管理短网址 · Kurzo</title>"},
        {"/links/mine/delete", &Alice, "<title>删除短网址 · Kurzo</title>"},
        {"/links", &Root, "<title>我的短网址 · Kurzo</title>"},
    };
    for (const auto &p : pages) {
        const Answer page = Ask("GET", p.target, p.who);
        ASSERT_EQ(page.status, 200) << p.target;
        EXPECT_NE(page.body.find(p.title), std::string::npos) << p.target;
        EXPECT_NE(page.body.find("<a class=\"skip\" href=\"#main\">"), std::string::npos) << p.target;
        EXPECT_NE(page.body.find("<a href=\"/links\""), std::string::npos) << p.target;
        EXPECT_NE(page.body.find("<a href=\"/account\">"), std::string::npos) << p.target;
        // The admin accounts link appears exactly when the viewer is an admin.
        EXPECT_EQ(page.body.find("/admin/accounts") != std::string::npos, p.who->admin) << p.target;
        // Signing out is a form with the session's token, never a link.
        EXPECT_NE(page.body.find("<form action=\"/logout\" method=\"post\" class=\"who\" id=\"sign-out\"><input type=\"hidden\""
                                 " name=\"csrf\" value=\"" + p.who->csrf + "\">"),
                  std::string::npos)
            << p.target;
    }
    // On its own page the /links navigation link is marked as the current page.
    EXPECT_NE(Ask("GET", "/links", &Alice).body.find("<a href=\"/links\" aria-current=\"page\">"), std::string::npos);
}

TEST_F(LinksTableTest, LinkPageShowsTheRangeAskedAndItsVisitsAsCsv)
{
    Put({{"mine", 1, 0}});
    const long long today = DayOf(std::chrono::system_clock::now());
    // One fact is 3 days ago with 3 visits, and a copy is 20 days ago with 4 visits. The ranges
    // below then decide which of them count.
    VisitFacts fact{today - 3, "", "Firefox", "Linux", "desktop", ""};
    VisitFacts old = fact;
    old.day = today - 20;
    ASSERT_TRUE(std::holds_alternative<std::monostate>(
        RecordVisitsNow(*store_, {{"mine", 7}}, {{"mine", fact, 3}, {"mine", old, 4}})));
    const struct {
        const char *name;
        std::string query, from, to;
    } ranges[] = {
        {"the last 30 days by default", "", DayText(today - 29), DayText(today)},
        {"7 days", "?days=7", DayText(today - 6), DayText(today)},
        {"from and to", "?from=" + DayText(today - 25) + "&to=" + DayText(today - 10), DayText(today - 25), DayText(today - 10)},
    };
    // Ranges include both ends, so the default 30 days start at today - 29 and days=7 starts at
    // today - 6. The CSV link repeats the range, with '&' escaped as &amp; in the HTML.
    for (const auto &r : ranges) {
        const Answer page = Ask("GET", "/links/mine" + r.query, &Alice);
        ASSERT_EQ(page.status, 200) << r.name;
        EXPECT_NE(page.body.find("id=\"from\" name=\"from\" type=\"date\" value=\"" + r.from + "\""), std::string::npos) << r.name;
        EXPECT_NE(page.body.find("id=\"to\" name=\"to\" type=\"date\" value=\"" + r.to + "\""), std::string::npos) << r.name;
        EXPECT_NE(page.body.find("from=" + r.from + "&amp;to=" + r.to + "&amp;csv=1"), std::string::npos) << r.name;
    }
    // Every day of the range a line, days without visits a 0; only the range's visits.
    const Answer csv = Ask("GET", "/links/mine?from=" + DayText(today - 4) + "&to=" + DayText(today - 2) + "&csv=1", &Alice);
    // The range today - 4 to today - 2 gives one line per day, with 0 on days without visits. The
    // 20-days-ago visits fall outside it.
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.contentType, CsvType);
    EXPECT_EQ(csv.body, "day,visits\r\n" + DayText(today - 4) + ",0\r\n" + DayText(today - 3) + ",3\r\n" + DayText(today - 2) +
                            ",0\r\n");
    // days=0, a non-numeric days and a calendar date that does not exist are each refused with
    // 400.
    for (const char *bad : {"?days=0", "?days=x", "?from=2026-02-30"})
        EXPECT_EQ(Ask("GET", std::string("/links/mine") + bad, &Alice).status, 400) << bad;
    // Another user asking for Alice's link gets 404, the same answer as for a link that does not
    // exist.
    EXPECT_EQ(Ask("GET", "/links/mine?days=7&csv=1", &Bob).status, 404) << "another's visits stay theirs";
}

} // namespace

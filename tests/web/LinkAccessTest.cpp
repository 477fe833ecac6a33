// Who sees and changes what of a link, over every route that reads one and
// every kind of asker: nobody, another account, the owner and an admin, each
// by its key (the API) and by its session (the pages), on a real SQLite store.

#include "OwnPagesFixture.h"
#include "TempDir.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/secrets/PasswordWork.h"
#include "web/WebService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace KurzoShare;
using namespace KurzoShare::Web;
using namespace KurzoOwnPagesTest;

namespace {

using nlohmann::json;

// Sessions as the fixture's ("Cookie: session=NAME"), and each account's key as
// "Authorization: Bearer key-NAME": a key's viewer carries no form token.
class KeysAndSessions final : public ViewerSource {
public:
    void ViewerOf(const Request &Req, ViewerDone Done) override
    {
        // Alice, Bob and Root are tried in that order; a request matching none of them gets no
        // viewer.
        for (const Viewer *viewer : {&Alice, &Bob, &Root}) {
            // A key is recognised by "Bearer kzk_" followed by the account name, and its viewer
            // has csrf cleared so it cannot pass a form check.
            if (Req.header("Authorization") == "Bearer kzk_" + viewer->name) {
                Viewer key = *viewer;
                key.csrf.clear();
                return Done(key);
            }
            // A session cookie gives the account's viewer unchanged, form token included.
            if (Req.header("Cookie") == "session=" + viewer->name)
                return Done(*viewer);
        }
        Done(std::nullopt);
    }
};

// The order is relied on: AskAs and NameOf index their arrays by this value, with Other as Bob,
// Owner as Alice (who owns every link) and Admin as Root.
enum class Asker { Nobody, Other, Owner, Admin };

struct Seen {
    // target: the long link is shown; rules: tags, maxVisits and redirectStatus are shown; stats:
    // visits are shown; change: the link may be edited.
    bool target, rules, stats, change;
};

// What each asker may see of each link, written out apart from the code that decides it.
Seen Expected(const std::string &Code, Asker Who)
{
    // Owner and admin see and change everything on every link, whatever its settings.
    if (Who == Asker::Owner || Who == Asker::Admin)
        return {true, true, true, true};
    // The password-protected link hides its target from others as well as its rules and
    // statistics.
    if (Code == "locked")
        return {false, false, false, false};
    // The link with public statistics shows others its target and visits but not its rules.
    if (Code == "open")
        return {true, false, true, false};
    return {true, false, false, false}; // "plain"
}

class LinkAccessTest : public ::testing::Test {
protected:
    // The hash is computed once for the whole suite and reused by each test's SetUp;
    // HashPassword's result is dereferenced without a check.
    static void SetUpTestSuite() { hash_ = new std::string(*HashPassword("right-password")); }
    static void TearDownTestSuite() { delete hash_; }

    void SetUp() override
    {
        // Each test gets a new SQLite store in its own temporary directory, so changes made by one
        // test never reach another.
        store_ = OpenSqliteIn(dir_.path());
        ASSERT_TRUE(store_);
        web_ = std::make_unique<WebService>(*store_, PagesConfig(std::make_shared<KeysAndSessions>()));
        web_->AddRoutes(routes_);

        std::vector<LinkRecord> records;
        // Three links, all Alice's, with 7 visits and a private tag: "locked" carries the password
        // hash and "open" alone has public statistics.
        for (const std::string code : {"plain", "locked", "open"}) {
            LinkRecord record;
            record.code = code;
            record.longLink = "https://secret.example/" + code;
            record.createdAt = 1'700'000'000;
            record.visits = 7;
            record.owner = Alice.account;
            record.alias = true;
            record.tags = {"private-tag"};
            if (code == "locked")
                record.rules.passwordHash = *hash_;
            record.publicStats = code == "open";
            records.push_back(std::move(record));
        }
        auto report = Await<StoreResult<ImportReport>>([&](auto Done) { store_->ImportRecords(records, {}, Done); });
        ASSERT_TRUE(std::holds_alternative<ImportReport>(report));
        // The import must add all three, or every test below would be checking links that do not
        // exist.
        ASSERT_EQ(std::get<ImportReport>(report).counts.added, 3);
    }

    Answer AskAs(std::string_view Method, std::string_view Target, Asker Who, bool Key, std::string_view Body = {})
    {
        // Indexed by Asker, so Nobody maps to no viewer and sends no credentials.
        static const Viewer *const Of[] = {nullptr, &Bob, &Alice, &Root};
        const Viewer *viewer = Of[static_cast<int>(Who)];
        HeaderFields fields;
        // Key is true for API calls and false for page calls; an asker with no viewer sends
        // neither header.
        if (viewer && Key)
            fields["Authorization"] = "Bearer kzk_" + viewer->name;
        else if (viewer)
            fields["Cookie"] = "session=" + viewer->name;
        return AskRoutes(routes_, Method, Target, Body, fields);
    }

    static std::string *hash_;
    KurzoTest::TempDir dir_;
    std::unique_ptr<LinkStore> store_;
    RouteTable routes_;
    std::unique_ptr<WebService> web_;
};
// Owned by the suite: set in SetUpTestSuite and deleted in TearDownTestSuite.
std::string *LinkAccessTest::hash_ = nullptr;

const char *NameOf(Asker Who)
{
    static const char *const Names[] = {"nobody", "another account", "the owner", "an admin"};
    return Names[static_cast<int>(Who)];
}

TEST_F(LinkAccessTest, EveryRouteShowsEachAskerWhatTheLinkAllows)
{
    // Every combination of the three links and four askers is checked on each route.
    for (const std::string code : {"plain", "locked", "open"}) {
        for (const Asker who : {Asker::Nobody, Asker::Other, Asker::Owner, Asker::Admin}) {
            SCOPED_TRACE(code + " asked by " + NameOf(who));
            const Seen want = Expected(code, who);

            // The API, by key.
            const Answer read = AskAs("GET", "/api/v1/links/" + code, who, true);
            // Reading a link through the API answers 200 for everyone; only its fields differ.
            ASSERT_EQ(read.status, 200) << read.body;
            const json link = json::parse(read.body);
            EXPECT_EQ(link.contains("longUrl"), want.target);
            EXPECT_EQ(link.contains("tags") && link.contains("maxVisits") && link.contains("redirectStatus"), want.rules);
            EXPECT_EQ(link.contains("visits"), want.stats);
            EXPECT_EQ(read.body.find("private-tag") != std::string::npos, want.rules);
            if (!want.target) {
                // A hidden target must not leak anywhere in the body, not just under longUrl.
                EXPECT_EQ(read.body.find("secret.example"), std::string::npos);
            }
            EXPECT_EQ(link["passwordProtected"], code == "locked");

            const Answer visits = AskAs("GET", "/api/v1/links/" + code + "/visits", who, true);
            EXPECT_EQ(visits.status, want.stats ? 200 : 403) << visits.body;
            if (!want.stats) {
                EXPECT_NE(visits.body.find("stats_private"), std::string::npos);
            }

            const Answer edit = AskAs("PATCH", "/api/v1/links/" + code, who, true, R"({"tags":["private-tag"]})");
            // Nobody is refused with 401; another account gets 404, the same as for a code that
            // does not exist.
            EXPECT_EQ(edit.status, want.change ? 200 : (who == Asker::Nobody ? 401 : 404)) << edit.body;

            // The pages, by session.
            const Answer preview = AskAs("GET", "/" + code + "+", who, false);
            // The "+" preview page answers 200 to every asker and swaps hidden parts for marked
            // placeholders.
            ASSERT_EQ(preview.status, 200);
            EXPECT_EQ(preview.body.find("secret.example") != std::string::npos, want.target);
            EXPECT_EQ(preview.body.find("id=\"target-protected\"") != std::string::npos, !want.target);
            EXPECT_EQ(preview.body.find("id=\"visits\"") != std::string::npos, want.stats);
            EXPECT_EQ(preview.body.find("id=\"stats-private\"") != std::string::npos, !want.stats);

            const Answer page = AskAs("GET", "/links/" + code, who, false);
            // The link's own page sends nobody away with 303 and answers 404 to anyone who may not
            // change the link.
            EXPECT_EQ(page.status, who == Asker::Nobody ? 303 : want.change ? 200 : 404);
            EXPECT_EQ(page.body.find("secret.example") != std::string::npos, want.change);
        }
    }
}

// A session cookie alone is nobody to the API (another site's page could send it), so the owner's
// session reads the API as a stranger does.
TEST_F(LinkAccessTest, TheApiTakesKeysNotSessions)
{
    // The owner's cookie sent to the API is treated as nobody, so the locked link's target stays
    // hidden.
    const json read = json::parse(AskAs("GET", "/api/v1/links/locked", Asker::Owner, false).body);
    EXPECT_FALSE(read.contains("longUrl"));
    EXPECT_EQ(AskAs("GET", "/api/v1/links/plain/visits", Asker::Owner, false).status, 403);
}

TEST_F(LinkAccessTest, OnlyWhoMayChangeALinkDeletesIt)
{
    // Bob's delete gets 404 and the owner can still read the link, so nothing was removed.
    EXPECT_EQ(AskAs("DELETE", "/api/v1/links/plain", Asker::Other, true).status, 404);
    EXPECT_EQ(AskAs("GET", "/api/v1/links/plain", Asker::Owner, true).status, 200);
    EXPECT_EQ(AskAs("DELETE", "/api/v1/links/plain", Asker::Owner, true).status, 200);
    EXPECT_EQ(AskAs("GET", "/api/v1/links/plain", Asker::Owner, true).status, 404);
}

// Made public, a link's statistics are everyone's, its rules still not; made private again, gone.
TEST_F(LinkAccessTest, TheOwnerOpensAndClosesTheStatistics)
{
    // Opening the statistics lets nobody read the visits and the public flag, while the tags stay
    // hidden.
    ASSERT_EQ(AskAs("PATCH", "/api/v1/links/plain", Asker::Owner, true, R"({"publicStats":true})").status, 200);
    EXPECT_EQ(AskAs("GET", "/api/v1/links/plain/visits", Asker::Nobody, true).status, 200);
    const json open = json::parse(AskAs("GET", "/api/v1/links/plain", Asker::Nobody, true).body);
    EXPECT_EQ(open["visits"], 7);
    EXPECT_EQ(open["publicStats"], true);
    EXPECT_FALSE(open.contains("tags"));
    ASSERT_EQ(AskAs("PATCH", "/api/v1/links/plain", Asker::Owner, true, R"({"publicStats":false})").status, 200);
    EXPECT_EQ(AskAs("GET", "/api/v1/links/plain/visits", Asker::Nobody, true).status, 403);
    // A non-boolean publicStats is rejected with 422.
    EXPECT_EQ(AskAs("PATCH", "/api/v1/links/plain", Asker::Owner, true, R"({"publicStats":"yes"})").status, 422);
}

// A chosen code that is taken answers the same whether the target guessed is its own or not.
TEST_F(LinkAccessTest, ATakenAliasTellsNothingOfItsTarget)
{
    // The first target is the link's own, the second is not; both must give the same answer.
    for (const std::string target : {"https://secret.example/plain", "https://elsewhere.example/"}) {
        SCOPED_TRACE(target);
        const std::string form = "url=" + target + "&alias=plain";
        const Answer page = AskAs("POST", "/new", Asker::Nobody, false, form);
        EXPECT_EQ(page.status, 409);
        // The taken short link must not be shown, so the page does not confirm which target the
        // code points to.
        EXPECT_EQ(page.body.find("s.example:8080/plain"), std::string::npos);
        const Answer api = AskAs("POST", "/api/v1/links", Asker::Other, true,
                                 json{{"url", target}, {"alias", "plain"}}.dump());
        EXPECT_EQ(api.status, 409) << api.body;
    }
}

} // namespace

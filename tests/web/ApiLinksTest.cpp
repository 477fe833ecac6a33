// The JSON API's links on an in-memory store: stable error codes, every
// field of a link and its limits, edits and the list.

#include "WebFace.h"
#include "web/links/LinkFields.h"
#include "web/links/LinkJson.h"
#include "web/secrets/PasswordWork.h"
#include "web/reply/WebPage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

using namespace KurzoWebTest;

TEST_F(WebFace, ApiErrorsCarryAStableCode)
{
    // Each case is one request: token says whether Bearer() is sent, then the status and the error
    // code expected back.
    struct Case {
        std::string method, target, body;
        bool token;
        int status;
        std::string code;
    };
    // The 14 characters of scheme and host plus 9000 letters make a link long enough for
    // url_too_long.
    const std::string longLink = "https://e.com/" + std::string(9000, 'a');
    // The body-too-large case is one byte over MaxApiBodyBytes and only spaces; the two GET cases
    // send no token yet get their own 404 codes rather than unauthorized; the mixed-case LogOut is
    // still reserved.
    for (const Case &c : std::vector<Case>{
             {"POST", "/api/v1/links", R"({"url":"https://e.com/"})", false, 401, "unauthorized"},
             {"POST", "/api/v1/links", "not json", true, 400, "invalid_json"},
             {"POST", "/api/v1/links", R"({"alias":"abc"})", true, 400, "missing_url"},
             {"POST", "/api/v1/links", R"({"url":"data:text/html,x"})", true, 400, "invalid_url"},
             {"POST", "/api/v1/links", R"({"url":")" + longLink + "\"}", true, 422, "url_too_long"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"healthz"})", true, 400, "alias_reserved"},
             // Names of the sign-in's pages, which a link of that code would never reach.
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"LogOut"})", true, 400, "alias_reserved"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"unlock"})", true, 400, "alias_reserved"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"a.b"})", true, 400, "invalid_alias"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","alias":"ab"})", true, 400, "alias_length"},
             {"POST", "/api/v1/links", R"({"url":"https://e.com/","expires":"2030-01-01T00:00:00Z"})", true, 422,
              "unknown_field"},
             {"POST", "/api/v1/links", std::string(MaxApiBodyBytes + 1, ' '), true, 413, "body_too_large"},
             {"PUT", "/api/v1/links/abc", "", true, 405, "method_not_allowed"},
             {"GET", "/api/v1/links/nope", "", false, 404, "link_not_found"},
             {"GET", "/api/v2/x", "", false, 404, "no_such_api"},
         }) {
        // Cases without a token pass an empty string in place of Bearer().
        const Answer reply = Must(c.method, c.target, c.body, c.token ? Bearer() : "");
        const json body = Json(reply);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 60);
        // Every error body carries the same three keys: code, a status equal to the HTTP status,
        // and an error text.
        EXPECT_EQ(body["code"], c.code) << reply.body.substr(0, 200);
        EXPECT_EQ(body["status"], c.status);
        EXPECT_TRUE(body["error"].is_string());
    }
    // A successful create claims mine, so a second create with another target gets alias_taken.
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://a.example/","alias":"mine"})", Bearer()).status, 201);
    EXPECT_EQ(Json(Must("POST", "/api/v1/links", R"({"url":"https://b.example/","alias":"mine"})", Bearer()))["code"],
              "alias_taken");
    // Of all the requests above, only the one that got 201 stored a link.
    EXPECT_EQ(std::get<long long>(store_.Count()), 1) << "no refused link stored";
}

TEST_F(WebFace, ApiKeepsEveryFieldOfALinkAndNeverShowsItsPassword)
{
    // The expiry is an hour ahead in ISO text, so it passes the future check and can be compared
    // with the echo unchanged.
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
    // gone is present and null for a live link.
    EXPECT_EQ(link["gone"], nullptr);
    // Neither the password nor any trace of its hash appears in the create reply.
    EXPECT_EQ(made.body.find("correct horse"), std::string::npos);
    EXPECT_EQ(made.body.find("argon2"), std::string::npos);

    const auto stored = store_.Record("ruled");
    ASSERT_TRUE(stored.has_value());
    // The store keeps an argon2id hash, and a one-letter change to the password does not match it.
    EXPECT_TRUE(stored->rules.passwordHash.starts_with("$argon2id$")) << stored->rules.passwordHash;
    EXPECT_TRUE(PasswordMatches("correct horse", stored->rules.passwordHash));
    EXPECT_FALSE(PasswordMatches("correct horsE", stored->rules.passwordHash));

    // Reading the link back hides the hash as well.
    const Answer read = Must("GET", "/api/v1/links/ruled", {}, Bearer());
    EXPECT_EQ(Json(read).value("passwordProtected", false), true);
    EXPECT_EQ(read.body.find("argon2"), std::string::npos);
    EXPECT_EQ(Json(read)["longUrl"], "https://e.com/ruled");
    // A link without rules reads with today's defaults.
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/plain","alias":"plain"})", Bearer()).status, 201);
    const json plain = Json(Must("GET", "/api/v1/links/plain", {}, Bearer()));
    // A link made without rules reads as 302, with no forwarded query, no password, no expiry and
    // an empty tag list.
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
    // Several changes at once: url and tags are replaced, maxVisits is cleared with null and
    // redirectStatus is set; password is not named, so it stays.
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
    // The GET after the PATCH sees the new target, so the change is stored before the answer is
    // sent.
    EXPECT_EQ(Json(Must("GET", "/api/v1/links/edit-me", {}, Bearer()))["longUrl"], "https://e.com/new") << "kept before the answer";

    // A new password replaces the hash; a null password removes it, and the link stops being
    // protected.
    ASSERT_EQ(Must("PATCH", "/api/v1/links/edit-me", R"({"password":"second-pass"})", Bearer()).status, 200);
    EXPECT_TRUE(PasswordMatches("second-pass", store_.Record("edit-me")->rules.passwordHash));
    const Answer cleared = Must("PATCH", "/api/v1/links/edit-me", R"({"password":null})", Bearer());
    EXPECT_EQ(Json(cleared)["passwordProtected"], false);

    // A PATCH without a token gets 401; an unknown code with a token gets link_not_found.
    EXPECT_EQ(Must("PATCH", "/api/v1/links/edit-me", R"({"tags":[]})").status, 401);
    EXPECT_EQ(Json(Must("PATCH", "/api/v1/links/nothing-here", R"({"tags":[]})", Bearer()))["code"],
              "link_not_found");
    // Set last, because every later request in this test would also see the store down; an
    // unavailable store is answered with 503.
    store_.down = true;
    EXPECT_EQ(Must("PATCH", "/api/v1/links/edit-me", R"({"tags":[]})", Bearer()).status, 503);
}

TEST_F(WebFace, FieldLimitsAreRefusedWithACodeAndNothingStored)
{
    // Each case is a fragment of JSON fields, tried as both a create and an edit, and both must
    // give the same status and code.
    struct Case {
        std::string fields;
        int status;
        std::string code;
    };
    // A minute ahead, so it is still in the future for the final edge-value edit, which has to run
    // within that minute.
    const std::string soon = IsoTime(NowSeconds() + 60);
    // Tags, expiry, visits, password, status and flag are each refused by type and by range; only
    // the NUL in url is a 400, and the rest are 422.
    const std::vector<Case> cases = {
        {R"("tags":"a")", 422, "invalid_tags"},
        {R"("tags":[1])", 422, "invalid_tags"},
        {R"("tags":[""])", 422, "invalid_tag_length"},
        {R"("tags":[")" + std::string(MaxTagBytes + 1, 't') + "\"]", 422, "invalid_tag_length"},
        {R"("tags":["a\u0001"])", 422, "invalid_tags"},
        {R"("tags":["a|b"])", 422, "invalid_tags"}, // would be two tags in a CSV export
        {"\"tags\":[" + [] {
             // Builds MaxTags + 1 quoted names, one more than allowed: if MaxTags were 2 it would
             // give "t0","t1","t2".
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
        {R"("expiresAt":"2099-02-30T00:00:00Z")", 422, "invalid_expiry"},
        {R"("expiresAt":"2099-01-01T00:00:00+25:00")", 422, "invalid_expiry"},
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
    // Every PATCH case targets this link; its target and its maxVisits of 3 must survive all the
    // refused edits.
    ASSERT_EQ(Must("POST", "/api/v1/links", R"({"url":"https://e.com/kept","alias":"kept","maxVisits":3})", Bearer())
                  .status,
              201);
    const auto before = store_.Record("kept");
    for (const Case &c : cases) {
        // POST needs a url beside the fields under test, while PATCH takes the fields alone.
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
    // The alias is set at creation, and an edit that names it is refused.
    EXPECT_EQ(Json(Must("PATCH", "/api/v1/links/kept", R"({"alias":"other"})", Bearer()))["code"], "alias_fixed");
    EXPECT_EQ(Json(Must("POST", "/api/v1/links", R"({"url":"https://e.com/d","domain":"other.example"})", Bearer()))["code"],
              "unknown_domain");
    // The count and kept's stored target and rules show that none of the refused requests left a
    // trace.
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

// Offsets with or without a colon and a fractional second all give one instant: 11:04:05 at +08:00
// is 03:04:05 UTC, and 22:04:05 at -0500 the day before is the same. The .250 does not change the
// seconds. A missing zone, a dot with no digits, a space for T and text after the zone are
// refused.
TEST(IsoTimes, ZonesAndFractions)
{
    // A nullopt means ParseIsoTime must refuse the text.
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

// A day the month does not have, a time past the day's end and a zone no
// place keeps are refused, not carried into the next month or day.
TEST(IsoTimes, CalendarAndZoneBounds)
{
    struct Case {
        std::string text;
        std::optional<long long> seconds;
    };
    // +14:00 and -12:00 give the same instant as the Z form; at -14:00, 03:04:05 local is 17:04:05
    // UTC, 14 hours later. One minute past 14:00 is refused, as are a 60 in the offset's minutes,
    // a three-digit year and a doubled Z.
    for (const Case &c : std::vector<Case>{
             {"2028-02-29T00:00:00Z", 1835395200},       // a leap year's day
             {"2027-02-28T23:59:59Z", 1803859199},
             {"2030-12-31T23:59:59Z", 1924991999},
             {"2030-01-02T17:04:05+14:00", 1893553445},  // Kiribati
             {"2030-01-01T15:04:05-12:00", 1893553445},
             {"2030-01-02T03:04:05-14:00", 1893553445 + 14 * 3600},
             {"2027-02-30T00:00:00Z", std::nullopt},
             {"2027-02-29T00:00:00Z", std::nullopt},     // not a leap year
             {"2100-02-29T00:00:00Z", std::nullopt},     // nor is 2100
             {"2030-04-31T00:00:00Z", std::nullopt},
             {"2030-13-01T00:00:00Z", std::nullopt},
             {"2030-00-10T00:00:00Z", std::nullopt},
             {"2030-01-00T00:00:00Z", std::nullopt},
             {"2030-01-32T00:00:00Z", std::nullopt},
             {"2030-01-02T24:00:00Z", std::nullopt},
             {"2030-01-02T23:60:00Z", std::nullopt},
             {"2030-01-02T23:59:60Z", std::nullopt},
             {"2030-01-02T23:59:61Z", std::nullopt},
             {"2030-01-02T03:04:05+25:00", std::nullopt},
             {"2030-01-02T03:04:05-25:00", std::nullopt},
             {"2030-01-02T03:04:05+14:01", std::nullopt},
             {"2030-01-02T03:04:05+1401", std::nullopt},
             {"2030-01-02T03:04:05+99", std::nullopt},
             {"2030-01-02T03:04:05+08:60", std::nullopt},
             {"2030- 1-02T03:04:05Z", std::nullopt},     // strptime skips the space
             {"2030-1-02T03:04:05ZZ", std::nullopt},
             {"203-01-02T03:04:05Z", std::nullopt},
         })
        EXPECT_EQ(ParseIsoTime(c.text), c.seconds) << c.text;
}

TEST_F(WebFace, ListPagesThroughEveryLinkWithFilters)
{
    // Five links without an alias, tagged even for 0, 2 and 4 and odd for 1 and 3.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Must("POST", "/api/v1/links",
                       R"({"url":"https://e.com/)" + std::to_string(i) + R"(","tags":[")" + (i % 2 ? "odd" : "even") +
                           "\"]}",
                       Bearer())
                      .status,
                  201);
    std::vector<std::string> seen;
    std::string cursor;
    // At most ten pages, so a cursor that never runs out fails the test instead of looping; with
    // limit 2 the five links come in pages of 2, 2 and 1.
    for (int page = 0; page < 10; ++page) {
        // A cursor is added only after the first page has given one.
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

    // Only links 1 and 3 are odd, and both fit on one page, so nextCursor is null.
    const json odd = Json(Must("GET", "/api/v1/links?tag=odd"));
    ASSERT_EQ(odd["links"].size(), 2u);
    EXPECT_EQ(odd["links"][0]["tags"], json({"odd"}));
    EXPECT_TRUE(odd["nextCursor"].is_null());
    // %2F decodes to a slash, so the search text is e.com/3 and it matches a single link.
    const json found = Json(Must("GET", "/api/v1/links?q=e.com%2F3"));
    ASSERT_EQ(found["links"].size(), 1u);
    EXPECT_EQ(found["links"][0]["longUrl"], "https://e.com/3");

    struct Case {
        std::string query, code;
    };
    // limit must be a whole number from 1 to 1000 here; order is not a parameter the list accepts,
    // and %ZZ is not a valid escape.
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

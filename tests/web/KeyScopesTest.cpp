// What a key held to some scopes, or to one domain, may do through the API:
// each scope refused outside itself (403 naming the missing scope, before any
// link is looked at), a key of one domain kept off the others' links, and the
// parsing of scope names the store and the commands share.

#include "OwnPagesFixture.h"
#include "TempDir.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/accounts/KeyScopes.h"
#include "web/WebService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

using namespace KurzoShare;
using namespace KurzoShare::Web;
using namespace KurzoOwnPagesTest;

namespace {

using nlohmann::json;

KeyScopes ScopesOf(std::string_view Names)
{
    KeyScopes scopes;
    EXPECT_TRUE(KeyScopes::AddNames(Names, scopes)) << Names;
    return scopes;
}

Viewer KeyViewer(const Viewer &Of, std::string_view Scopes, std::optional<std::string> Domain = std::nullopt)
{
    Viewer key = Of;
    key.csrf.clear();
    key.scopes = ScopesOf(Scopes);
    key.admin = Of.admin && key.scopes.Has(Scope::Admin);
    key.domain = std::move(Domain);
    return key;
}

// "Authorization: Bearer kzk_NAME" is the key of that name, as an account's store would give it.
class ScopedKeys final : public ViewerSource {
public:
    std::map<std::string, Viewer, std::less<>> keys;
    void ViewerOf(const Request &Req, ViewerDone Done) override
    {
        const std::string_view authorization = Req.header("Authorization");
        const auto found = authorization.starts_with("Bearer kzk_") ? keys.find(authorization.substr(11)) : keys.end();
        Done(found == keys.end() ? std::nullopt : std::optional<Viewer>(found->second));
    }
};

class KeyScopesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = OpenSqliteIn(dir_.path());
        ASSERT_TRUE(store_);
        keys_ = std::make_shared<ScopedKeys>();
        WebConfig config = PagesConfig(keys_);
        config.domains = {"s.example:8080", "b.example"};
        config.rules.ownHosts = {{"s.example", 8080}, {"b.example", 80}};
        web_ = std::make_unique<WebService>(*store_, std::move(config));
        web_->AddRoutes(routes_);

        std::vector<LinkRecord> records(2);
        for (LinkRecord &record : records) {
            record.owner = Alice.account;
            record.alias = true;
            record.createdAt = 1'700'000'000;
            record.tags = {"private-tag"};
        }
        records[0].code = "mine";
        records[0].longLink = "https://example.com/on-default";
        records[1].code = "onb";
        records[1].longLink = "https://example.com/on-b";
        records[1].domain = "b.example";
        auto report = Await<StoreResult<ImportReport>>([&](auto Done) { store_->ImportRecords(records, {}, Done); });
        ASSERT_TRUE(std::holds_alternative<ImportReport>(report));
        ASSERT_EQ(std::get<ImportReport>(report).counts.added, 2);
    }

    Answer AskWith(const std::string &Key, std::string_view Method, std::string_view Target, std::string_view Body = {})
    {
        return AskRoutes(routes_, Method, Target, Body,
                         {{"Authorization", "Bearer kzk_" + Key}, {"Content-Type", "application/json"}});
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<LinkStore> store_;
    std::shared_ptr<ScopedKeys> keys_;
    std::unique_ptr<WebService> web_;
    RouteTable routes_;
};

// Each route asks for one scope. A key without it is refused that scope by name, whatever the
// link (DELETE of a code that is not there: 404 with the scope, 403 without); with it the route
// answers as it would any key of the account.
TEST_F(KeyScopesTest, EachScopeIsRefusedOutsideItself)
{
    struct Route {
        std::string method, target, body;
        Scope needs;
        int allowed;
    };
    const std::vector<Route> routes = {
        {"GET", "/api/v1/links/mine", "", Scope::LinksRead, 200},
        {"GET", "/api/v1/links", "", Scope::LinksRead, 200},
        {"GET", "/api/v1/links/mine/visits", "", Scope::LinksRead, 200},
        {"POST", "/api/v1/links", R"({"url":"https://example.com/new"})", Scope::LinksCreate, 201},
        {"PATCH", "/api/v1/links/mine", R"({"tags":["changed"]})", Scope::LinksEdit, 200},
        {"DELETE", "/api/v1/links/gone", "", Scope::LinksEdit, 404},
        // Alice is no admin: with the scope the account's own refusal.
        {"GET", "/api/v1/links/export", "", Scope::Admin, 403},
        {"POST", "/api/v1/links/import", R"({"code":"x","longUrl":"https://example.com/x"})", Scope::Admin, 403},
    };
    struct Key {
        std::string scopes;
        const Viewer *of;
    };
    const std::vector<Key> keys = {
        {"links:read", &Alice}, {"links:create", &Alice}, {"links:edit", &Alice}, {"admin", &Alice},
        {"metrics", &Alice},    {"links:read,links:edit", &Alice},
        {"links:read,links:create,links:edit,admin,metrics", &Alice},
    };
    for (const Key &key : keys) {
        keys_->keys["k"] = KeyViewer(*key.of, key.scopes);
        const KeyScopes scopes = ScopesOf(key.scopes);
        for (const Route &route : routes) {
            SCOPED_TRACE(key.scopes + ": " + route.method + " " + route.target);
            const Answer answer = AskWith("k", route.method, route.target, route.body);
            if (scopes.Has(route.needs)) {
                EXPECT_EQ(answer.status, route.allowed) << answer.body;
                if (answer.status == 403) {
                    EXPECT_EQ(json::parse(answer.body)["code"], "admin_only");
                }
                continue;
            }
            ASSERT_EQ(answer.status, 403) << answer.body;
            const json body = json::parse(answer.body);
            EXPECT_EQ(body["code"], "scope_missing");
            EXPECT_EQ(body["scope"], std::string(NameOf(route.needs)));
            EXPECT_EQ(body["status"], 403);
        }
    }
    // Nothing was changed by a key that lacked the scope: the one PATCH that went through did.
    keys_->keys["k"] = KeyViewer(Alice, "links:read");
    const json mine = json::parse(AskWith("k", "GET", "/api/v1/links/mine").body);
    EXPECT_EQ(mine["tags"], json::array({"changed"}));
}

// An admin account's key without the admin scope is that account's own keys' like: another's
// link is not found, its own list only; an account that is no admin gets no more with the scope.
TEST_F(KeyScopesTest, TheAdminScopeGivesNoMoreThanTheAccountHas)
{
    keys_->keys["root-user"] = KeyViewer(Root, "links:read,links:edit");
    EXPECT_EQ(AskWith("root-user", "PATCH", "/api/v1/links/mine", R"({"tags":["x"]})").status, 404);
    EXPECT_EQ(json::parse(AskWith("root-user", "GET", "/api/v1/links").body)["links"].size(), 0u);
    const Answer notAdmin = AskWith("root-user", "GET", "/api/v1/links/export");
    EXPECT_EQ(notAdmin.status, 403);
    EXPECT_EQ(json::parse(notAdmin.body)["scope"], "admin");
    keys_->keys["root-admin"] = KeyViewer(Root, "links:read,links:edit,admin");
    EXPECT_EQ(AskWith("root-admin", "PATCH", "/api/v1/links/mine", R"({"tags":["x"]})").status, 200);
    EXPECT_EQ(json::parse(AskWith("root-admin", "GET", "/api/v1/links").body)["links"].size(), 2u);

    keys_->keys["alice-admin"] = KeyViewer(Alice, "links:read,admin");
    const Answer exported = AskWith("alice-admin", "GET", "/api/v1/links/export");
    EXPECT_EQ(exported.status, 403);
    EXPECT_EQ(json::parse(exported.body)["code"], "admin_only");
}

// A key held to b.example changes and lists only the links there, makes its new links there, and
// is refused a link asked for on another domain; of a link elsewhere it sees what anyone does.
TEST_F(KeyScopesTest, AKeyOfOneDomainActsOnThatDomainOnly)
{
    const std::string all = "links:read,links:create,links:edit,admin";
    for (const Viewer *of : {&Alice, &Root}) {
        SCOPED_TRACE(of->name);
        keys_->keys["b"] = KeyViewer(*of, all, "b.example");

        EXPECT_EQ(AskWith("b", "PATCH", "/api/v1/links/onb?domain=b.example", R"({"tags":["b"]})").status, 200);
        EXPECT_EQ(AskWith("b", "PATCH", "/api/v1/links/mine", R"({"tags":["b"]})").status, 404);
        EXPECT_EQ(AskWith("b", "DELETE", "/api/v1/links/mine").status, 404);
        const json elsewhere = json::parse(AskWith("b", "GET", "/api/v1/links/mine").body);
        EXPECT_FALSE(elsewhere.contains("tags")) << elsewhere;
        EXPECT_EQ(AskWith("b", "GET", "/api/v1/links/mine/visits").status, 403);

        const json listed = json::parse(AskWith("b", "GET", "/api/v1/links").body);
        ASSERT_FALSE(listed["links"].empty()) << listed;
        bool onb = false;
        for (const json &link : listed["links"]) {
            EXPECT_EQ(link["domain"], "b.example") << link;
            onb = onb || link["code"] == "onb";
        }
        EXPECT_TRUE(onb) << listed;
        const Answer otherList = AskWith("b", "GET", "/api/v1/links?domain=s.example:8080");
        EXPECT_EQ(otherList.status, 403);
        EXPECT_EQ(json::parse(otherList.body)["code"], "domain_not_allowed");

        const Answer made = AskWith("b", "POST", "/api/v1/links", R"({"url":"https://example.com/made-by-b"})");
        ASSERT_EQ(made.status, 201) << made.body;
        EXPECT_TRUE(json::parse(made.body)["shortUrl"].get<std::string>().starts_with("http://b.example/"))
            << made.body;
        const Answer refused =
            AskWith("b", "POST", "/api/v1/links", R"({"url":"https://example.com/x","domain":"s.example:8080"})");
        EXPECT_EQ(refused.status, 403) << refused.body;
        EXPECT_EQ(json::parse(refused.body)["code"], "domain_not_allowed");
        const Answer exported = AskWith("b", "GET", "/api/v1/links/export");
        EXPECT_EQ(exported.status, 403);
    }

    // Held to the default domain by its name: the default's links are stored without one.
    keys_->keys["default"] = KeyViewer(Alice, all, "s.example:8080");
    EXPECT_EQ(AskWith("default", "PATCH", "/api/v1/links/mine", R"({"tags":["d"]})").status, 200);
    EXPECT_EQ(AskWith("default", "PATCH", "/api/v1/links/onb?domain=b.example", R"({"tags":["d"]})").status, 404);

    // Held to a domain this service does not serve: nothing at all.
    keys_->keys["nowhere"] = KeyViewer(Alice, all, "gone.example");
    const Answer nowhere = AskWith("nowhere", "GET", "/api/v1/links");
    EXPECT_EQ(nowhere.status, 403);
    EXPECT_EQ(json::parse(nowhere.body)["code"], "domain_not_allowed");
}

TEST(KeyScopeNames, ParseWriteAndReadBackAsStored)
{
    struct Case {
        std::string given;
        bool ok;
        std::string text; // as stored
    };
    const std::vector<Case> cases = {
        {"links:read", true, "links:read"},
        {"links:edit,links:read", true, "links:read,links:edit"},
        {"admin  metrics,,links:create", true, "links:create,admin,metrics"},
        {"links:write", false, ""},
        {"links:read,Admin", false, ""},
        {"", true, ""},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.given);
        KeyScopes scopes;
        std::string unknown;
        EXPECT_EQ(KeyScopes::AddNames(each.given, scopes, &unknown), each.ok);
        if (!each.ok) {
            EXPECT_FALSE(unknown.empty());
            continue;
        }
        EXPECT_EQ(scopes.Text(), each.text);
        EXPECT_EQ(KeyScopes::OfStored(scopes.Text()), scopes);
    }
    // Nothing stored is every scope (a key made before scopes); a name unknown here grants nothing.
    EXPECT_TRUE(KeyScopes::OfStored(std::nullopt).IsAll());
    EXPECT_EQ(KeyScopes::OfStored(std::string("links:read,links:everything")).Text(), "links:read");
    EXPECT_TRUE(KeyScopes::OfStored(std::string("")).Empty());
}

} // namespace

// Who is held back making links: a visitor by its address, an account (signed
// in or by a key) by a quota of its own whatever its address, an admin by
// none unless one is set; every refusal says how long to wait.

#include "OwnPagesFixture.h"
#include "TempDir.h"
#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/WebService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace KurzoShare;
using namespace KurzoShare::Web;
using namespace KurzoOwnPagesTest;

namespace {

using nlohmann::json;

// "Bearer kzk_NAME" is the key of Alice, Bob or Root.
class FixedKeys final : public ViewerSource {
public:
    void ViewerOf(const Request &Req, ViewerDone Done) override
    {
        for (const Viewer *viewer : {&Alice, &Bob, &Root})
            if (Req.header("Authorization") == "Bearer kzk_" + viewer->name) {
                Viewer key = *viewer;
                key.csrf.clear();
                return Done(key);
            }
        Done(std::nullopt);
    }
};

std::string HeaderOf(const Answer &Reply, std::string_view Name)
{
    for (const auto &[name, value] : Reply.headers)
        if (name == Name)
            return value;
    return {};
}

// Retry-After is whole seconds, at least one, no more than a token's refill.
bool WaitIsWithin(const Answer &Reply, int Seconds)
{
    const std::string wait = HeaderOf(Reply, "Retry-After");
    if (wait.empty() || wait.find_first_not_of("0123456789") != std::string::npos || wait.size() > 6)
        return false;
    const int value = std::stoi(wait);
    return value >= 1 && value <= Seconds;
}

class NewLinkLimitsTest : public ::testing::Test {
protected:
    void Make(RateLimit Account, RateLimit Admin)
    {
        store_ = OpenSqliteIn(dir_.path());
        ASSERT_TRUE(store_);
        WebConfig config = PagesConfig(std::make_shared<FixedKeys>());
        config.newLinks = {.perMinute = 1, .burst = 2, .maxClients = 100};
        config.accountLinks = Account;
        config.adminLinks = Admin;
        web_ = std::make_unique<WebService>(*store_, std::move(config));
        web_->AddRoutes(routes_);
    }

    Answer Create(const std::string &Key, int N)
    {
        const std::string body = R"({"url":"https://example.com/)" + std::to_string(N) + "\"}";
        return AskRoutes(routes_, "POST", "/api/v1/links", body,
                         {{"Authorization", "Bearer kzk_" + Key}, {"Content-Type", "application/json"}});
    }
    Answer Visit(int N)
    {
        return AskRoutes(routes_, "GET", "/new?url=https%3A%2F%2Fexample.com%2Fv" + std::to_string(N), {}, {});
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<LinkStore> store_;
    RouteTable routes_;
    std::unique_ptr<WebService> web_;
};

TEST_F(NewLinkLimitsTest, EachAccountHasItsOwnQuotaBesideTheAddresses)
{
    Make({.perMinute = 1, .burst = 3, .maxClients = 100, .whenFull = WhenFull::KeepSpent}, AdminLinksDefault);
    // All from one address: the visitor's two, then Alice's three, are each their own.
    EXPECT_EQ(Visit(1).status, 200);
    EXPECT_EQ(Visit(2).status, 200);
    EXPECT_EQ(Visit(3).status, 429);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Create("alice", i).status, 201) << i;
    const Answer refused = Create("alice", 3);
    ASSERT_EQ(refused.status, 429);
    EXPECT_EQ(json::parse(refused.body)["code"], "rate_limited");
    EXPECT_TRUE(WaitIsWithin(refused, 60)) << HeaderOf(refused, "Retry-After");
    EXPECT_EQ(Create("bob", 4).status, 201) << "another account's quota is not Alice's";
    // The admin has none by default.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Create("root", 100 + i).status, 201) << i;
}

TEST_F(NewLinkLimitsTest, AnAdminsQuotaIsOnlyWhatIsSet)
{
    Make(AccountLinksDefault, {.perMinute = 2, .burst = 2, .maxClients = 100, .whenFull = WhenFull::KeepSpent});
    EXPECT_EQ(Create("root", 1).status, 201);
    EXPECT_EQ(Create("root", 2).status, 201);
    const Answer refused = Create("root", 3);
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(WaitIsWithin(refused, 30)) << HeaderOf(refused, "Retry-After");
    EXPECT_EQ(Create("alice", 4).status, 201);
}

} // namespace

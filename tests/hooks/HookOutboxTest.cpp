// The outbox on both stores: an event only when an endpoint wants its kind,
// in the change's own transaction, heard by the admins' endpoints and the
// owner's; the claims, their lease, settling and the pause; the upgrade of
// a file of the schema before.

#include "PgCluster.h"
#include "StoreWaits.h"
#include "TempDir.h"
#include "store/HookDb.h"
#include "store/HookEvents.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>

namespace {

using namespace KurzoShare;
using KurzoTest::AwaitStore;

// Wall-clock milliseconds since the epoch, the scale of every ClaimAsk and DeliveryOutcome time in
// these tests.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One cluster for the whole run, made on first use and shared by every PostgreSQL case.
KurzoTest::PgCluster &Cluster()
{
    static KurzoTest::PgCluster cluster;
    return cluster;
}

// The parameter picks the store: true for PostgreSQL, false for a SQLite file.
class Outbox : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            ASSERT_TRUE(Cluster().error().empty()) << Cluster().error();
            // A counter gives each PostgreSQL case its own new database, outbox1, outbox2 and so
            // on, so no case sees another's events.
            static int made = 0;
            const std::string name = "outbox" + std::to_string(++made);
            ASSERT_TRUE(Cluster().createDatabase(name)) << Cluster().error();
            location_ = Cluster().uri(name);
        } else {
            location_ = dir_.filePath("links.sqlite3");
        }
        StoreOptions options;
        options.location = location_;
        auto opened = LinkStore::Open(options);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(opened));
        store_ = std::move(std::get<std::unique_ptr<LinkStore>>(opened));
        // The hook database opens the same location as the link store, whose changes put the
        // events that Claim finds.
        auto hooks = OpenHookDb(location_);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HookDb>>(hooks));
        hooks_ = std::move(std::get<std::unique_ptr<HookDb>>(hooks));
    }

    long long AddEndpoint(int Kinds, std::optional<long long> Owner = std::nullopt)
    {
        // An endpoint wanting the kinds in the Kinds bit mask, optionally tied to an owner;
        // nothing here delivers to its URL, as the tests only claim.
        HookEndpoint endpoint{0, "http://127.0.0.1:9/", Kinds, Owner, "whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", 1, {}, {}};
        auto added = hooks_->AddEndpoint(endpoint);
        EXPECT_TRUE(std::holds_alternative<long long>(added));
        return std::get<long long>(added);
    }

    std::string Create(const std::string &Target, std::optional<long long> Owner = std::nullopt)
    {
        NewLink link;
        link.longLink = Target;
        link.owner = Owner;
        // AwaitStore turns the store's callback into a wait for the result.
        auto made = AwaitStore<ShortenResult>([&](auto Done) { store_->Create(link, std::move(Done)); });
        EXPECT_TRUE(std::holds_alternative<Shortened>(made));
        return std::get<Shortened>(made).code;
    }

    // Every due delivery, claimed now: their bodies by endpoint, oldest first.
    std::map<long long, std::vector<std::string>> Due()
    {
        // The first two fields are the claim time and the lease end, as ClaimsHoldSettleAndPause
        // shows: claiming a millisecond past now makes anything already written due, under a lease
        // of a minute.
        ClaimAsk ask{NowMs() + 1, NowMs() + 60000, 1000, 1000, {}};
        auto claimed = hooks_->Claim(ask);
        EXPECT_TRUE(std::holds_alternative<std::vector<DueDelivery>>(claimed));
        std::map<long long, std::vector<std::string>> bodies;
        // Keys are endpoint ids; indexing an endpoint with nothing due yields an empty list.
        if (auto *due = std::get_if<std::vector<DueDelivery>>(&claimed))
            for (const auto &one : *due)
                bodies[one.endpoint].push_back(one.body);
        return bodies;
    }

    KurzoTest::TempDir dir_;
    std::string location_;
    std::unique_ptr<LinkStore> store_;
    std::unique_ptr<HookDb> hooks_;
};

bool Has(const std::string &Body, const std::string &Text) { return Body.find(Text) != std::string::npos; }

TEST_P(Outbox, WritesOnlyWhatAnEndpointWants)
{
    const std::string before = Create("https://example.com/unheard");
    // The endpoint wants only deletions: creating and tagging a link must leave it nothing, and
    // removing the link must leave one body with the link's code, target and tags as they stood.
    const long long deletes = AddEndpoint(HookLinkDeleted);
    const std::string code = Create("https://example.com/heard");
    auto changed = AwaitStore<UpdateResult>([&](auto Done) {
        LinkPatch patch;
        patch.tags = std::vector<std::string>{"t"};
        store_->Update(LinkName("", code), patch, std::move(Done));
    });
    ASSERT_TRUE(std::holds_alternative<LinkRecord>(changed));
    EXPECT_TRUE(Due()[deletes].empty()) << "a create and an edit are not what it asked for";
    ASSERT_TRUE(std::holds_alternative<bool>(KurzoTest::RemoveNow(*store_, code)));
    const auto bodies = Due()[deletes];
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(Has(bodies[0], "\"type\":\"link.deleted\""));
    EXPECT_TRUE(Has(bodies[0], "\"code\":\"" + code + "\""));
    EXPECT_TRUE(Has(bodies[0], "\"longUrl\":\"https://example.com/heard\""));
    EXPECT_TRUE(Has(bodies[0], "\"tags\":[\"t\"]"));
}

TEST_P(Outbox, AnAccountHearsOfItsOwnLinksAndAnAdminOfAll)
{
    // The admin endpoint has no owner and wants every kind; mine wants creations and visits of
    // owner 7's links. Of the three links, one is owner 7's, one is owner 8's and one has no
    // owner.
    const long long admin = AddEndpoint(HookAllKinds);
    const long long mine = AddEndpoint(HookLinkCreated | HookLinkVisited, 7);
    const std::string own = Create("https://example.com/own", 7);
    const std::string other = Create("https://example.com/other", 8);
    const std::string plain = std::get<Shortened>(KurzoTest::ShortenNow(*store_, "https://example.com/plain")).code;
    // One flush of visit days for all three codes makes one visited event per endpoint: the
    // admin's names all three codes, mine names only its own, with 2 visits.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(
        store_->RecordVisitDays({{own, 2}, {other, 3}, {plain, 4}}, {})));
    auto due = Due();
    const auto adminBodies = due[admin];
    const auto mineBodies = due[mine];
    ASSERT_EQ(adminBodies.size(), 4u); // three links made, one flush
    // Bodies are oldest first, so index 2 is the third creation, plain's.
    EXPECT_TRUE(Has(adminBodies[2], plain));
    EXPECT_TRUE(Has(adminBodies[3], "link.visited"));
    for (const auto &code : {own, other, plain})
        EXPECT_TRUE(Has(adminBodies[3], code)) << code;
    ASSERT_EQ(mineBodies.size(), 2u);
    EXPECT_TRUE(Has(mineBodies[0], own));
    EXPECT_TRUE(Has(mineBodies[1], "link.visited"));
    EXPECT_TRUE(Has(mineBodies[1], "\"code\":\"" + own + "\",\"domain\":\"\",\"visits\":2"));
    EXPECT_FALSE(Has(mineBodies[1], other));
    EXPECT_FALSE(Has(mineBodies[1], plain));
}

TEST_P(Outbox, ClaimsHoldSettleAndPause)
{
    const long long endpoint = AddEndpoint(HookLinkCreated);
    Create("https://example.com/a");
    const long long now = NowMs() + 1;
    // The lease runs to now + 60000, so the claim at now + 1 finds nothing and the one at now +
    // 60001 gets the delivery again.
    auto first = hooks_->Claim(ClaimAsk{now, now + 60000, 10, 10, {}});
    ASSERT_EQ(std::get<std::vector<DueDelivery>>(first).size(), 1u);
    const DueDelivery due = std::get<std::vector<DueDelivery>>(first)[0];
    EXPECT_EQ(due.attempts, 0);
    // Held: nobody else gets it before the lease ends, anyone after.
    EXPECT_TRUE(std::get<std::vector<DueDelivery>>(hooks_->Claim(ClaimAsk{now + 1, now + 2, 10, 10, {}})).empty());
    EXPECT_EQ(std::get<std::vector<DueDelivery>>(hooks_->Claim(ClaimAsk{now + 60001, now + 60002, 10, 10, {}})).size(), 1u);
    // A failure long enough after the first pauses the endpoint; nothing of it is claimed then.
    DeliveryOutcome failed{due.id, endpoint, false, 500, "no", "the receiver answered 500", now, now, false};
    // The first failure only marks failingSince. The second, at now + 1000, has been failing for
    // 1000 ms, which reaches the 1000 given to Settle and pauses the endpoint.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(hooks_->Settle({failed}, 1000)));
    auto seen = std::get<std::optional<HookEndpoint>>(hooks_->Endpoint(endpoint));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->failingSince, now);
    EXPECT_FALSE(seen->pausedAt);
    failed.at = now + 1000;
    ASSERT_TRUE(std::holds_alternative<std::monostate>(hooks_->Settle({failed}, 1000)));
    seen = std::get<std::optional<HookEndpoint>>(hooks_->Endpoint(endpoint));
    EXPECT_EQ(seen->pausedAt, now + 1000);
    // While paused it yields nothing even past the lease; after the resume it is due again, with
    // both failed settles counted as attempts.
    EXPECT_TRUE(std::get<std::vector<DueDelivery>>(hooks_->Claim(ClaimAsk{now + 70000, now + 80000, 10, 10, {}})).empty());
    ASSERT_TRUE(std::get<bool>(hooks_->ResumeEndpoint(endpoint)));
    auto again = std::get<std::vector<DueDelivery>>(hooks_->Claim(ClaimAsk{now + 70000, now + 80000, 10, 10, {}}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].attempts, 2);
    // The log holds the single delivery with its last status, answer and kind.
    const auto log = std::get<std::vector<HookDelivery>>(hooks_->Deliveries(endpoint, 10, 0));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].lastStatus, 500);
    EXPECT_EQ(log[0].lastAnswer, "no");
    EXPECT_EQ(log[0].kind, "link.created");
}

INSTANTIATE_TEST_SUITE_P(Stores, Outbox, ::testing::Values(false, true),
                         [](const auto &Info) { return Info.param ? "PostgreSQL" : "SQLite"; });

TEST(OutboxSchema, AFileOfTheSchemaBeforeGetsTheWebhooks)
{
    KurzoTest::TempDir dir;
    const std::string file = dir.filePath("links.sqlite3");
    {
        StoreOptions options;
        options.location = file;
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinkStore>>(LinkStore::Open(options)));
    }
    {
        // As the release before left it: no webhook tables, its version.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE webhooks; DROP TABLE hook_events; DROP TABLE hook_deliveries;"
                                   " PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before OpenHookDb, which must then find the missing tables and create them.
        sqlite3_close(db);
    }
    auto hooks = OpenHookDb(file);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HookDb>>(hooks));
    auto &db = *std::get<std::unique_ptr<HookDb>>(hooks);
    HookEndpoint endpoint{0, "https://hooks.example/", HookLinkCreated, {}, "whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", 1, {}, {}};
    // Adding and listing an endpoint work on the upgraded file.
    EXPECT_TRUE(std::holds_alternative<long long>(db.AddEndpoint(endpoint)));
    EXPECT_EQ(std::get<std::vector<HookEndpoint>>(db.Endpoints(std::nullopt)).size(), 1u);
}

} // namespace

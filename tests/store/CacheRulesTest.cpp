// The found-code cache never knows less than the store: whatever path fills
// it or changes it (a new link, one that was there already, an import, an
// edit, counted or taken visits, a delete, another instance's edit), the
// target it gives has every rule the stored record has. And a visit limit
// is taken in the store exactly, however many ask at once.

#include "BothBackends.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace KurzoShare;
using namespace KurzoTest;
using namespace KurzoStoreTest;

namespace {

class CacheRules : public BothBackends {};
INSTANTIATE_TEST_SUITE_P(Both, CacheRules, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

FindResult Target(LinkStore &Store, const std::string &Key)
{
    return Await<FindResult>([&](auto Done) { Store.FindTarget(LinkName::OfKey(Key), Done); });
}
std::optional<LinkRecord> Get(LinkStore &Store, const std::string &Key)
{
    auto got = Await<StoreResult<std::optional<LinkRecord>>>([&](auto Done) { Store.Get(LinkName::OfKey(Key), Done); });
    if (auto *error = std::get_if<StoreError>(&got)) {
        ADD_FAILURE() << error->message;
        return std::nullopt;
    }
    return std::get<0>(got);
}
UpdateResult Update(LinkStore &Store, const std::string &Key, LinkPatch Patch)
{
    return Await<UpdateResult>([&](auto Done) { Store.Update(LinkName::OfKey(Key), std::move(Patch), Done); });
}
TakeResult Take(LinkStore &Store, const std::string &Key)
{
    return Await<TakeResult>([&](auto Done) { Store.TakeVisit(LinkName::OfKey(Key), Done); });
}

// Every rule at once, the visit limit used up, so that a target missing any of them shows.
LinkRules EveryRule()
{
    LinkRules rules;
    rules.expiresAt = 1000; // long past
    rules.maxVisits = 2;
    rules.passwordHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
    rules.redirectStatus = 307;
    rules.forwardQuery = true;
    return rules;
}

// A ruled link made through the API's path, visited up to its limit; its key.
std::string MakeRuled(LinkStore &Store, const std::string &Domain, const std::string &Alias, const std::string &Target)
{
    NewLink link;
    link.longLink = Target;
    link.alias = Alias;
    link.rules = EveryRule();
    link.domain = Domain;
    const auto made = Await<ShortenResult>([&](auto Done) { Store.Create(link, Done); });
    EXPECT_TRUE(std::holds_alternative<Shortened>(made));
    const std::string key = LinkKeyOf(Domain, Alias);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(AddVisitsNow(Store, {{key, 2}})));
    return key;
}

// A plain link (the share request's and /new's kind, the long link's own code) given every rule by an edit.
std::string MakePlainRuled(LinkStore &Store, const std::string &Target)
{
    // A link given rules is no longer its long link's own code; a store from before that held such
    // links, written here as it left them: the long link's own code, with every rule.
    LinkRecord record;
    record.code = "Plain" + Target.substr(Target.rfind('/') + 1);
    record.longLink = Target;
    record.createdAt = 1'700'000'000;
    record.visits = 2;
    record.rules = EveryRule();
    record.alias = false;
    const auto report = Await<StoreResult<ImportReport>>([&](auto Done) { Store.ImportRecords({record}, {}, Done); });
    EXPECT_TRUE(std::holds_alternative<ImportReport>(report) && std::get<ImportReport>(report).counts.added == 1);
    return record.code;
}

// What a redirect would be given for Key, from the cache and through it, against the stored record.
void ExpectCacheMatchesStore(LinkStore &Store, const std::string &Key, const std::string &Path)
{
    SCOPED_TRACE(Path);
    const auto record = Get(Store, Key);
    const auto check = [&](const FindResult &Found, const char *Where) {
        ASSERT_TRUE(std::holds_alternative<std::optional<LinkTarget>>(Found)) << Where;
        const auto &target = std::get<std::optional<LinkTarget>>(Found);
        ASSERT_EQ(target.has_value(), record.has_value()) << Where;
        if (!record)
            return;
        EXPECT_EQ(target->longLink, record->longLink) << Where;
        EXPECT_EQ(target->rules, record->rules) << Where;
        EXPECT_EQ(target->visits, record->visits) << Where;
        EXPECT_EQ(target->domain, record->domain) << Where;
    };
    if (const auto cached = Store.FindCached(Key))
        check(*cached, "cached");
    check(Target(Store, Key), "looked up");
}

TEST_P(CacheRules, EveryPathThatFillsTheCacheKeepsEveryRule)
{
    struct Path {
        const char *name;
        // Makes the link (its look-up filling the cache), goes the path, and gives the key to check.
        std::function<std::string(LinkStore &)> go;
    };
    const std::vector<Path> paths{
        {"a new plain link", [](LinkStore &S) {
             return std::get<Shortened>(ShortenNow(S, "https://example.com/plain")).code;
         }},
        {"a new ruled link", [](LinkStore &S) { return MakeRuled(S, "go.example", "Ruled01", "https://example.com/r1"); }},
        {"already there, by its alias (/new with alias=)", [](LinkStore &S) {
             const auto key = MakeRuled(S, "", "Ruled02", "https://example.com/r2");
             Target(S, key);
             const auto again = ShortenNow(S, "https://example.com/r2", std::string("Ruled02"));
             EXPECT_FALSE(std::get<Shortened>(again).created);
             return key;
         }},
        {"already there, by its target (share request, /new)", [](LinkStore &S) {
             const auto key = MakePlainRuled(S, "https://example.com/r3");
             Target(S, key);
             const auto again = ShortenNow(S, "https://example.com/r3");
             EXPECT_EQ(std::get<Shortened>(again).code, key);
             EXPECT_FALSE(std::get<Shortened>(again).created);
             return key;
         }},
        {"both in one batch with a new link", [](LinkStore &S) {
             const auto key = MakePlainRuled(S, "https://example.com/r4");
             Target(S, key);
             std::vector<std::shared_ptr<std::promise<ShortenResult>>> answers;
             for (const char *link : {"https://example.com/r4", "https://example.com/new4", "https://example.com/r4"}) {
                 answers.push_back(std::make_shared<std::promise<ShortenResult>>());
                 S.Shorten(link, std::nullopt, [answer = answers.back()](ShortenResult R) { answer->set_value(std::move(R)); });
             }
             for (auto &answer : answers)
                 EXPECT_TRUE(std::holds_alternative<Shortened>(answer->get_future().get()));
             return key;
         }},
        {"import of the same record", [](LinkStore &S) {
             const auto key = MakeRuled(S, "go.example", "Ruled05", "https://example.com/r5");
             Target(S, key);
             auto record = *Get(S, key);
             const auto report = Await<StoreResult<ImportReport>>([&](auto Done) { S.ImportRecords({record}, {}, Done); });
             EXPECT_EQ(std::get<ImportReport>(report).counts.present, 1);
             return key;
         }},
        {"import of a bare link with its code", [](LinkStore &S) {
             const auto key = MakeRuled(S, "", "Ruled06", "https://example.com/r6");
             Target(S, key);
             LinkRecord bare;
             bare.code = "Ruled06";
             bare.longLink = "https://example.com/r6";
             bare.createdAt = 1;
             bare.alias = true;
             const auto report = Await<StoreResult<ImportReport>>([&](auto Done) { S.ImportRecords({bare}, {}, Done); });
             EXPECT_TRUE(std::holds_alternative<ImportReport>(report));
             return key;
         }},
        {"an edit of another field", [](LinkStore &S) {
             const auto key = MakeRuled(S, "go.example", "Ruled07", "https://example.com/r7");
             Target(S, key);
             LinkPatch patch;
             patch.tags = std::vector<std::string>{"edited"};
             EXPECT_TRUE(std::holds_alternative<LinkRecord>(Update(S, key, patch)));
             return key;
         }},
        {"visits counted", [](LinkStore &S) {
             const auto key = MakeRuled(S, "go.example", "Ruled08", "https://example.com/r8");
             Target(S, key);
             EXPECT_TRUE(std::holds_alternative<std::monostate>(AddVisitsNow(S, {{key, 3}})));
             return key;
         }},
        {"a visit taken", [](LinkStore &S) {
             const auto key = MakeRuled(S, "go.example", "Ruled09", "https://example.com/r9");
             LinkPatch room;
             room.maxVisits = std::optional<long long>(5);
             EXPECT_TRUE(std::holds_alternative<LinkRecord>(Update(S, key, room)));
             Target(S, key);
             EXPECT_EQ(std::get<VisitTaken>(Take(S, key)).visits, 3);
             return key;
         }},
        {"a delete", [](LinkStore &S) {
             const auto key = MakeRuled(S, "go.example", "Ruled10", "https://example.com/r10");
             Target(S, key);
             EXPECT_TRUE(std::get<bool>(RemoveNow(S, key)));
             return key;
         }},
    };
    for (const Path &path : paths) {
        auto store = Open();
        ASSERT_TRUE(store);
        const std::string key = path.go(*store);
        ExpectCacheMatchesStore(*store, key, path.name);
    }
}

// Another instance's edit reaches this one's cache through the database's notifications.
class CacheRulesAcross : public BothBackends {};
INSTANTIATE_TEST_SUITE_P(Pg, CacheRulesAcross, ::testing::Values(Backend::Postgres), BackendName);

TEST_P(CacheRulesAcross, AnotherInstancesEditReachesThisCacheWithEveryRule)
{
    auto one = Open(), two = Open();
    ASSERT_TRUE(one && two);
    const auto key = MakeRuled(*one, "go.example", "Shared1", "https://example.com/shared");
    ASSERT_TRUE(std::get<std::optional<LinkTarget>>(Target(*two, key)));
    LinkPatch patch;
    patch.passwordHash = std::string("$argon2id$v=19$m=65536,t=2,p=1$b3RoZXI$b3RoZXI");
    patch.maxVisits = std::optional<long long>(9);
    patch.redirectStatus = 308;
    ASSERT_TRUE(std::holds_alternative<LinkRecord>(Update(*one, key, patch)));
    // Heard within a bound: until then two may still give the entry from before the edit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto cached = two->FindCached(key);
        if (!cached || std::get<std::optional<LinkTarget>>(*cached)->rules.redirectStatus == 308)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ExpectCacheMatchesStore(*two, key, "another instance's edit");
}

// Many at once, from several threads and on PostgreSQL from two stores on one database:
// exactly the limit's visits are taken, and they are in the committed count once.
TEST_P(CacheRules, VisitsTakenAtOnceNeverPassTheLimit)
{
    auto one = Open();
    ASSERT_TRUE(one);
    auto two = Pg() ? Open() : nullptr;
    NewLink link;
    link.longLink = "https://example.com/limited";
    link.alias = "Limit07";
    link.rules.maxVisits = 7;
    ASSERT_TRUE(std::holds_alternative<Shortened>(Await<ShortenResult>([&](auto Done) { one->Create(link, Done); })));
    std::atomic<int> taken{0}, usedUp{0}, other{0};
    std::vector<std::thread> visitors;
    for (int t = 0; t < 10; ++t)
        visitors.emplace_back([&, t] {
            LinkStore &store = (two && t % 2) ? *two : *one;
            for (int i = 0; i < 10; ++i) {
                const auto result = Take(store, "Limit07");
                (std::holds_alternative<VisitTaken>(result) ? taken
                 : std::holds_alternative<VisitsUsedUp>(result) ? usedUp
                                                                : other)++;
            }
        });
    for (auto &visitor : visitors)
        visitor.join();
    EXPECT_EQ(taken, 7);
    EXPECT_EQ(usedUp, 93);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(Get(*one, "Limit07")->visits, 7);
    EXPECT_TRUE(std::holds_alternative<NoSuchCode>(Take(*one, "Nothing1")));
    // Without a limit a visit is taken all the same (a limit lifted between the look-up and the take).
    ASSERT_TRUE(std::holds_alternative<Shortened>(ShortenNow(*one, "https://example.com/free", std::string("Free001"))));
    EXPECT_EQ(std::get<VisitTaken>(Take(*one, "Free001")).visits, 1);
}

} // namespace

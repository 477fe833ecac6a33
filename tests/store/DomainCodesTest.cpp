// The same code on two domains, on both databases: each its own link, with
// its own tags, visits, edits and deletion; codes are claimed per domain (in
// any case, deleted ones too); a database of the schema before, where a code
// was unique over all domains, is brought over once and keeps everything.

#include "BothBackends.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <future>
#include <set>

using namespace KurzoShare;
using namespace KurzoTest;
using namespace KurzoStoreTest;

namespace {

class DomainCodes : public BothBackends {};

INSTANTIATE_TEST_SUITE_P(Both, DomainCodes, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

ShortenResult Create(LinkStore &Store, std::string Domain, std::string Alias, std::string LongLink)
{
    NewLink link;
    link.longLink = std::move(LongLink);
    link.alias = std::move(Alias);
    link.domain = std::move(Domain);
    link.tags = {"t-" + link.domain};
    return Await<ShortenResult>([&](auto Done) { Store.Create(std::move(link), Done); });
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
std::optional<std::string> TargetOf(LinkStore &Store, const std::string &Key)
{
    auto found = Await<FindResult>([&](auto Done) { Store.FindTarget(LinkName::OfKey(Key), Done); });
    if (auto *error = std::get_if<StoreError>(&found)) {
        ADD_FAILURE() << error->message;
        return std::nullopt;
    }
    const auto &target = std::get<std::optional<LinkTarget>>(found);
    return target ? std::optional<std::string>(target->longLink) : std::nullopt;
}
long long VisitsOf(LinkStore &Store, const std::string &Key)
{
    auto summary = VisitsOfNow(Store, Key, 0, 100000);
    if (auto *error = std::get_if<StoreError>(&summary)) {
        ADD_FAILURE() << error->message;
        return -1;
    }
    return std::get<VisitSummary>(summary).total;
}

// The key the redirect makes in place is the one the store keeps, and splits back, for any length.
TEST(LinkKeys, MadeInPlaceAsStoredAndSplitBack)
{
    const std::string longName = std::string(400, 'x') + ".example";
    for (const auto &[domain, code] : {std::pair<std::string, std::string>{"", "abc"}, {"b.example", "abc"},
                                       {"b.example:8080", std::string(32, 'z')}, {longName, "abc"}}) {
        const std::string stored = LinkKeyOf(domain, code);
        EXPECT_EQ(stored, domain.empty() ? code : domain + '\x1f' + code);
        const LinkKey inPlace(domain, code);
        EXPECT_EQ(inPlace.view(), stored) << domain.size();
        const auto [splitDomain, splitCode] = SplitLinkKey(stored);
        EXPECT_EQ(splitDomain, domain);
        EXPECT_EQ(splitCode, code);
    }
}

TEST_P(DomainCodes, SameCodeOnTwoDomainsIsTwoLinks)
{
    auto store = Open();
    ASSERT_TRUE(store);
    const std::string onA = "Shared1", onB = LinkKeyOf("b.example", "Shared1");
    ASSERT_TRUE(std::holds_alternative<Shortened>(Create(*store, "", "Shared1", "https://a.example/")));
    // Found as unknown on B first: the cache of unknown codes must not keep B's new link away.
    EXPECT_EQ(TargetOf(*store, onB), std::nullopt);
    const auto made = Create(*store, "b.example", "Shared1", "https://b.example/");
    ASSERT_TRUE(std::holds_alternative<Shortened>(made));
    EXPECT_EQ(std::get<Shortened>(made).code, "Shared1");
    EXPECT_EQ(TargetOf(*store, onA), "https://a.example/");
    EXPECT_EQ(TargetOf(*store, onB), "https://b.example/");
    EXPECT_EQ(Get(*store, onB)->tags, std::vector<std::string>{"t-b.example"});
    EXPECT_EQ(Get(*store, onB)->code, "Shared1");
    EXPECT_EQ(Get(*store, onB)->domain, "b.example");
    EXPECT_EQ(Get(*store, onA)->tags, std::vector<std::string>{"t-"});

    // Reserved per domain, in any case; another domain still has it free.
    struct Ask {
        std::string domain, alias;
        bool taken;
    };
    for (const Ask &ask : {Ask{"", "SHARED1", true}, Ask{"b.example", "shared1", true},
                           Ask{"c.example", "shared1", false}}) {
        const auto result = Create(*store, ask.domain, ask.alias, "https://other.example/" + ask.domain);
        EXPECT_EQ(std::holds_alternative<AliasTaken>(result), ask.taken) << ask.domain << " " << ask.alias;
    }

    // Visits and edits of one stay with it.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(RecordVisitsNow(*store, 
        {{onB, 2}}, {VisitRow{onB, VisitFacts{100, "", "", "", "", ""}, 2}})));
    EXPECT_EQ(Get(*store, onB)->visits, 2);
    EXPECT_EQ(Get(*store, onA)->visits, 0);
    EXPECT_EQ(VisitsOf(*store, onB), 2);
    EXPECT_EQ(VisitsOf(*store, onA), 0);
    LinkPatch patch;
    patch.longLink = "https://b.example/moved";
    ASSERT_TRUE(std::holds_alternative<LinkRecord>(
        Await<UpdateResult>([&](auto Done) { store->Update(LinkName::OfKey(onB), patch, Done); })));
    EXPECT_EQ(TargetOf(*store, onB), "https://b.example/moved");
    EXPECT_EQ(TargetOf(*store, onA), "https://a.example/");

    // Deleted on B: A's stays, and B's code stays claimed there alone.
    EXPECT_EQ(std::get<bool>(RemoveNow(*store, onB)), true);
    EXPECT_EQ(TargetOf(*store, onB), std::nullopt);
    EXPECT_EQ(TargetOf(*store, onA), "https://a.example/");
    EXPECT_TRUE(std::holds_alternative<AliasTaken>(Create(*store, "b.example", "Shared1", "https://b.example/again")));
    EXPECT_TRUE(std::holds_alternative<Shortened>(Create(*store, "d.example", "Shared1", "https://d.example/")));

    // An import keeps each code on its domain, and refuses what was deleted there.
    std::vector<LinkRecord> records(3);
    records[0].code = records[1].code = records[2].code = "Moved01";
    records[0].domain = "";
    records[1].domain = "b.example";
    records[2].domain = "b.example";
    records[0].longLink = "https://a.example/moved";
    records[1].longLink = records[2].longLink = "https://b.example/moved01";
    records.push_back(records[0]);
    records.back().code = "Shared1";
    records.back().domain = "b.example";
    const auto report = std::get<ImportReport>(
        Await<StoreResult<ImportReport>>([&](auto Done) { store->ImportRecords(records, {}, Done); }));
    EXPECT_EQ(report.counts.added, 2);
    EXPECT_EQ(report.counts.present, 1);
    ASSERT_EQ(report.refused.size(), 1u);
    EXPECT_EQ(report.refused[0].index, 3u);
    EXPECT_EQ(TargetOf(*store, "Moved01"), "https://a.example/moved");
    EXPECT_EQ(TargetOf(*store, LinkKeyOf("b.example", "Moved01")), "https://b.example/moved01");

    // Both are listed and exported, each with its domain.
    std::multiset<std::pair<std::string, std::string>> exported;
    const auto rows = Await<StoreResult<long long>>([&](auto Done) {
        store->ExportAll(
            [&](const LinkRecord &Record) {
                exported.emplace(Record.domain, Record.code);
                return true;
            },
            Done);
    });
    ASSERT_TRUE(std::holds_alternative<long long>(rows));
    EXPECT_EQ(exported.count({"", "Moved01"}), 1u);
    EXPECT_EQ(exported.count({"b.example", "Moved01"}), 1u);
    EXPECT_EQ(exported.count({"b.example", "Shared1"}), 0u);

    // A long link's own code on B is B's: the default domain gets one of its own.
    LinkRecord own;
    own.code = "OwnOnB1";
    own.domain = "b.example";
    own.longLink = "https://own.example/";
    ASSERT_EQ(std::get<ImportReport>(Await<StoreResult<ImportReport>>([&](auto Done) {
                  store->ImportRecords({own}, {}, Done);
              })).counts.added, 1);
    const auto plain = ShortenNow(*store, own.longLink);
    ASSERT_TRUE(std::holds_alternative<Shortened>(plain));
    EXPECT_NE(std::get<Shortened>(plain).code, "OwnOnB1");
    EXPECT_TRUE(std::get<Shortened>(plain).created);
    EXPECT_EQ(TargetOf(*store, std::get<Shortened>(plain).code), own.longLink);
    EXPECT_EQ(TargetOf(*store, "OwnOnB1"), std::nullopt);
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, own.longLink)).code, std::get<Shortened>(plain).code);

    // A search matches the code, not the domain it is on.
    ASSERT_TRUE(std::holds_alternative<Shortened>(Create(*store, "zz.example", "Zed01", "https://t.example/")));
    for (const auto &[q, found] : {std::pair{"zz.ex", 0u}, std::pair{"Zed0", 1u}}) {
        ListQuery query;
        query.q = q;
        const auto page = Await<StoreResult<ListPage>>([&](auto Done) { store->List(query, Done); });
        ASSERT_TRUE(std::holds_alternative<ListPage>(page));
        EXPECT_EQ(std::get<ListPage>(page).records.size(), found) << q;
    }
}

// A database as the schema before left it, where a code was unique over all
// domains: its tables as they are now (the upgrade renames no column) but for
// the long links' index, which was over all domains, and the public statistics' column, which
// came later; its links, tags, visits
// and claims written in that schema's form.
TEST_P(DomainCodes, DatabaseOfTheSchemaBeforeIsBroughtOverOnceKeepingEverything)
{
    ASSERT_TRUE(Open());
    const std::string yes = Pg() ? "true" : "1";
    Raw(std::string(Pg() ? "UPDATE kurzo_schema SET version = 4;" : "PRAGMA user_version = 4;") +
        "DROP INDEX links_long_url;" + "ALTER TABLE links DROP COLUMN public_stats;" +
        (Pg() ? "CREATE UNIQUE INDEX links_long_url ON links (md5(long_url)) WHERE NOT alias;"
              : "CREATE UNIQUE INDEX links_long_url ON links (long_url) WHERE alias = 0;") +
        "INSERT INTO links (code, long_url, created_at, visits, domain, owner) VALUES"
        " ('Home001', 'https://a.example/home', 1700000000, 3, '', NULL),"
        " ('Only001', 'https://b.example/only', 1700000100, 4, 'b.example', 7);"
        "INSERT INTO link_tags (code, tag) VALUES ('Home001', 'home'), ('Only001', 'work');"
        // The visits as schema 5 and before kept them.
        "DROP TABLE visit_totals; DROP TABLE visit_facts;"
        "CREATE TABLE visit_days (code TEXT NOT NULL, day INTEGER NOT NULL, referrer TEXT NOT NULL,"
        " browser TEXT NOT NULL, system TEXT NOT NULL, device TEXT NOT NULL, country TEXT NOT NULL,"
        " visits INTEGER NOT NULL, PRIMARY KEY (code, day, referrer, browser, system, device, country));"
        "INSERT INTO visit_days (code, day, referrer, browser, system, device, country, visits) VALUES"
        " ('Home001', 20000, '', '', '', '', '', 3), ('Only001', 20000, 'r.example', '', '', '', '', 4);"
        "INSERT INTO codes_taken (folded, retired) VALUES ('home001', " + (Pg() ? "false" : "0") +
        "), ('only001', " + (Pg() ? "false" : "0") + "), ('gone001', " + yes + ");");
    for (int round = 0; round < 2; ++round) {
        auto store = Open();
        ASSERT_TRUE(store);
        const std::string onB = LinkKeyOf("b.example", "Only001");
        const auto only = Get(*store, onB);
        ASSERT_TRUE(only) << round;
        EXPECT_EQ(only->code, "Only001");
        EXPECT_EQ(only->domain, "b.example");
        EXPECT_EQ(only->tags, std::vector<std::string>{"work"});
        EXPECT_EQ(only->owner, 7);
        EXPECT_EQ(only->visits, 4);
        EXPECT_EQ(VisitsOf(*store, onB), 4);
        EXPECT_EQ(Get(*store, "Only001"), std::nullopt) << "not on the default domain";
        const auto home = Get(*store, "Home001");
        ASSERT_TRUE(home);
        EXPECT_EQ(home->tags, std::vector<std::string>{"home"});
        EXPECT_EQ(VisitsOf(*store, "Home001"), 3);
        EXPECT_EQ(std::get<long long>(CountNow(*store)), 2 + 2 * round);
        // Nothing claimed before is free after: B's code on B (any case), the deleted one on B.
        EXPECT_TRUE(std::holds_alternative<AliasTaken>(Create(*store, "b.example", "ONLY001", "https://x.example/")));
        EXPECT_TRUE(std::holds_alternative<AliasTaken>(Create(*store, "b.example", "Gone001", "https://x.example/")));
        EXPECT_TRUE(std::holds_alternative<AliasTaken>(Create(*store, "", "Gone001", "https://x.example/")));
        // B's long link gets a code of its own on the default domain.
        const auto plain = ShortenNow(*store, "https://b.example/only");
        ASSERT_TRUE(std::holds_alternative<Shortened>(plain)) << round;
        EXPECT_NE(std::get<Shortened>(plain).code, "Only001");
        EXPECT_EQ(std::get<Shortened>(plain).created, round == 0);
        if (round == 0) {
            EXPECT_TRUE(std::holds_alternative<Shortened>(Create(*store, "b.example", "Home001", "https://b.example/h")));
        }
    }
    std::string version;
    Raw(Pg() ? "SELECT version FROM kurzo_schema" : "PRAGMA user_version", &version);
    EXPECT_EQ(version.substr(0, version.find_first_not_of("0123456789")), "12");
}

} // namespace

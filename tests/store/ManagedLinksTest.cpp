// Links people manage, on both databases: records with tags and rules made,
// edited, listed, exported, imported with checks and deleted; the codes
// rules (deleted codes stay claimed, no two codes differ only in case); a
// stored target that would break a header is never handed to a redirect.

#include "BothBackends.h"

#include "store/Records.h"
#include "StoreWaits.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <deque>
#include <future>
#include <mutex>
#include <set>

using namespace KurzoShare;
using namespace KurzoTest;
using namespace KurzoStoreTest;

namespace {

// Builds a code source that hands out the given codes in order, one per call, and yields nullopt
// once they run out. The queue and mutex sit behind shared pointers, so every copy of the returned
// function draws from one sequence, and calls from several threads never take the same code.
CodeSource Scripted(std::deque<std::string> Codes)
{
    auto queue = std::make_shared<std::deque<std::string>>(std::move(Codes));
    auto lock = std::make_shared<std::mutex>();
    return [queue, lock]() -> std::optional<std::string> {
        std::lock_guard guard(*lock);
        if (queue->empty())
            return std::nullopt;
        auto next = queue->front();
        queue->pop_front();
        return next;
    };
}

// Has no members of its own. Each TEST_P below runs once per backend through the instantiation
// that follows, on whatever store BothBackends opens.
class ManagedLinks : public BothBackends {};

// Runs every ManagedLinks test on SQLite and on PostgreSQL, with BackendName giving each instance
// its readable suffix.
INSTANTIATE_TEST_SUITE_P(Both, ManagedLinks, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

// Each of these helpers passes the store call's Done callback to Await and returns what Await
// yields, so a test can read results in plain sequence.
ShortenResult Create(LinkStore &Store, NewLink Link)
{
    return Await<ShortenResult>([&](auto Done) { Store.Create(std::move(Link), Done); });
}
// Code goes through LinkName::OfKey. A link made on a domain must therefore be named by
// LinkKeyOf(domain, code), not by its bare code.
FindResult Target(LinkStore &Store, const std::string &Code)
{
    return Await<FindResult>([&](auto Done) { Store.FindTarget(LinkName::OfKey(Code), Done); });
}
// A StoreError is recorded as a test failure and then returned as nullopt. Callers see an error
// and a missing record alike, apart from the failure already logged.
std::optional<LinkRecord> Get(LinkStore &Store, const std::string &Code)
{
    auto got = Await<StoreResult<std::optional<LinkRecord>>>([&](auto Done) { Store.Get(LinkName::OfKey(Code), Done); });
    if (auto *error = std::get_if<StoreError>(&got)) {
        ADD_FAILURE() << error->message;
        return std::nullopt;
    }
    return std::get<0>(got);
}
UpdateResult Update(LinkStore &Store, const std::string &Code, LinkPatch Patch)
{
    return Await<UpdateResult>([&](auto Done) { Store.Update(LinkName::OfKey(Code), std::move(Patch), Done); });
}

// Sets every rule, a domain and an owner, and gives the tags out of order. Round trips can then
// compare the whole rules value and check that the tags come back sorted.
NewLink Ruled(std::string LongLink)
{
    NewLink link;
    link.longLink = std::move(LongLink);
    link.tags = {"work", "docs"};
    link.rules.expiresAt = 4102444800;
    link.rules.maxVisits = 10;
    link.rules.passwordHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
    link.rules.redirectStatus = 307;
    link.rules.forwardQuery = true;
    link.domain = "go.example";
    link.owner = 42;
    return link;
}

TEST_P(ManagedLinks, RecordIsMadeEditedAndDeletedAndEveryLookUpFollows)
{
    // Two scripted codes: Create takes Rule001, and the plain shorten further down takes Rule002.
    auto store = Open(Scripted({"Rule001", "Rule002"}));
    ASSERT_TRUE(store);
    const NewLink asked = Ruled("https://example.com/ruled");
    const auto made = std::get<Shortened>(Create(*store, asked));
    EXPECT_EQ(made.code, "Rule001");
    EXPECT_TRUE(made.created);
    // The link is on go.example: named there by its key, not by its code alone.
    const std::string key = LinkKeyOf("go.example", made.code);
    // The bare code finds nothing, because the record lives under its domain key.
    EXPECT_EQ(Get(*store, made.code), std::nullopt);

    auto record = Get(*store, key);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->longLink, asked.longLink);
    // Asked as {"work", "docs"}, the tags come back as {"docs", "work"}.
    EXPECT_EQ(record->tags, (std::vector<std::string>{"docs", "work"}));
    EXPECT_EQ(record->rules, asked.rules);
    EXPECT_EQ(record->domain, "go.example");
    EXPECT_EQ(record->owner, 42);
    auto target = std::get<std::optional<LinkTarget>>(Target(*store, key));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->rules, asked.rules);
    EXPECT_EQ(target->domain, "go.example");
    // The redirect's hit path reads the domain from the cache's packed form: it is kept there too.
    const auto unpacked = UnpackTarget(PackTarget(*target));
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(unpacked->domain, "go.example");
    EXPECT_EQ(unpacked->rules, asked.rules);
    EXPECT_EQ(unpacked->longLink, asked.longLink);
    // A freshly made link can already be read for visits: the link comes back with its fields and
    // a VisitSummary.
    const auto read = Await<LinkVisitsResult>([&](auto Done) { store->ReadLinkVisits(LinkName::OfKey(key), 0, 10, Done); });
    ASSERT_TRUE(std::holds_alternative<std::optional<LinkVisits>>(read));
    const auto &visits = std::get<std::optional<LinkVisits>>(read);
    ASSERT_TRUE(visits);
    EXPECT_EQ(visits->link.longLink, asked.longLink);
    EXPECT_EQ(visits->link.domain, "go.example");
    EXPECT_TRUE(std::holds_alternative<VisitSummary>(visits->summary));
    // An unknown name is an empty optional, not a StoreError.
    const auto none = Await<LinkVisitsResult>([&](auto Done) { store->ReadLinkVisits(LinkName::OfKey("Nothing1"), 0, 10, Done); });
    ASSERT_TRUE(std::holds_alternative<std::optional<LinkVisits>>(none));
    EXPECT_FALSE(std::get<std::optional<LinkVisits>>(none));
    EXPECT_EQ(std::get<std::optional<std::string>>(FindNow(*store, key)), asked.longLink);

    // A plain new link of the same target keeps its own code, apart from the ruled one.
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, asked.longLink)).code, "Rule002");

    // A patch changes only the fields it sets. expiresAt set to an empty optional clears that
    // rule, while maxVisits is left out and stays 10.
    LinkPatch patch;
    patch.longLink = "https://example.com/moved";
    patch.tags = std::vector<std::string>{"moved"};
    patch.expiresAt = std::optional<long long>();
    patch.redirectStatus = 308;
    const auto changed = std::get<LinkRecord>(Update(*store, key, patch));
    EXPECT_EQ(changed.longLink, "https://example.com/moved");
    EXPECT_EQ(changed.rules.expiresAt, std::nullopt);
    EXPECT_EQ(changed.rules.maxVisits, 10);
    // What the cache held before the edit is gone.
    target = std::get<std::optional<LinkTarget>>(Target(*store, key));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->longLink, "https://example.com/moved");
    EXPECT_EQ(target->rules.redirectStatus, 308);
    EXPECT_EQ(Get(*store, key)->tags, std::vector<std::string>{"moved"});

    // A redirect status of 200 is refused as a StoreError. A missing code is a separate outcome,
    // NoSuchCode.
    LinkPatch wrong;
    wrong.redirectStatus = 200;
    EXPECT_TRUE(std::holds_alternative<StoreError>(Update(*store, key, wrong)));
    EXPECT_TRUE(std::holds_alternative<NoSuchCode>(Update(*store, "Missing", patch)));

    // The first remove reports true and a second one reports false. Both the target and the record
    // are gone in between.
    EXPECT_EQ(std::get<bool>(RemoveNow(*store, key)), true);
    EXPECT_EQ(std::get<std::optional<LinkTarget>>(Target(*store, key)), std::nullopt);
    EXPECT_EQ(Get(*store, key), std::nullopt);
    EXPECT_EQ(std::get<bool>(RemoveNow(*store, key)), false);
}

// A visit limit is checked against the cached target's count: it must follow what was committed.
TEST_P(ManagedLinks, CachedTargetFollowsCommittedVisits)
{
    // No scripted codes are given here, so the created code is not fixed. Only its key is used.
    auto store = Open();
    ASSERT_TRUE(store);
    const auto code = LinkKeyOf("go.example", std::get<Shortened>(Create(*store, Ruled("https://example.com/limited"))).code);
    // The first Target reads the database and leaves the target cached, as the next assertion
    // checks.
    ASSERT_EQ(std::get<std::optional<LinkTarget>>(Target(*store, code))->visits, 0);
    ASSERT_TRUE(store->FindCached(code).has_value());
    // Three visits, then a batch naming the code twice (2 and 1). The cached count and the stored
    // count must both reach 3 + 2 + 1 = 6.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(AddVisitsNow(*store, {{code, 3}})));
    const auto visited = AddVisitsNow(*store, {{code, 2}, {code, 1}});
    ASSERT_TRUE(std::holds_alternative<std::monostate>(visited));
    const auto cached = store->FindCached(code);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(std::get<std::optional<LinkTarget>>(*cached)->visits, 6);
    EXPECT_EQ(Get(*store, code)->visits, 6);
}

// A code once given out is never given to another link: not after it was
// deleted, not in another case. Look-ups stay exact.
TEST_P(ManagedLinks, CodesAreClaimedForGoodWhateverTheirCase)
{
    {
        // This store is opened only for the import and dropped at the end of the block. The store
        // opened after it sees both imported rows.
        auto store = Open();
        ASSERT_TRUE(store);
        // Links from before the rule may differ only in case; both keep working.
        std::vector<LinkRecord> legacy;
        // Two aliases that differ only in case. Imported directly as records, both are added
        // (count 2).
        for (const auto &[code, link] : {std::pair{"Legacy1", "https://example.com/upper"},
                                         std::pair{"legacy1", "https://example.com/lower"}}) {
            LinkRecord record;
            record.code = code;
            record.longLink = link;
            record.createdAt = 1;
            record.alias = true;
            legacy.push_back(std::move(record));
        }
        const auto imported = Await<StoreResult<ImportReport>>(
            [&](auto Done) { store->ImportRecords(std::move(legacy), {}, Done); });
        EXPECT_EQ(std::get<ImportReport>(imported).counts.added, 2);
    }
    // Each draw is accepted or refused in turn. Drawn01 is taken. DRAWN01 clashes by case and
    // legacy1 clashes exactly, so both are skipped and Fresh01 is taken. Gone001 is taken and
    // later deleted, then Fresh02 is taken. GONE001 clashes with the deleted code, so Fresh03 is
    // taken. Any other rule would shift every expected code after it.
    auto store = Open(Scripted({"Drawn01", "DRAWN01", "legacy1", "Fresh01", "Gone001", "Fresh02", "GONE001", "Fresh03"}));
    ASSERT_TRUE(store);
    EXPECT_EQ(std::get<std::optional<std::string>>(FindNow(*store, "Legacy1")), "https://example.com/upper");
    EXPECT_EQ(std::get<std::optional<std::string>>(FindNow(*store, "legacy1")), "https://example.com/lower");
    // Look-ups are exact: the upper-case spelling of a legacy code finds nothing.
    EXPECT_EQ(std::get<std::optional<std::string>>(FindNow(*store, "LEGACY1")), std::nullopt);

    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/a")).code, "Drawn01");
    // DRAWN01 and legacy1 are taken in another case or exactly: drawn again.
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/b")).code, "Fresh01");
    const auto doomed = std::get<Shortened>(ShortenNow(*store, "https://example.com/c")).code;
    EXPECT_EQ(doomed, "Gone001");
    ASSERT_EQ(std::get<bool>(RemoveNow(*store, doomed)), true);
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/d")).code, "Fresh02");
    // GONE001: the deleted code in another case.
    EXPECT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/e")).code, "Fresh03");

    // drawn01, gone001 and LEGACY1 clash by case, Gone001 is a deleted code, and only new-alias is
    // free.
    const struct {
        const char *alias;
        bool taken;
    } aliases[] = {{"drawn01", true}, {"Gone001", true}, {"gone001", true}, {"LEGACY1", true}, {"new-alias", false}};
    // Each alias is tried twice. The first Create tells taken from free. The plain ShortenNow with
    // the same alias must then be refused every time, since new-alias was made by the Create just
    // before it.
    for (const auto &[alias, taken] : aliases) {
        NewLink link;
        link.longLink = std::string("https://example.com/alias/") + alias;
        link.alias = alias;
        const auto made = Create(*store, link);
        EXPECT_EQ(std::holds_alternative<AliasTaken>(made), taken) << alias;
        // The plain form of an alias meets the same rule; once made, the new one is taken too.
        EXPECT_TRUE(std::holds_alternative<AliasTaken>(ShortenNow(*store, link.longLink + "/plain", alias))) << alias;
    }
}

// Makes Count records Page100, Page101 and so on. createdAt is Base + i/2, so i = 0 and 1 share
// Base, 2 and 3 share Base+1. Tags are "third" where i%3 == 0, owner is i%2, and the domain is
// four.example where i%4 == 0. For 11 records that gives 4 "third", 5 of owner 1 and 3 on
// four.example, the counts the filters below expect.
std::vector<LinkRecord> Dated(int Count, long long Base)
{
    std::vector<LinkRecord> records;
    for (int i = 0; i < Count; ++i) {
        LinkRecord record;
        record.code = "Page" + std::to_string(100 + i);
        record.longLink = "https://pages.example/" + std::to_string(i);
        record.createdAt = Base + i / 2; // pairs share a second: their keys order them
        record.tags = {i % 3 == 0 ? "third" : "other"};
        record.owner = i % 2;
        record.domain = i % 4 == 0 ? "four.example" : "";
        records.push_back(std::move(record));
    }
    return records;
}

StoreResult<ListPage> List(LinkStore &Store, ListQuery Query)
{
    return Await<StoreResult<ListPage>>([&](auto Done) { Store.List(std::move(Query), Done); });
}

TEST_P(ManagedLinks, PagesWalkNewestFirstAndStayRightWhileLinksAreAdded)
{
    auto store = Open();
    ASSERT_TRUE(store);
    // Eleven records make four pages of three, three, three and two.
    const auto records = Dated(11, 1'600'000'000);
    const auto report = std::get<ImportReport>(
        Await<StoreResult<ImportReport>>([&](auto Done) { store->ImportRecords(records, {}, Done); }));
    ASSERT_EQ(report.counts.added, 11);

    // Newest first; links of one second in the order of their keys (the same code may be on two domains).
    std::vector<std::string> expected;
    for (const auto &record : records)
        expected.push_back(record.code);
    // Sort key: negative createdAt, so newer comes first, then the domain key. With 11 records
    // Page110 (Base+5) comes first, then Page108 and Page109, both at Base+4, in the order of
    // their keys.
    const auto keyOf = [&](const std::string &Code) {
        const auto &record = *std::find_if(records.begin(), records.end(), [&](const auto &R) { return R.code == Code; });
        return std::pair(-record.createdAt, LinkKeyOf(record.domain, record.code));
    };
    std::sort(expected.begin(), expected.end(),
              [&](const std::string &A, const std::string &B) { return keyOf(A) < keyOf(B); });

    std::vector<std::string> walked;
    ListQuery query;
    query.limit = 3;
    ListPage last;
    // Walks forward by nextCursor. Only the first page has no previousCursor. The walk stops on
    // the first page with an empty nextCursor, and the cap of 10 pages only guards against a
    // cursor that never ends.
    for (int page = 0; page < 10; ++page) {
        auto listed = std::get<ListPage>(List(*store, query));
        EXPECT_LE(listed.records.size(), 3u);
        EXPECT_EQ(listed.previousCursor.empty(), page == 0) << page;
        for (const auto &record : listed.records)
            walked.push_back(record.code);
        // Newer links come in between pages; they belong before the first page, not in the walk.
        ShortenNow(*store, "https://pages.example/new/" + std::to_string(page));
        // The last page is kept, because its previousCursor starts the backward walk.
        last = listed;
        if (listed.nextCursor.empty())
            break;
        query.cursor = listed.nextCursor;
    }
    EXPECT_EQ(walked, expected);

    // Back from the last page: every link before it, the new ones too, each once and newest first.
    ListQuery everything;
    everything.limit = 100;
    std::vector<std::string> all;
    const auto listedAll = List(*store, everything);
    for (const auto &record : std::get<ListPage>(listedAll).records)
        all.push_back(record.code);
    ASSERT_GE(all.size(), last.records.size());
    // Leaves every listed link before the last page. That is 11 + 4 new links - 2 on the last page
    // = 13, the new ones first.
    all.resize(all.size() - last.records.size());
    std::vector<std::string> back;
    ListQuery before;
    before.limit = 3;
    before.backward = true;
    before.cursor = last.previousCursor;
    // Walks backward from the last page. Each page is put in front of those already gathered, so
    // the result reads newest first.
    for (int page = 0; page < 10 && !before.cursor.empty(); ++page) {
        auto listed = std::get<ListPage>(List(*store, before));
        EXPECT_FALSE(listed.nextCursor.empty()) << "a page back always has one after it";
        // Opens room at the front, then fills it from index 0, which keeps each page's own order.
        back.insert(back.begin(), listed.records.size(), {});
        for (std::size_t i = 0; i < listed.records.size(); ++i)
            back[i] = listed.records[i].code;
        before.cursor = listed.previousCursor;
    }
    EXPECT_EQ(back, all);

    // The initialisers give owner, search text, tag, domain, limit and cursor, by position.
    const struct {
        const char *name;
        ListQuery query;
        std::size_t count;
    } filters[] = {
        {"tag", {std::nullopt, "", "third", std::nullopt, 100, ""}, 4},
        {"owner", {1, "", "", std::nullopt, 100, ""}, 5},
        {"domain", {std::nullopt, "", "", "four.example", 100, ""}, 3},
        {"target text", {std::nullopt, "pages.example/1", "", std::nullopt, 100, ""}, 2},
        {"code text", {std::nullopt, "Page10", "", std::nullopt, 100, ""}, 10},
        {"all of them", {0, "Page10", "third", "four.example", 100, ""}, 1},
    };
    for (const auto &filter : filters) {
        const auto listed = std::get<ListPage>(List(*store, filter.query));
        EXPECT_EQ(listed.records.size(), filter.count) << filter.name;
        EXPECT_EQ(listed.nextCursor, "") << filter.name;
    }
    // A cursor the store cannot read is a StoreError, not an empty page.
    ListQuery bad;
    bad.cursor = "not a cursor";
    EXPECT_TRUE(std::holds_alternative<StoreError>(List(*store, bad)));
}

// The table of links sorts by visits and by code a page at a time, filters by state and counts
// every match, the filters of the page and of its owner applied alike.
TEST_P(ManagedLinks, OrdersStatesAndTotalsFollowTheFilter)
{
    auto store = Open();
    ASSERT_TRUE(store);
    const long long now = 1'700'000'000;
    // createdAt is now - Visits, so a link with more visits is older. foxtrot (7) is therefore
    // newer than charlie (9).
    const auto record = [&](std::string Code, long long Visits, long long Owner) {
        LinkRecord link;
        link.code = std::move(Code);
        link.longLink = "https://states.example/" + link.code;
        link.createdAt = now - Visits;
        link.visits = Visits;
        link.owner = Owner;
        return link;
    };
    // echo is owner 2. Every query below asks for owner 1, so echo is left out until the owner
    // filter is reset.
    std::vector<LinkRecord> records = {record("delta", 5, 1), record("alpha", 9, 1), record("charlie", 9, 1),
                                       record("bravo", 0, 1), record("echo", 3, 2), record("foxtrot", 7, 1)};
    records[0].rules.passwordHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
    records[1].rules.expiresAt = now + 60;     // still to come
    records[2].rules.expiresAt = now - 60;     // gone by time
    records[3].rules.maxVisits = 10;           // limited, not used up
    records[5].rules.maxVisits = 7;            // used up: gone
    records[4].rules.passwordHash = records[0].rules.passwordHash; // another owner's
    const auto report = std::get<ImportReport>(
        Await<StoreResult<ImportReport>>([&](auto Done) { store->ImportRecords(records, {}, Done); }));
    ASSERT_EQ(report.counts.added, 6);

    const auto codes = [&](ListQuery Query) {
        std::vector<std::string> out;
        const auto listed = List(*store, std::move(Query));
        for (const auto &link : std::get<ListPage>(listed).records)
            out.push_back(link.code);
        return out;
    };
    // Passing now fixes the moment against which expiry is judged, so alpha counts as still to
    // come and charlie as gone.
    const auto query = [&](ListQuery::Order Order, ListQuery::State State) {
        ListQuery q;
        q.owner = 1;
        q.order = Order;
        q.state = State;
        q.now = now;
        q.limit = 100;
        return q;
    };
    using O = ListQuery::Order;
    using S = ListQuery::State;
    const struct {
        const char *name;
        ListQuery query;
        std::vector<std::string> codes;
    } cases[] = {
        {"most visited, ties by code", query(O::MostVisited, S::Any), {"alpha", "charlie", "foxtrot", "delta", "bravo"}},
        {"by code", query(O::Code, S::Any), {"alpha", "bravo", "charlie", "delta", "foxtrot"}},
        {"password", query(O::Code, S::Password), {"delta"}},
        {"expiring, not yet gone", query(O::Code, S::Expiring), {"alpha"}},
        {"visit-limited", query(O::Code, S::Limited), {"bravo", "foxtrot"}},
        {"gone by time or by visits", query(O::Code, S::Gone), {"charlie", "foxtrot"}},
        {"newest with a state", query(O::Newest, S::Gone), {"foxtrot", "charlie"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(codes(c.query), c.codes) << c.name;

    // A page at a time: the cursors are the pages beside it, and the total is of every match.
    ListQuery paged = query(O::MostVisited, S::Any);
    paged.limit = 2;
    paged.total = true;
    auto first = std::get<ListPage>(List(*store, paged));
    EXPECT_EQ(first.total, 5);
    EXPECT_EQ(first.previousCursor, "");
    ASSERT_EQ(first.nextCursor, "2");
    paged.offset = 4;
    auto last = std::get<ListPage>(List(*store, paged));
    ASSERT_EQ(last.records.size(), 1u);
    EXPECT_EQ(last.records[0].code, "bravo");
    EXPECT_EQ(last.nextCursor, "");
    EXPECT_EQ(last.previousCursor, "2");
    // With no owner filter, the password state matches delta and echo, so the total is 2.
    ListQuery newest = query(O::Newest, S::Password);
    newest.owner.reset();
    newest.total = true;
    EXPECT_EQ(std::get<ListPage>(List(*store, newest)).total, 2);
    // Without asking, nothing is counted.
    EXPECT_FALSE(std::get<ListPage>(List(*store, query(O::Code, S::Any))).total);
}

TEST_P(ManagedLinks, ExportGivesEveryRecordOnceAndStopsWhenAsked)
{
    auto store = Open();
    ASSERT_TRUE(store);
    // Seven dated records are imported.
    const auto records = Dated(7, 1'500'000'000);
    ASSERT_TRUE(std::holds_alternative<ImportReport>(
        Await<StoreResult<ImportReport>>([&](auto Done) { store->ImportRecords(records, {}, Done); })));
    // With stopAt 0 the callback always returns true and all 7 records pass. With 3 it returns
    // false on the third record and the export stops there, counting 3.
    for (const long long stopAt : {0LL, 3LL}) {
        std::vector<LinkRecord> seen;
        const auto given = Await<StoreResult<long long>>([&](auto Done) {
            store->ExportAll([&seen, stopAt](const LinkRecord &Record) {
                seen.push_back(Record);
                return stopAt == 0 || static_cast<long long>(seen.size()) < stopAt;
            }, Done);
        });
        EXPECT_EQ(std::get<long long>(given), stopAt ? stopAt : 7);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(stopAt ? stopAt : 7));
        std::set<std::string> codes;
        for (const auto &record : seen) {
            codes.insert(record.code);
            const auto original = std::find_if(records.begin(), records.end(),
                                               [&](const auto &R) { return R.code == record.code; });
            ASSERT_NE(original, records.end());
            EXPECT_EQ(record.longLink, original->longLink);
            EXPECT_EQ(record.tags, original->tags);
            EXPECT_EQ(record.owner, original->owner);
        }
        // Equal sizes mean no code was given twice.
        EXPECT_EQ(codes.size(), seen.size());
    }
}

TEST_P(ManagedLinks, ImportRefusesBadRowsOneByOneWithReasons)
{
    // Deleted is made and then removed first, so importing that code later has to be refused.
    auto store = Open(Scripted({"Deleted"}));
    ASSERT_TRUE(store);
    ASSERT_EQ(std::get<Shortened>(ShortenNow(*store, "https://example.com/was")).code, "Deleted");
    ASSERT_EQ(std::get<bool>(RemoveNow(*store, "Deleted")), true);

    // Every row shares one createdAt. Only code, target and visits differ.
    const auto row = [](std::string Code, std::string Link, long long Visits = 0) {
        LinkRecord record;
        record.code = std::move(Code);
        record.longLink = std::move(Link);
        record.createdAt = 1'700'000'000;
        record.visits = Visits;
        return record;
    };
    // Rows 1 to 5 are each refused: a CR LF in the target, a NUL byte, a non-web scheme, negative
    // visits and a deleted code. The length 21 keeps the NUL, which the C-string constructor would
    // otherwise cut off.
    const std::vector<LinkRecord> rows = {
        row("Good001", "https://example.com/good"),
        row("CrLf001", "https://example.com/\r\nSet-Cookie: a=b"),
        row("Nul0001", std::string("https://example.com/\0x", 21)),
        row("Script1", "javascript:alert(1)"),
        row("Negativ", "https://example.com/negative", -5),
        row("Deleted", "https://example.com/other"),
        row("Good002", "https://example.com/good2", 9),
    };
    // The caller's own rule: only web links.
    const RowCheck webOnly = [](const LinkRecord &Record) -> std::optional<std::string> {
        if (!Record.longLink.starts_with("https://"))
            return "not a web link";
        return std::nullopt;
    };
    const auto report = std::get<ImportReport>(
        Await<StoreResult<ImportReport>>([&](auto Done) { store->ImportRecords(rows, webOnly, Done); }));
    // Only the two Good rows are added. Each refusal carries its row index, that row's code and a
    // non-empty reason.
    EXPECT_EQ(report.counts.added, 2);
    std::vector<std::size_t> refused;
    for (const auto &why : report.refused) {
        refused.push_back(why.index);
        EXPECT_EQ(why.code, rows[why.index].code);
        EXPECT_FALSE(why.reason.empty());
    }
    EXPECT_EQ(refused, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
    // Imported visit counts are kept as given.
    EXPECT_EQ(Get(*store, "Good002")->visits, 9);
    EXPECT_EQ(Get(*store, "CrLf001"), std::nullopt);
    EXPECT_EQ(Get(*store, "Deleted"), std::nullopt);
}

// Whatever got into the database, a redirect never gets a target that would break its header.
TEST_P(ManagedLinks, StoredTargetWithALineBreakIsAnErrorNotARedirect)
{
    auto store = Open();
    ASSERT_TRUE(store);
    // The row is written with raw SQL, past every check. PostgreSQL takes an E'' escape string,
    // and SQLite joins char(13, 10) into the text.
    const bool pg = GetParam() == Backend::Postgres;
    Raw(std::string("INSERT INTO links (code, long_url, created_at) VALUES ('Broken1', ") +
        (pg ? "E'https://example.com/\\r\\nX: y'" : "'https://example.com/' || char(13, 10) || 'X: y'") + ", 1)");
    // Run twice, so a second look-up, made after the first has already gone through the store,
    // must still give the error.
    for (int round = 0; round < 2; ++round) {
        const auto found = Target(*store, "Broken1");
        ASSERT_TRUE(std::holds_alternative<StoreError>(found));
        // The store was reached, so the error is not marked unavailable.
        EXPECT_FALSE(std::get<StoreError>(found).unavailable);
        EXPECT_TRUE(std::holds_alternative<StoreError>(FindNow(*store, "Broken1")));
    }
}

} // namespace

#pragma once
// The short links, behind one interface with two homes: an SQLite file for
// the single small install, or a PostgreSQL database shared by several
// instances. New links go to one writer that commits many at once; redirects
// are answered from a cache or a read connection and never wait for it.

#include "rules/Routing.h"
#include "store/LinkName.h"
#include "store/VisitStats.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace KurzoShare {

struct StoreError {
    std::string message;      // for the log; never contains a password
    bool unavailable = false; // true: database down/restarting, try again later (answer 503)
    // The disk or database took no write (full, read-only, an I/O error), whatever was asked:
    // the store is unhealthy until a write goes through again.
    bool refusedWrite = false;
};

template <class T>
using StoreResult = std::variant<T, StoreError>;

struct Shortened {
    std::string code;
    bool created = false;    // false when the long link already had a code
    long long createdAt = 0; // unix seconds when the link was first stored
};
struct AliasTaken {}; // the chosen code already belongs to another long link
using ShortenResult = std::variant<Shortened, AliasTaken, StoreError>;

struct LinkInfo {
    std::string code, longLink;
    long long createdAt = 0; // unix seconds
    long long visits = 0;    // as committed (the caller adds what it has not flushed yet)
    std::string domain;      // "" = the service's own
    // What decides who may see it: its owner, whether it asks for a password, whether its
    // statistics are open to everyone.
    std::optional<long long> owner;
    bool passwordProtected = false;
    bool publicStats = false;
};

// A link with its committed visits over some days, for the visits API and the preview.
struct LinkVisits {
    LinkInfo link;
    StoreResult<VisitSummary> summary; // may fail alone: the link can still be shown
};
using LinkVisitsResult = StoreResult<std::optional<LinkVisits>>;

struct ImportCounts {
    long long added = 0;   // stored with their codes
    long long present = 0; // the code already had this long link (imported before)
    long long clashes = 0; // the code belongs to another long link here: left out
    long long refused = 0; // failed a check (a bad target, a deleted code): left out
};

// A link's redirect rules and split targets, parsed once and shared; equal by their texts.
struct LinkRouting {
    Rules::RoutingPtr routes; // nullptr: none
    bool operator==(const LinkRouting &Other) const
    {
        return routes == Other.routes || (RulesText() == Other.RulesText() && SplitText() == Other.SplitText());
    }
    const std::string &RulesText() const { return routes ? routes->rulesJson : Empty(); }
    const std::string &SplitText() const { return routes ? routes->splitJson : Empty(); }

private:
    static const std::string &Empty()
    {
        static const std::string none;
        return none;
    }
};

// How a link answers: besides its target, the rules the redirect applies.
struct LinkRules {
    std::optional<long long> expiresAt; // unix seconds; gone (410) from then on
    std::optional<long long> maxVisits; // gone once this many visits are counted
    std::string passwordHash;           // libsodium's string form; empty: no password
    int redirectStatus = 302;           // 301, 302, 307 or 308
    bool forwardQuery = false;          // the visit's query string is added to the target
    LinkRouting routing;                // where rules and split targets send a visitor instead
    bool operator==(const LinkRules &) const = default;
};

// The most visits a link counts: 2^53 - 1, the largest whole number every
// JSON reader keeps exactly. An import may bring no more, and every addition
// of visits stops there, so that no sum of visits overflows.
inline constexpr long long MaxVisitCount = (1LL << 53) - 1;

// Committed plus pending visits, never past MaxVisitCount (nor below 0).
constexpr long long AddedVisits(long long A, long long B)
{
    A = A < 0 ? 0 : (A > MaxVisitCount ? MaxVisitCount : A);
    B = B < 0 ? 0 : (B > MaxVisitCount ? MaxVisitCount : B);
    return A > MaxVisitCount - B ? MaxVisitCount : A + B;
}

// A link as people manage it.
struct LinkRecord {
    std::string code, longLink;
    long long createdAt = 0; // unix seconds
    long long visits = 0;    // as committed
    std::vector<std::string> tags;
    LinkRules rules;
    std::string domain;         // "" = the service's own
    std::optional<long long> owner; // the account that made it, when there are accounts
    bool alias = false;         // a chosen code rather than a random one
    bool publicStats = false;   // its visit statistics are shown to everyone, not only its owner and admins
    std::string title, description; // of the target's page, as fetched or set; "" unknown
};

// What a redirect needs, from one cached look-up. The long link never holds CR, LF or NUL:
// a stored one that does is answered as a StoreError (not unavailable; the caller answers 500).
struct LinkTarget {
    std::string longLink;
    LinkRules rules;
    long long visits = 0; // committed when it was read; the caller adds what it has not flushed
    std::string domain;   // "" = the service's own
};
using FindResult = StoreResult<std::optional<LinkTarget>>;

// A new link with more than a target. With an alias it gets exactly that code (or AliasTaken);
// without one a new random code, even when the long link has one already.
struct NewLink {
    std::string longLink;
    std::optional<std::string> alias;
    std::vector<std::string> tags;
    LinkRules rules;
    std::string domain;
    std::optional<long long> owner;
    bool publicStats = false;
};

// An edit: only the fields that are set change. Set an optional rule to nullopt inside to clear it.
struct LinkPatch {
    std::optional<std::string> longLink;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::optional<long long>> expiresAt;
    std::optional<std::optional<long long>> maxVisits;
    std::optional<std::string> passwordHash;
    std::optional<int> redirectStatus;
    std::optional<bool> forwardQuery;
    std::optional<bool> publicStats;
    // The rules' and split's JSON texts, checked already; "" takes them away.
    std::optional<std::string> rulesJson, splitJson;
    std::optional<std::string> title, description;
};
struct NoSuchCode {};
using UpdateResult = std::variant<LinkRecord, NoSuchCode, StoreError>;

// One visit taken from a link's count in the store: Taken with the visits counted now, or the
// visit limit was reached already (nothing counted).
struct VisitTaken {
    long long visits = 0;
};
struct VisitsUsedUp {};
using TakeResult = std::variant<VisitTaken, VisitsUsedUp, NoSuchCode, StoreError>;

// A page of links, newest first (created at descending, then key). The cursor is opaque:
// the nextCursor of the previous page, or "" for the first. Pages stay right while links are added.
struct ListQuery {
    std::optional<long long> owner; // only this account's links
    std::string q;                  // a substring of the target or the code; "" = any
    std::string tag;                // links with this tag; "" = any
    std::optional<std::string> domain;
    std::size_t limit = 50;         // at most MaxListLimit
    std::string cursor;
    bool backward = false;          // the page just before cursor (a previousCursor), still newest first
    // Other orders go by page (offset), without a cursor; the same key breaks ties.
    enum class Order { Newest, MostVisited, Code } order = Order::Newest;
    std::size_t offset = 0;         // links skipped first; only with an order other than Newest, whose
                                    // cursors are then the offsets of the pages beside it
    // Only links in this state; the states that turn on time read now (unix seconds).
    enum class State { Any, Password, Expiring, Limited, Gone } state = State::Any;
    long long now = 0;
    bool total = false;             // also count the links the filter matches (ListPage::total), up to MaxCounted + 1
};
constexpr std::size_t MaxListLimit = 1000;
// A count stops past this many, so that a page never reads every link to count them.
constexpr long long MaxCounted = 1000;
// Each link's visits per day, by its key: day, visits; ascending, only days with visits.
using VisitDaysByCode = std::map<std::string, std::vector<std::pair<long long, long long>>>;

struct ListPage {
    std::vector<LinkRecord> records;
    std::string nextCursor; // "" when this was the last page
    std::string previousCursor; // asked with backward, the page before this one; "" when this is the first
    std::optional<long long> total; // asked with ListQuery::total
};

// Import with a check per row: the caller's new-link rules. A row it refuses is left out with its reason.
using RowCheck = std::function<std::optional<std::string>(const LinkRecord &)>;
struct RefusedRow {
    std::size_t index = 0; // in the records given
    std::string code;
    std::string reason;
};
struct ImportReport {
    ImportCounts counts;
    std::vector<RefusedRow> refused;
};

struct StoreOptions {
    std::string location;                             // an SQLite file path, or a postgresql:// libpq URI
    std::size_t cacheBytes = std::size_t{64} << 20;   // bound of the found-code cache, in bytes
    std::size_t readConnections = 0;                  // 0: one per hardware thread
    std::function<std::optional<std::string>()> codes; // code source for tests; default NewShortCode
    std::chrono::seconds connectRetry{30}; // PostgreSQL: how long to retry a server that is not there at start
    std::function<void(const std::string &)> log; // notes such as waiting for the database; default standard error
};

// True when Location names a PostgreSQL database rather than an SQLite file.
bool IsPostgresLocation(std::string_view Location);
// Location for messages, as Describe() gives it: "sqlite FILE" or "postgresql HOST:PORT/DB", never a password.
std::string DescribeLocation(const std::string &Location);

class LinkStore {
public:
    static StoreResult<std::unique_ptr<LinkStore>> Open(StoreOptions Options);
    virtual ~LinkStore(); // flushes and stops the writer; every queued Done is called before it returns
    LinkStore(const LinkStore &) = delete;
    LinkStore &operator=(const LinkStore &) = delete;

    // Every Key below is a link's key (LinkKeyOf), a lone code only on the default domain.

    // New links go to one writer that commits many in one transaction and only then calls each
    // Done (on the writer's thread; never inline under a lock the caller holds). Never blocks the caller.
    // With an alias the link gets exactly that code, or AliasTaken; the caller has already checked its form.
    using ShortenDone = std::function<void(ShortenResult)>;
    virtual void Shorten(std::string LongLink, std::optional<std::string> Alias, ShortenDone Done) = 0;

    // The redirect's look-up. A cache hit calls Done at once on the caller's thread; a miss is read
    // on the store's read threads and Done is called there, within a bound (else StoreError{unavailable}).
    // Never waits for the writer.
    using FindDone = std::function<void(FindResult)>;
    void FindTarget(LinkName Name, FindDone Done) { FindTargetByKey(std::move(Name).key(), std::move(Done)); }
    // Only the caches: nullopt when they do not know the key (ask FindTarget).
    virtual std::optional<FindResult> FindCached(std::string_view Key) = 0;

    // A new link with tags and rules, through the writer; Done after the commit.
    virtual void Create(NewLink Link, ShortenDone Done) = 0;
    // Edits and deletes through the writer, answered after the commit (on the writer's thread);
    // every instance's caches forget the key. A deleted code is never given to another link.
    using UpdateDone = std::function<void(UpdateResult)>;
    void Update(LinkName Name, LinkPatch Patch, UpdateDone Done) { UpdateByKey(std::move(Name).key(), std::move(Patch), std::move(Done)); }
    using RemoveDone = std::function<void(StoreResult<bool>)>; // true when it existed
    void Remove(LinkName Name, RemoveDone Done) { RemoveByKey(std::move(Name).key(), std::move(Done)); }

    // Reads on the store's read threads; Done (and Row) are called there.
    using RecordDone = std::function<void(StoreResult<std::optional<LinkRecord>>)>;
    void Get(LinkName Name, RecordDone Done) { GetByKey(std::move(Name).key(), std::move(Done)); }
    using ListDone = std::function<void(StoreResult<ListPage>)>;
    virtual void List(ListQuery Query, ListDone Done) = 0;
    // Every link, one at a time and in constant memory; Row returns false to stop early.
    // Done gets the number of rows given to Row.
    using ExportRow = std::function<bool(LinkRecord &&)>; // the row is the callee's to keep
    using ExportDone = std::function<void(StoreResult<long long>)>;
    virtual void ExportAll(ExportRow Row, ExportDone Done) = 0;
    // Stores the records with their codes in one transaction, each checked by Check first
    // (no Check: all pass); a code deleted here before is refused. Done after the commit.
    using ImportDone = std::function<void(StoreResult<ImportReport>)>;
    virtual void ImportRecords(std::vector<LinkRecord> Records, RowCheck Check, ImportDone Done) = 0;

    // A visit of a link with a visit limit, counted before its redirect is sent: one step in the
    // database (visits < max_visits, then visits + 1), so that every instance together sends no more
    // redirects than the limit. On the writer's thread, Done called there. The visit is in the
    // committed count from then on: whoever counts visits must not add it again.
    using TakeDone = std::function<void(TakeResult)>;
    void TakeVisit(LinkName Name, TakeDone Done) { TakeVisitByKey(std::move(Name).key(), std::move(Done)); }

    // Visit totals gathered in memory by the caller (key, visits), and each link's day of facts
    // beside them, in one transaction on the writer; waits for it, so never from a serving thread.
    // What is kept of each fact per link and day stays bounded (VisitValuesKept).
    virtual StoreResult<std::monostate> RecordVisitDays(const std::vector<std::pair<std::string, long long>> &Counts,
                                                        const std::vector<VisitDay> &Days) = 0;
    // Committed visits of Key from FromDay to ToDay, both included, on the store's read threads,
    // Done called there. Never waits for the writer.
    using SummaryDone = std::function<void(StoreResult<VisitSummary>)>;
    void VisitSummaryOf(LinkName Name, long long FromDay, long long ToDay, SummaryDone Done) { VisitSummaryByKey(std::move(Name).key(), FromDay, ToDay, std::move(Done)); }
    // Visits per day of each of Keys from FromDay to ToDay, in one read on the store's read threads
    // (a page of a list draws all its rows' days from it). A key without visits is left out.
    using DaysDone = std::function<void(StoreResult<VisitDaysByCode>)>;
    void VisitDaysOf(std::vector<LinkName> Names, long long FromDay, long long ToDay, DaysDone Done);
    // The link of Key and its committed visits together, read on the store's read threads; Done is called there.
    using LinkVisitsDone = std::function<void(LinkVisitsResult)>;
    void ReadLinkVisits(LinkName Name, long long FromDay, long long ToDay, LinkVisitsDone Done) { ReadLinkVisitsByKey(std::move(Name).key(), FromDay, ToDay, std::move(Done)); }

    // Why the store cannot serve (a failed writer, a lost database), for /healthz and a monitor
    // to read (never a password); nothing while it can.
    virtual std::optional<std::string> HealthProblem() const = 0;
    virtual std::string Describe() const = 0; // "sqlite FILE" or "postgresql HOST/DB", never a password

protected:
    LinkStore() = default;

private:
    // What each backend does for the calls above, given the link's key (LinkName.h): the one
    // string its rows, caches and messages name a link by.
    virtual void FindTargetByKey(std::string Key, FindDone Done) = 0;
    virtual void UpdateByKey(std::string Key, LinkPatch Patch, UpdateDone Done) = 0;
    virtual void RemoveByKey(std::string Key, RemoveDone Done) = 0;
    virtual void GetByKey(std::string Key, RecordDone Done) = 0;
    virtual void TakeVisitByKey(std::string Key, TakeDone Done) = 0;
    virtual void VisitSummaryByKey(std::string Key, long long FromDay, long long ToDay, SummaryDone Done) = 0;
    virtual void ReadLinkVisitsByKey(std::string Key, long long FromDay, long long ToDay, LinkVisitsDone Done) = 0;
    virtual void VisitDaysByKeys(std::vector<std::string> Keys, long long FromDay, long long ToDay, DaysDone Done) = 0;
};

} // namespace KurzoShare

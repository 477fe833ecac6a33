#pragma once
// The short links, behind one interface with two homes: an SQLite file for
// the single small install, or a PostgreSQL database shared by several
// instances. New links go to one writer that commits many at once; redirects
// are answered from a cache or a read connection and never wait for it.

#include "store/VisitStats.h"

#include <chrono>
#include <cstddef>
#include <functional>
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
};

// A link as another store holds it, for moving links between stores.
struct StoredLink {
    std::string code, longLink;
    long long createdAt = 0;
    long long visits = 0;
    bool alias = false; // a chosen code rather than the long link's own
};
struct ImportCounts {
    long long added = 0;   // stored with their codes
    long long present = 0; // the code already had this long link (imported before)
    long long clashes = 0; // the code belongs to another long link here: left out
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

    // Redirects: the cache first, then a read connection. Never waits for the writer. Any thread.
    virtual StoreResult<std::optional<std::string>> Find(std::string_view Code) = 0;

    // New links go to one writer that commits many in one transaction and only then calls each
    // Done (on the writer's thread; never inline under a lock the caller holds). Never blocks the caller.
    // With an alias the link gets exactly that code, or AliasTaken; the caller has already checked its form.
    using ShortenDone = std::function<void(ShortenResult)>;
    virtual void Shorten(std::string LongLink, std::optional<std::string> Alias, ShortenDone Done) = 0;
    // Blocking form for tests and tools.
    ShortenResult ShortenNow(std::string_view LongLink, std::optional<std::string> Alias = {});

    virtual StoreResult<std::optional<LinkInfo>> Info(std::string_view Code) = 0;
    virtual StoreResult<bool> Remove(std::string_view Code) = 0; // true when it existed; the caches forget it
    // Visit counts gathered in memory by the caller, written in one transaction.
    virtual StoreResult<std::monostate>
    AddVisits(const std::vector<std::pair<std::string, long long>> &Counts) = 0;
    // The totals as AddVisits, and each visit's facts beside them, in one transaction. The base
    // class keeps only the totals, for a store without statistics.
    virtual StoreResult<std::monostate> RecordVisits(const std::vector<std::pair<std::string, long long>> &Counts,
                                                     const std::vector<VisitRow> &Rows);
    // Committed visits of Code from FromDay to ToDay, both included. Never waits for the writer.
    virtual StoreResult<VisitSummary> VisitsOf(std::string_view Code, long long FromDay, long long ToDay);
    virtual StoreResult<long long> Count() = 0;
    // Stores the links with their codes, in one transaction; what is there already stays. A long
    // link that has another code here keeps it, and the imported code is added beside it.
    virtual StoreResult<ImportCounts> Import(const std::vector<StoredLink> &Links) = 0;
    // False while the store cannot serve (a failed writer, a lost database); for /healthz.
    virtual bool Healthy() const = 0;
    virtual std::string Describe() const = 0; // "sqlite FILE" or "postgresql HOST/DB", never a password

protected:
    LinkStore() = default;
};

} // namespace KurzoShare

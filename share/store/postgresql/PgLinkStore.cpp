/*
 * Keeps short links in a PostgreSQL database behind a LinkStore interface, with OpenPgStore
 * retrying the first connection, creating the schema and handing that connection to the store.
 * Lookups and reports run on read-worker threads, each borrowing a connection from a pool, and
 * target lookups go through caches first. Every change is posted to one write queue served by two
 * writer threads, each holding its own connection. After a change commits, the affected cache
 * entries are forgotten or their visit counts bumped, and a listener thread forgets keys other
 * instances report. Failed writes and reads feed two health flags that HealthProblem reports.
 */
#include "store/postgresql/PgLinkStore.h"

#include "store/Records.h"

#include "store/postgresql/PgConnection.h"
#include "store/postgresql/PgVisits.h"
#include "store/postgresql/PgEdits.h"
#include "store/postgresql/PgListener.h"
#include "store/postgresql/PgRecords.h"
#include "store/postgresql/PgSchema.h"
#include "store/postgresql/PgShortenBatch.h"
#include "store/postgresql/PgVisitTake.h"
#include "store/ReadWorkers.h"
#include "store/ReadPool.h"
#include "request/ShortCode.h"
#include "store/StoreParts.h"
#include "store/WriterLoop.h"

#include <cstdio>
#include <mutex>
#include <thread>

namespace KurzoShare {
namespace {

using namespace std::chrono_literals;
using Pg::Connection;

// Bound for borrowing a pooled read connection, and the wait handed to the read workers.
constexpr auto ReaderWait = 5s;
// A read gives up after this: a redirect waits no longer for a database that stopped answering.
constexpr auto ReadBound = 3000ms;
// Bound for opening any connection here: the startup one, each read connection and a reopened
// writer.
constexpr auto WriterConnectBound = 5s;
// An idle writer checks its connection this often, so that /healthz tells.
constexpr auto ProbeEvery = 2s;
// Counts attempts, not retries: a batch meeting a retryable error runs at most three times in all.
constexpr int MaxBatchTries = 3;

// The enumerators index ReadStatements, so FindCode must stay 0 and InfoOfCode 1 in step with the
// list's order.
enum ReadStatement { FindCode, InfoOfCode };
// Each read connection is opened with this list; Info reads the second query's columns 1 to 7 by
// position, so reordering its SELECT breaks Info.
const std::vector<const char *> ReadStatements = {
    Pg::TargetSql,
    "SELECT code, long_url, created_at, visits, domain, owner, password_hash <> '', public_stats FROM links"
    " WHERE code = $1",
};

// Destruction runs in reverse declaration order: the writer threads are joined in the destructor
// body, then listener_ stops before caches_, which its callbacks touch, is destroyed.
class PgStore final : public LinkStore {
public:
    // A readConnections of zero means one per hardware thread, at least two; on a one-core machine
    // that gives 2 read connections and 2 read workers.
    PgStore(StoreOptions Options, std::unique_ptr<Connection> Writer)
        : uri_(std::move(Options.location)), described_(Pg::DescribeUri(uri_)), codes_(std::move(Options.codes)),
          writer_(std::move(Writer)), caches_(Options.cacheBytes),
          readers_(Options.readConnections ? Options.readConnections : std::max(2u, std::thread::hardware_concurrency()),
                   [this] { return Connection::Open(uri_, WriterConnectBound, ReadStatements, ReadBound); }),
          workers_(Options.readConnections ? Options.readConnections : std::max(2u, std::thread::hardware_concurrency()),
                   ReaderWait)
    {
        // Without a supplied generator, codes come from NewShortCode.
        if (!codes_)
            codes_ = [] { return NewShortCode(); };
        // Two writers: while one batch's commit is being flushed, the next is
        // already on its way on the other connection, and the server merges
        // their flushes. Unique constraints keep them apart as they keep
        // instances apart.
        listener_ = std::make_unique<Pg::Listener>(
            uri_, Pg::NotifyChannel, [this](const std::string &Key) { caches_.Forget(Key); },
            [this] { caches_.ForgetAll(); });
        // Thread 0 starts with the connection OpenPgStore checked; thread 1 starts with none, and
        // WriterReady opens one on its first job or probe.
        for (int i = 0; i < Writers; ++i)
            threads_.emplace_back([this, i] {
                // Only thread 0 takes writer_, so writer_ is empty once that thread has started.
                std::unique_ptr<Connection> conn = i == 0 ? std::move(writer_) : nullptr;
                // mine_ points at this thread's local conn, which lives as long as Run does, so
                // writer-side code reaches its own connection through it.
                mine_ = &conn;
                Run();
            });
    }

    // The queue is closed first and then both writer threads are joined, so no writer job runs
    // while the members it uses are destroyed.
    ~PgStore() override
    {
        queue_.Close();
        for (auto &thread : threads_)
            thread.join();
    }

    void FindTargetByKey(std::string Key, FindDone Done) override
    {
        // On a cache miss, ReadTargetNow runs a prepared read with one retry on a broken
        // connection.
        caches_.FindTargetOn(workers_, std::move(Key), std::move(Done),
                             [this](std::string_view Key) { return ReadTargetNow(Key); });
    }

    void ReadLinkVisitsByKey(std::string Key, long long FromDay, long long ToDay, LinkVisitsDone Done) override
    {
        // Both reads run one after the other on the same worker thread, each borrowing a pooled
        // connection through Read.
        PostRead<LinkVisitsResult>(workers_, std::move(Done), [this, key = std::move(Key), FromDay, ToDay] {
            return LinkVisitsOf([&] { return Info(key); }, [&] { return VisitsOf(key, FromDay, ToDay); });
        });
    }

    // Answers from the caches alone and never touches the database.
    std::optional<FindResult> FindCached(std::string_view Key) override { return caches_.Cached(Key); }

    void Create(NewLink Link, ShortenDone Done) override
    {
        // Runs on a writer thread, so mine_ is set for it.
        PostToWriter<ShortenResult>(queue_, std::move(Done), [this, link = std::move(Link)]() -> ShortenResult {
            if (auto error = WriterReady())
                return *error;
            auto made = Pg::CreateLink(**mine_, link, codes_, NowSeconds());
            // Only a link this call created is forgotten; an existing link returned for the same
            // long link leaves the caches alone.
            if (const auto *stored = std::get_if<Shortened>(&made); stored && stored->created)
                caches_.Forget(LinkKeyOf(link.domain, stored->code));
            return Settled(std::move(made));
        });
    }

    void UpdateByKey(std::string Key, LinkPatch Patch, UpdateDone Done) override
    {
        PostToWriter<UpdateResult>(queue_, std::move(Done),
                                   [this, key = std::move(Key), patch = std::move(Patch)]() -> UpdateResult {
            if (auto error = WriterReady())
                return *error;
            auto changed = Pg::UpdateLink(**mine_, key, patch);
            // Only a successful update forgets the key; a failed one leaves any cached answer in
            // place.
            if (std::holds_alternative<LinkRecord>(changed))
                caches_.Forget(key);
            return Settled(std::move(changed));
        });
    }

    void GetByKey(std::string Key, RecordDone Done) override
    {
        // Reads straight from the database, bypassing the caches, on a borrowed connection with no
        // retry.
        OnReader<std::optional<LinkRecord>>(std::move(Done), [key = std::move(Key)](Connection &Conn) {
            return Pg::ReadRecord(Conn, key);
        });
    }

    void List(ListQuery Query, ListDone Done) override
    {
        OnReader<ListPage>(std::move(Done),
                           [query = std::move(Query)](Connection &Conn) { return Pg::ReadPage(Conn, query); });
    }

    void ExportAll(ExportRow Row, ExportDone Done) override
    {
        // ExportAll hands each row to Row on the read thread and answers with the count
        // Pg::ReadAll returns.
        OnReader<long long>(std::move(Done), [row = std::move(Row)](Connection &Conn) { return Pg::ReadAll(Conn, row); });
    }

    void ImportRecords(std::vector<LinkRecord> Records, RowCheck Check, ImportDone Done) override
    {
        PostToWriter<StoreResult<ImportReport>>(queue_, std::move(Done),
                                                [this, records = std::move(Records), check = std::move(Check)]()
                                                    -> StoreResult<ImportReport> {
            if (auto error = WriterReady())
                return *error;
            auto report = Pg::ImportChecked(**mine_, records, check);
            // After a successful import, every given record's key is forgotten, whichever rows the
            // check let through.
            if (std::holds_alternative<ImportReport>(report))
                for (const auto &record : records)
                    caches_.Forget(LinkKeyOf(record.domain, record.code));
            return Settled(std::move(report));
        });
    }

    void TakeVisitByKey(std::string Key, TakeDone Done) override
    {
        PostToWriter<TakeResult>(queue_, std::move(Done), [this, key = std::move(Key)]() -> TakeResult {
            if (auto error = WriterReady())
                return *error;
            auto taken = Pg::TakeVisit(**mine_, key);
            // A taken visit bumps the cached count by one instead of dropping the entry.
            if (std::holds_alternative<VisitTaken>(taken))
                caches_.CountVisits(key, 1);
            return Settled(std::move(taken));
        });
    }

    void Shorten(std::string LongLink, std::optional<std::string> Alias, ShortenDone Done) override
    {
        // Shortens are batched: the writer loop commits queued jobs together through CommitLinks.
        QueueShorten(queue_, ShortenJob{std::move(LongLink), std::move(Alias), std::move(Done)});
    }

    void RemoveByKey(std::string Key, RemoveDone Done) override
    {
        PostToWriter<StoreResult<bool>>(queue_, std::move(Done), [this, key = std::move(Key)]() -> StoreResult<bool> {
            if (auto error = WriterReady())
                return *error;
            auto removed = Pg::DeleteLink(**mine_, key);
            if (std::holds_alternative<bool>(removed))
                caches_.Forget(key);
            return Settled(std::move(removed));
        });
    }

    StoreResult<std::monostate> RecordVisitDays(const std::vector<std::pair<std::string, long long>> &Counts,
                                                const std::vector<VisitDay> &Days) override
    {
        // Empty input returns at once without posting to the writer queue.
        if (Counts.empty() && Days.empty())
            return std::monostate{};
        const auto batch = Pg::VisitBatchOf(Counts, Days);
        return RunOnWriter<std::monostate>(queue_, [&]() -> StoreResult<std::monostate> {
            // Writers of the same link and day wait for each other; a deadlock with another write is tried again.
            std::optional<StoreError> failure;
            // For example, two deadlocks followed by a success take three attempts; any
            // non-retryable error stops at once.
            for (int attempt = 0; attempt < MaxBatchTries; ++attempt) {
                failure = WriterReady();
                if (!failure)
                    failure = Pg::WriteVisitBatch(**mine_, batch);
                if (!failure || !Pg::IsRetryable(*failure))
                    break;
            }
            if (failure) {
                // Only an unavailable database changes health here.
                if (failure->unavailable)
                    healthy_ = false;
                return *failure;
            }
            // Cached counts are bumped only once the batch has committed, by each key's own count.
            for (const auto &[key, visits] : Counts)
                caches_.CountVisits(key, visits);
            return std::monostate{};
        });
    }

    void VisitSummaryByKey(std::string Key, long long FromDay, long long ToDay, SummaryDone Done) override
    {
        OnReader<VisitSummary>(std::move(Done), [key = std::move(Key), FromDay, ToDay](Connection &Conn)
                                                    -> StoreResult<VisitSummary> {
            // The summary statement is sent as text on a borrowed connection, with no retry if it
            // broke.
            auto read = Conn.Run(Pg::VisitSummarySql, {key, std::to_string(FromDay), std::to_string(ToDay)});
            if (auto *error = std::get_if<StoreError>(&read))
                return *error;
            return Pg::SummaryOf(std::get<Pg::ResultPtr>(read).get());
        });
    }

    void VisitDaysByKeys(std::vector<std::string> Keys, long long FromDay, long long ToDay, DaysDone Done) override
    {
        // No keys: Done is answered on the calling thread with an empty map, without a read.
        if (Keys.empty())
            return Done(VisitDaysByCode{});
        OnReader<VisitDaysByCode>(std::move(Done), [keys = std::move(Keys), FromDay, ToDay](Connection &Conn)
                                                       -> StoreResult<VisitDaysByCode> {
            // All keys travel as one text-array parameter, so one query covers any number of them.
            auto read = Conn.Run(Pg::VisitDaysSql, {Pg::TextArray(keys), std::to_string(FromDay), std::to_string(ToDay)});
            if (auto *error = std::get_if<StoreError>(&read))
                return *error;
            return Pg::DaysOf(std::get<Pg::ResultPtr>(read).get());
        });
    }

    std::optional<std::string> HealthProblem() const override
    {
        // While healthy, an older problem_ text is kept but not shown.
        if (Healthy())
            return std::nullopt;
        std::lock_guard lock(problemLock_);
        return problem_;
    }
    std::string Describe() const override { return described_; }

private:
    // Both flags must be clear: a reachable database that refused the last write still counts as
    // unhealthy.
    bool Healthy() const { return healthy_ && !writeRefused_; }

    // ReadLinkVisits' two reads, on the calling thread.
    StoreResult<std::optional<LinkInfo>> Info(std::string_view Key)
    {
        auto read = Read(InfoOfCode, {std::string(Key)});
        if (auto *error = std::get_if<StoreError>(&read))
            return *error;
        PGresult *rows = std::get<Pg::ResultPtr>(read).get();
        // No row means no such link: an empty optional, not an error.
        if (PQntuples(rows) == 0)
            return std::optional<LinkInfo>();
        LinkInfo link;
        // The code is taken from the key, not from column 0.
        link.code = std::string(SplitLinkKey(Key).code);
        link.longLink = Pg::Text(rows, 0, 1);
        link.createdAt = Pg::Int(rows, 0, 2);
        link.visits = Pg::Int(rows, 0, 3);
        link.domain = Pg::Text(rows, 0, 4);
        // A NULL owner leaves owner unset.
        if (!PQgetisnull(rows, 0, 5))
            link.owner = Pg::Int(rows, 0, 5);
        // PostgreSQL's text form of a boolean is "t" or "f".
        link.passwordProtected = std::string_view(PQgetvalue(rows, 0, 6)) == "t";
        link.publicStats = std::string_view(PQgetvalue(rows, 0, 7)) == "t";
        return std::optional<LinkInfo>(std::move(link));
    }

    StoreResult<VisitSummary> VisitsOf(std::string_view Key, long long FromDay, long long ToDay)
    {
        // Passed as statement text, which Read sends unprepared.
        auto read = Read(Pg::VisitSummarySql, {std::string(Key), std::to_string(FromDay), std::to_string(ToDay)});
        if (auto *error = std::get_if<StoreError>(&read))
            return *error;
        return Pg::SummaryOf(std::get<Pg::ResultPtr>(read).get());
    }

    template <class R>
    R Settled(R Result)
    {
        // Every write result goes through here: an error updates health through Failed, and a
        // success clears both flags.
        if (auto *error = std::get_if<StoreError>(&Result))
            Failed(*error);
        else
            Wrote();
        return Result;
    }

    // A lost database makes the store unhealthy until it answers again (the
    // probe sees it), a write the database took none of until a write goes through.
    void Failed(const StoreError &Error)
    {
        // Ordinary errors such as a failed constraint or a missing link leave health as it was.
        if (!Error.unavailable && !Error.refusedWrite)
            return;
        {
            // Said to anyone who asks /healthz: the kind alone, not the server's words
            // (which may name its hosts); the log has those.
            std::lock_guard lock(problemLock_);
            problem_ = Error.refusedWrite ? "the last write failed: the database took none of it"
                                            " (disk full, read-only or an I/O error)"
                                          : "the database is unavailable";
        }
        // An error with both flags set counts only as a refused write and leaves healthy_ as it
        // was.
        if (Error.refusedWrite)
            writeRefused_ = true;
        else
            healthy_ = false;
    }
    void Wrote()
    {
        // A write the database accepted shows it both reachable and writable.
        writeRefused_ = false;
        healthy_ = true;
    }

    FindResult ReadTargetNow(std::string_view Key)
    {
        auto read = Read(FindCode, {std::string(Key)});
        if (auto *error = std::get_if<StoreError>(&read))
            return *error;
        return Pg::TargetOf(std::get<Pg::ResultPtr>(read).get(), Key);
    }

    // Runs Read on a pooled connection on a read thread, answering Done there.
    template <class T, class F, class D>
    void OnReader(D Done, F Read)
    {
        // Unlike Read, this runs once; a connection left broken is discarded instead of going back
        // to the pool.
        PostRead<StoreResult<T>>(workers_, std::move(Done), [this, read = std::move(Read)]() mutable -> StoreResult<T> {
            auto lease = readers_.Borrow(ReaderWait);
            if (auto *error = std::get_if<StoreError>(&lease))
                return *error;
            auto &conn = std::get<ReadPool<Connection>::Lease>(lease);
            StoreResult<T> result = read(*conn);
            if (conn->Broken())
                conn.Discard();
            return result;
        });
    }

    // A read on a pooled connection. A connection that broke (the server
    // restarted, the network dropped it) is replaced and the read tried once more.
    // Statement: a ReadStatement, or the text of one not prepared.
    template <class Which>
    StoreResult<Pg::ResultPtr> Read(Which Statement, const std::vector<std::string> &Params)
    {
        // Two attempts: for instance, after a server restart the first borrowed connection is
        // broken, is discarded, and the second try runs on a new one.
        StoreError last;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto lease = readers_.Borrow(ReaderWait);
            if (auto *error = std::get_if<StoreError>(&lease)) {
                last = *error;
                break;
            }
            auto &conn = std::get<ReadPool<Connection>::Lease>(lease);
            auto result = conn->Run(Statement, Params);
            if (std::holds_alternative<Pg::ResultPtr>(result))
                return result;
            last = std::get<StoreError>(result);
            // An error on a working connection, such as a bad parameter, is returned without retry
            // or health change.
            if (!conn->Broken())
                return last;
            const bool timedOut = conn->TimedOut();
            conn.Discard();
            // A server that did not answer in time would not answer the next try either.
            if (timedOut)
                break;
        }
        // Only unavailability reaches the health flags; other read errors do not.
        if (last.unavailable)
            Failed(last);
        return last;
    }

    // On the writer's thread: the writer connection, made again when it was lost.
    std::optional<StoreError> WriterReady()
    {
        // Needs mine_, so it works only on a writer thread.
        auto &writer = *mine_;
        if (writer && !writer->Broken())
            return std::nullopt;
        writer.reset();
        // The writer needs no prepared statements, so the list is empty.
        auto opened = Connection::Open(uri_, WriterConnectBound, {});
        if (auto *error = std::get_if<StoreError>(&opened)) {
            // A writer that cannot reconnect marks the database unavailable.
            Failed(StoreError{error->message, true});
            return *error;
        }
        writer = std::move(std::get<0>(opened));
        return std::nullopt;
    }

    void Run()
    {
        // The loop runs CommitLinks on queued shortens and calls Probe every ProbeEvery when idle.
        RunWriter(queue_, caches_,
                  WriterWork{[this](const std::vector<ShortenJob> &Links) { return CommitLinks(Links); },
                             [this] { Probe(); }, std::chrono::duration_cast<std::chrono::milliseconds>(ProbeEvery)});
    }

    void Probe()
    {
        // A failed reopen has already been recorded by WriterReady.
        if (WriterReady())
            return;
        // Reachable again heals a lost database, not a refused write: only a write shows that.
        auto answered = (*mine_)->Run("SELECT 1");
        if (auto *error = std::get_if<StoreError>(&answered))
            Failed(StoreError{error->message, true});
        else
            healthy_ = true;
    }

    // The batch, tried again on a fresh snapshot when it met a conflict.
    StoreResult<std::vector<ShortenResult>> CommitLinks(const std::vector<ShortenJob> &Links)
    {
        // Cleared on each attempt, so a retried batch does not append to the results of the failed
        // one.
        std::vector<ShortenResult> results;
        std::optional<StoreError> failure;
        for (int attempt = 0; attempt < MaxBatchTries; ++attempt) {
            results.clear();
            failure = WriterReady();
            if (!failure)
                failure = Pg::ShortenBatch(**mine_, codes_, Links, results);
            if (!failure || !Pg::IsRetryable(*failure))
                break;
        }
        if (failure) {
            // Failed ignores ordinary errors, so only unavailability or a refused write changes
            // health.
            Failed(*failure);
            return *failure;
        }
        Wrote();
        return results;
    }

    const std::string uri_;
    const std::string described_;
    std::function<std::optional<std::string>()> codes_;
    // Empty after thread 0 starts; never read elsewhere.
    std::unique_ptr<Connection> writer_; // the first writer thread's, taken over at its start
    static constexpr int Writers = 2;
    // The connection of the writer thread running this (each has its own).
    static thread_local std::unique_ptr<Connection> *mine_;
    StoreCaches caches_;
    ReadPool<Connection> readers_;
    // Read jobs borrow from readers_, so the workers must stop before the pool goes.
    ReadWorkers workers_; // after readers_: its threads stop first
    std::unique_ptr<Pg::Listener> listener_;
    std::atomic<bool> healthy_{true};       // reachable: the probe and every write say
    std::atomic<bool> writeRefused_{false}; // the last write was refused by the database itself
    mutable std::mutex problemLock_;
    std::string problem_; // the last reason for either
    // One queue serves both writer threads; either may take any job.
    WriteQueue<WriteJob> queue_;
    std::vector<std::thread> threads_;
};

thread_local std::unique_ptr<Connection> *PgStore::mine_ = nullptr;

} // namespace

// Tries once per half second until connectRetry runs out; a failing attempt can itself take up to
// WriterConnectBound, so the wait may overrun the deadline by that much.
StoreResult<std::unique_ptr<LinkStore>> OpenPgStore(StoreOptions Options)
{
    const std::string where = Pg::DescribeUri(Options.location);
    // Without a supplied logger, lines go to stderr with the program's prefix.
    const auto log = Options.log ? Options.log : [](const std::string &Line) {
        std::fprintf(stderr, "kurzo-share: %s\n", Line.c_str());
    };
    const auto deadline = std::chrono::steady_clock::now() + Options.connectRetry;
    bool told = false;
    for (;;) {
        auto opened = Connection::Open(Options.location, WriterConnectBound, {});
        if (auto *conn = std::get_if<std::unique_ptr<Connection>>(&opened)) {
            if (auto error = Pg::MakeSchema(**conn))
                return StoreError{where + ": " + error->message, error->unavailable};
            if (told)
                log(where + ": connected");
            // The connection that made the schema becomes the first writer's.
            return std::unique_ptr<LinkStore>(std::make_unique<PgStore>(std::move(Options), std::move(*conn)));
        }
        const auto &error = std::get<StoreError>(opened);
        if (std::chrono::steady_clock::now() >= deadline)
            return StoreError{where + ": " + error.message + " (gave up after " +
                                  std::to_string(Options.connectRetry.count()) + " s)",
                              true};
        // The first failure is logged once; "connected" is logged later only if that happened.
        if (!told) {
            log(where + ": " + error.message + "; trying again for up to " +
                std::to_string(Options.connectRetry.count()) + " s");
            told = true;
        }
        std::this_thread::sleep_for(500ms);
    }
}

} // namespace KurzoShare

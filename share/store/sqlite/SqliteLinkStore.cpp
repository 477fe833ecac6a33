/*
 * Keeps short links in one SQLite file. OpenSqliteStore prepares the file and the writer
 * connection, and hands them to SqliteStore, which starts a checkpointer and a writer thread.
 * Writes go through queue_ to that thread: most run one at a time through PostToWriter or
 * OnWriter, while Shorten jobs are committed in batches, each batch in one transaction, by
 * CommitLinks. Reads run on worker threads, each on a read-only connection borrowed from a pool
 * that OpenReader fills. Successful writes drop or adjust the cache entries of the keys they
 * touched and mark the store healthy; Failed records why health was lost.
 */
#include "store/sqlite/SqliteLinkStore.h"

#include "store/ReadPool.h"
#include "store/ReadWorkers.h"
#include "request/ShortCode.h"
#include "store/sqlite/SqliteCheckpointer.h"
#include "store/sqlite/SqliteEdits.h"
#include "store/sqlite/PrivateFile.h"
#include "store/sqlite/SqliteHandles.h"
#include "store/sqlite/SqliteOutbox.h"
#include "store/sqlite/SqliteRecords.h"
#include "store/sqlite/SqliteSchema.h"
#include "store/sqlite/SqliteVisits.h"
#include "store/sqlite/SqliteVisitTake.h"
#include "store/StoreParts.h"
#include "store/WriterLoop.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace KurzoShare {
namespace {

using namespace Sqlite;

// Another process holding the write lock makes a batch wait this long, then fail.
constexpr int WriterBusyMs = 5'000;
// Readers only meet a lock while a crashed writer's WAL is being recovered.
constexpr int ReaderBusyMs = 1'000;
// A look-up waits at most this long for a free read connection.
constexpr auto ReaderWait = std::chrono::seconds(5);
// Page cache shared out among the read connections, in KiB.
constexpr int ReaderCacheBudgetKiB = 8 * 1024;
constexpr int WriterCacheKiB = 4 * 1024;

// One read-only connection and its statements. db is declared first, so it is destroyed after the
// statements prepared on it.
struct Reader {
    DbPtr db;
    StmtPtr byCode, info;
};

// The writer connection and the statements the writer's jobs reuse; as in Reader, db outlives the
// statements.
struct Writer {
    DbPtr db;
    StmtPtr byLink, byCode, insert, reserve;
    VisitWrites visits;
};

class SqliteStore final : public LinkStore {
public:
    // A readConnections of zero means one reader per hardware thread, and at least one, since
    // hardware_concurrency may report 0. Members start in declaration order, so maxReaders_ is set
    // before readers_ and workers_ use it. The thread starts last, after every member it touches
    // exists.
    SqliteStore(StoreOptions Options, Writer W)
        : file_(std::move(Options.location)), codes_(std::move(Options.codes)),
          maxReaders_(Options.readConnections ? Options.readConnections
                                              : std::max(1u, std::thread::hardware_concurrency())),
          writer_(std::move(W)), caches_(Options.cacheBytes), readers_(maxReaders_, [this] { return OpenReader(); }),
          workers_(maxReaders_, ReaderWait)
    {
        if (!codes_)
            codes_ = [] { return NewShortCode(); };
        checkpointer_ = Checkpointer::Start(file_, writer_.db.get());
        thread_ = std::thread([this] { Run(); });
    }

    ~SqliteStore() override
    {
        queue_.Close();
        thread_.join();
    }

    // caches_ decides whether the database is read at all; ReadTargetNow is the read it falls back
    // on, run on a read worker.
    void FindTargetByKey(std::string Key, FindDone Done) override
    {
        caches_.FindTargetOn(workers_, std::move(Key), std::move(Done),
                             [this](std::string_view Key) { return ReadTargetNow(Key); });
    }

    void ReadLinkVisitsByKey(std::string Key, long long FromDay, long long ToDay, LinkVisitsDone Done) override
    {
        // Info and VisitsOf each borrow a connection of their own, so the link's facts and its
        // visit counts are two separate reads, not one snapshot.
        PostRead<LinkVisitsResult>(workers_, std::move(Done), [this, key = std::move(Key), FromDay, ToDay] {
            return LinkVisitsOf([&] { return Info(key); }, [&] { return VisitsOf(key, FromDay, ToDay); });
        });
    }

    // Answers from the cache alone and never touches the database.
    std::optional<FindResult> FindCached(std::string_view Key) override { return caches_.Cached(Key); }

    void Create(NewLink Link, ShortenDone Done) override
    {
        PostToWriter<ShortenResult>(queue_, std::move(Done), [this, link = std::move(Link)]() -> ShortenResult {
            auto made = CreateLink(writer_.db.get(), link, codes_, NowSeconds());
            // Only a link this call actually made drops a cache entry; finding an existing link
            // leaves the cache as it was.
            if (const auto *stored = std::get_if<Shortened>(&made); stored && stored->created)
                caches_.Forget(LinkKeyOf(link.domain, stored->code));
            return Settled(std::move(made));
        });
    }

    void UpdateByKey(std::string Key, LinkPatch Patch, UpdateDone Done) override
    {
        PostToWriter<UpdateResult>(queue_, std::move(Done),
                                     [this, key = std::move(Key), patch = std::move(Patch)]() -> UpdateResult {
            auto changed = UpdateLink(writer_.db.get(), key, patch);
            // The cache entry is forgotten only when UpdateLink returned the changed record.
            if (std::holds_alternative<LinkRecord>(changed))
                caches_.Forget(key);
            return Settled(std::move(changed));
        });
    }

    void GetByKey(std::string Key, RecordDone Done) override
    {
        OnReader<std::optional<LinkRecord>>(std::move(Done), [key = std::move(Key)](sqlite3 *Db) {
            return ReadRecord(Db, key);
        });
    }

    void List(ListQuery Query, ListDone Done) override
    {
        OnReader<ListPage>(std::move(Done), [query = std::move(Query)](sqlite3 *Db) { return ReadPage(Db, query); });
    }

    void ExportAll(ExportRow Row, ExportDone Done) override
    {
        OnReader<long long>(std::move(Done), [row = std::move(Row)](sqlite3 *Db) { return ReadAll(Db, row); });
    }

    // Only a whole import that succeeded drops cache entries: one per record passed in, keyed by
    // its domain and code.
    void ImportRecords(std::vector<LinkRecord> Records, RowCheck Check, ImportDone Done) override
    {
        PostToWriter<StoreResult<ImportReport>>(queue_, std::move(Done),
                                   [this, records = std::move(Records), check = std::move(Check)] {
            auto report = ImportChecked(writer_.db.get(), records, check);
            if (std::holds_alternative<ImportReport>(report))
                for (const auto &record : records)
                    caches_.Forget(LinkKeyOf(record.domain, record.code));
            return Settled(std::move(report));
        });
    }

    void TakeVisitByKey(std::string Key, TakeDone Done) override
    {
        PostToWriter<TakeResult>(queue_, std::move(Done), [this, key = std::move(Key)] {
            auto taken = Sqlite::TakeVisit(writer_.db.get(), key);
            // A taken visit adds one to the cached count instead of forgetting the entry.
            if (std::holds_alternative<VisitTaken>(taken))
                caches_.CountVisits(key, 1);
            return Settled(std::move(taken));
        });
    }

    void Shorten(std::string LongLink, std::optional<std::string> Alias, ShortenDone Done) override
    {
        // Joins the writer's queue as a ShortenJob, so Run's commit, CommitLinks, stores it in a
        // batch with other queued links.
        QueueShorten(queue_, ShortenJob{std::move(LongLink), std::move(Alias), std::move(Done)});
    }

    void RemoveByKey(std::string Key, RemoveDone Done) override
    {
        PostToWriter<StoreResult<bool>>(queue_, std::move(Done), [this, key = std::move(Key)]() -> StoreResult<bool> {
            auto removed = DeleteLink(writer_.db.get(), key);
            // A removal that found no link (false) still forgets the key but leaves the visits
            // alone. If the visits cannot be deleted, the caller gets an error even though the
            // link itself is gone.
            if (const bool *existed = std::get_if<bool>(&removed)) {
                caches_.Forget(key);
                // The code stays retired, so its facts can go after the link's own transaction.
                if (*existed && !ForgetVisits(writer_.db.get(), key))
                    return Settled(StoreResult<bool>(ErrorOf(writer_.db.get(), "cannot remove the link's visits")));
            }
            return Settled(std::move(removed));
        });
    }

    StoreResult<std::monostate> RecordVisitDays(const std::vector<std::pair<std::string, long long>> &Counts,
                                                const std::vector<VisitDay> &Days) override
    {
        // Blocks until the writer thread has run CommitVisits, which is why Counts and Days can be
        // captured by reference.
        return OnWriter<std::monostate>([this, &Counts, &Days] { return CommitVisits(Counts, Days); });
    }

    void VisitSummaryByKey(std::string Key, long long FromDay, long long ToDay, SummaryDone Done) override
    {
        OnReader<VisitSummary>(std::move(Done), [key = std::move(Key), FromDay, ToDay](sqlite3 *Db) {
            return ReadVisits(Db, key, FromDay, ToDay);
        });
    }

    void VisitDaysByKeys(std::vector<std::string> Keys, long long FromDay, long long ToDay, DaysDone Done) override
    {
        OnReader<VisitDaysByCode>(std::move(Done), [keys = std::move(Keys), FromDay, ToDay](sqlite3 *Db) {
            return ReadVisitDays(Db, keys, FromDay, ToDay);
        });
    }

    std::optional<std::string> HealthProblem() const override
    {
        // healthy_ is read without the lock; problem_ is read only under it.
        if (healthy_)
            return std::nullopt;
        std::lock_guard lock(problemLock_);
        return problem_;
    }
    std::string Describe() const override { return "sqlite " + file_; }

    // Opens one read connection now, so that a file readers cannot use shows at start.
    std::optional<StoreError> CheckReaders()
    {
        auto lease = Borrow();
        if (auto *error = std::get_if<StoreError>(&lease))
            return *error;
        return std::nullopt;
    }

private:
    // ReadLinkVisits' two reads, on the calling thread.
    StoreResult<std::optional<LinkInfo>> Info(std::string_view Key)
    {
        // The lease is held only while this method runs, so VisitsOf must borrow again. Key is
        // bound as it stands, and the result's code is cut from it by SplitLinkKey rather than
        // read from column 0.
        auto lease = Borrow();
        if (auto *error = std::get_if<StoreError>(&lease))
            return *error;
        Reader &reader = *std::get<ReadPool<Reader>::Lease>(lease);
        StmtUse info(reader.info.get());
        if (!BindText(info.get(), 1, Key))
            return ErrorOf(reader.db.get(), "bind");
        const int rc = sqlite3_step(info.get());
        // A missing link is an empty optional, not an error.
        if (rc == SQLITE_DONE)
            return std::optional<LinkInfo>();
        if (rc != SQLITE_ROW)
            return ErrorOf(reader.db.get(), "look-up");
        LinkInfo link;
        link.code = std::string(SplitLinkKey(Key).code);
        link.longLink = ColumnText(info.get(), 1);
        link.createdAt = sqlite3_column_int64(info.get(), 2);
        link.visits = sqlite3_column_int64(info.get(), 3);
        link.domain = ColumnText(info.get(), 4);
        // A NULL owner leaves link.owner empty; column 6 is the query's password_hash <> '' test,
        // 1 when a hash is stored.
        if (sqlite3_column_type(info.get(), 5) != SQLITE_NULL)
            link.owner = sqlite3_column_int64(info.get(), 5);
        link.passwordProtected = sqlite3_column_int(info.get(), 6) != 0;
        link.publicStats = sqlite3_column_int(info.get(), 7) != 0;
        return std::optional<LinkInfo>(std::move(link));
    }

    StoreResult<VisitSummary> VisitsOf(std::string_view Key, long long FromDay, long long ToDay)
    {
        auto lease = Borrow();
        if (auto *error = std::get_if<StoreError>(&lease))
            return *error;
        return ReadVisits(std::get<ReadPool<Reader>::Lease>(lease)->db.get(), Key, FromDay, ToDay);
    }

    // On the writer: the totals and their facts in one transaction, then the cached counts.
    StoreResult<std::monostate> CommitVisits(const std::vector<std::pair<std::string, long long>> &Counts,
                                             const std::vector<VisitDay> &Days)
    {
        // Cached counts change only after WriteVisits went through, so a failed write never shows
        // in the cache. Failed decides whether the error costs the store its health.
        if (auto error = WriteVisits(writer_.db.get(), writer_.visits, Counts, Days))
            return Failed(std::move(*error));
        healthy_ = true;
        for (const auto &[key, visits] : Counts)
            caches_.CountVisits(key, visits);
        return std::monostate{};
    }
    template <class T, class F>
    StoreResult<T> OnWriter(F Task)
    {
        return RunOnWriter<T>(queue_, std::move(Task));
    }

    // A write that went through shows the file is sound again. A failed one
    // leaves health alone, as it may have been refused for what it asked,
    // unless the file took no write at all (a full disk, a read-only file).
    template <class R>
    R Settled(R Result)
    {
        // For example, an alias already taken comes back as AliasTaken, not as a StoreError, and
        // leaves health alone; a StoreError with refusedWrite goes through Failed.
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            if (error->refusedWrite)
                Failed(*error);
        } else {
            healthy_ = true;
        }
        return Result;
    }

    // Runs Read on a read connection on a read thread, answering Done there.
    template <class T, class F, class D>
    void OnReader(D Done, F Read)
    {
        // The lease lives until read returns, so the connection is not lent out again while read
        // uses it.
        PostRead<StoreResult<T>>(workers_, std::move(Done), [this, read = std::move(Read)]() mutable -> StoreResult<T> {
            auto lease = Borrow();
            if (auto *error = std::get_if<StoreError>(&lease))
                return *error;
            Reader &reader = *std::get<ReadPool<Reader>::Lease>(lease);
            return read(reader.db.get());
        });
    }

    FindResult ReadTargetNow(std::string_view Key)
    {
        auto lease = Borrow();
        if (auto *error = std::get_if<StoreError>(&lease))
            return *error;
        Reader &reader = *std::get<ReadPool<Reader>::Lease>(lease);
        return ReadTarget(reader.db.get(), reader.byCode.get(), Key);
    }

    StoreError Failed(StoreError Error)
    {
        // Errors marked unavailable do not change health. problem_ is written before healthy_
        // turns false, so HealthProblem, on seeing false, finds the reason already set.
        if (!Error.unavailable) {
            {
                std::lock_guard lock(problemLock_);
                problem_ = "the last write failed: " + Error.message;
            }
            healthy_ = false;
        }
        return Error;
    }

    void Run()
    {
        WriterWork work;
        work.commit = [this](const std::vector<ShortenJob> &Links) { return CommitLinks(Links); };
        // Runs on thread_ until RunWriter returns; batches of ShortenJobs reach CommitLinks
        // through work.commit.
        RunWriter(queue_, caches_, work);
    }

    // Every link of the batch in one transaction.
    StoreResult<std::vector<ShortenResult>> CommitLinks(const std::vector<ShortenJob> &Links)
    {
        std::vector<ShortenResult> results;
        results.reserve(Links.size());
        sqlite3 *db = writer_.db.get();
        std::optional<StoreError> failure;
        // BEGIN IMMEDIATE takes the write lock before any read, waiting up to WriterBusyMs through
        // the busy timeout.
        if (!Exec(db, "BEGIN IMMEDIATE")) {
            failure = ErrorOf(db, "begin");
        } else {
            const long long now = NowSeconds();
            // The loop stops at the first broken statement, so results may end up shorter than
            // Links. That never reaches the caller, because the whole batch is then rolled back
            // and reported failed. For example, with three links where the second breaks, none is
            // stored. A link that fails alone through NoCode does not set failure, and the other
            // links still commit.
            for (const auto &link : Links) {
                results.push_back(ShortenOne(link, now, failure));
                if (failure)
                    break;
            }
            // results is as long as Links here, as NoteCreated's index i needs.
            if (!failure)
                failure = NoteCreated(Links, results, now);
            if (!failure && !Exec(db, "COMMIT"))
                failure = ErrorOf(db, "commit");
            if (failure)
                Exec(db, "ROLLBACK");
        }
        if (failure)
            return Failed(*failure);
        healthy_ = true;
        return results;
    }

    // A failed statement sets Broken: the transaction cannot go on. A link
    // without a free code fails alone.
    ShortenResult ShortenOne(const ShortenJob &Link, long long Now, std::optional<StoreError> &Broken)
    {
        sqlite3 *db = writer_.db.get();
        const auto broken = [&](std::string_view What) {
            Broken = ErrorOf(db, What);
            return *Broken;
        };
        // An alias already used for the same long link is returned as it stands, with created
        // false and the stored time. If it points at another link, the result is AliasTaken.
        if (Link.alias) {
            StmtUse find(writer_.byCode.get());
            if (!BindText(find.get(), 1, *Link.alias))
                return broken("bind");
            const int rc = sqlite3_step(find.get());
            if (rc == SQLITE_ROW) {
                if (ColumnText(find.get(), 0) != Link.longLink)
                    return AliasTaken{};
                return Shortened{*Link.alias, false, sqlite3_column_int64(find.get(), 1)};
            }
            if (rc != SQLITE_DONE)
                return broken("look-up");
            return Insert(*Link.alias, Link.longLink, Now, true, Broken);
        }
        {
            // Without an alias, an existing plain link to the same long link on the empty domain
            // is reused, so shortening it twice gives one code. The block ends find's use of
            // byLink before any insert.
            StmtUse find(writer_.byLink.get());
            if (!BindText(find.get(), 1, Link.longLink))
                return broken("bind");
            const int rc = sqlite3_step(find.get());
            if (rc == SQLITE_ROW)
                return Shortened{ColumnText(find.get(), 0), false, sqlite3_column_int64(find.get(), 1)};
            if (rc != SQLITE_DONE)
                return broken("look-up");
        }
        // Up to MaxCodeTries random codes are tried for each link. A code that is taken
        // (AliasTaken) leads to the next try. Any other result, a broken statement included, ends
        // the loop, so a broken transaction is not retried.
        for (int attempt = 0; attempt < MaxCodeTries; ++attempt) {
            const auto code = codes_();
            // A code source that returns nothing, or a code IsShortCode rejects, fails this link
            // only, without breaking the transaction.
            if (!code || !IsShortCode(*code))
                return NoCode("no random code");
            auto result = Insert(*code, Link.longLink, Now, false, Broken);
            if (!std::holds_alternative<AliasTaken>(result))
                return result;
        }
        return NoCode("no free code");
    }

    // The batch's new links for the webhooks that want them, in the batch's transaction.
    std::optional<StoreError> NoteCreated(const std::vector<ShortenJob> &Links, const std::vector<ShortenResult> &Results,
                                          long long Now)
    {
        sqlite3 *db = writer_.db.get();
        // The kinds wanted are read once for the whole batch, and nothing is written when no
        // unpaused endpoint wants HookLinkCreated.
        const auto wanted = HookKindsWanted(db);
        if (!wanted)
            return ErrorOf(db, "cannot read the webhooks");
        if (!(*wanted & HookLinkCreated))
            return std::nullopt;
        for (std::size_t i = 0; i < Results.size(); ++i)
            if (const auto *made = std::get_if<Shortened>(&Results[i]); made && made->created) {
                LinkRecord record;
                record.code = made->code;
                record.longLink = Links[i].longLink;
                record.createdAt = Now;
                record.alias = Links[i].alias.has_value();
                if (!WriteLinkEvent(db, HookLinkCreated, record))
                    return ErrorOf(db, "cannot note the new links for webhooks");
            }
        return std::nullopt;
    }

    // A failure of this one link that leaves the transaction sound for the others.
    static StoreError NoCode(const char *Why) { return StoreError{Why}; }

    // AliasTaken when the code is in use already.
    ShortenResult Insert(const std::string &Code, const std::string &LongLink, long long Now, bool IsAlias,
                         std::optional<StoreError> &Broken)
    {
        sqlite3 *db = writer_.db.get();
        const auto broken = [&](std::string_view What) {
            Broken = ErrorOf(db, What);
            return *Broken;
        };
        // ReserveCode claims the code first. An error breaks the transaction, and false means the
        // code is already held.
        auto claimed = ReserveCode(db, writer_.reserve.get(), Code);
        if (auto *error = std::get_if<StoreError>(&claimed)) {
            Broken = *error;
            return *error;
        }
        if (!std::get<bool>(claimed))
            return AliasTaken{};
        StmtUse insert(writer_.insert.get());
        if (!BindText(insert.get(), 1, Code) || !BindText(insert.get(), 2, LongLink) ||
            sqlite3_bind_int64(insert.get(), 3, Now) != SQLITE_OK ||
            sqlite3_bind_int(insert.get(), 4, IsAlias ? 1 : 0) != SQLITE_OK)
            return broken("bind");
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            return broken("insert");
        // With ON CONFLICT DO NOTHING, a code that already has a row is a finished step with zero
        // changes, not a failed statement, so the transaction stays usable.
        if (sqlite3_changes(db) != 1)
            return AliasTaken{};
        return Shortened{Code, true, Now};
    }

    // Waits up to ReaderWait for a free connection and gives a StoreError if none comes free.
    StoreResult<ReadPool<Reader>::Lease> Borrow() { return readers_.Borrow(ReaderWait); }

    StoreResult<std::unique_ptr<Reader>> OpenReader() const
    {
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        // The handle is owned before rc is checked, so one returned by a failed open is still
        // released and ErrorOf can read its message.
        DbPtr db(raw);
        if (rc != SQLITE_OK)
            return ErrorOf(db.get(), "cannot open " + file_ + " to read");
        sqlite3_busy_timeout(db.get(), ReaderBusyMs);
        // The reader cache budget is split evenly, with a floor of 256 KiB. For example, 4 readers
        // get 8192 / 4 = 2048 KiB each; 64 readers would get 128, raised to 256.
        const int cacheKiB = std::max(256, ReaderCacheBudgetKiB / static_cast<int>(maxReaders_));
        // query_only keeps these connections from writing even through a statement that would.
        if (!Exec(db.get(), "PRAGMA query_only=1") ||
            !Exec(db.get(), ("PRAGMA cache_size=-" + std::to_string(cacheKiB)).c_str()))
            return ErrorOf(db.get(), "cannot set up a read connection");
        auto reader = std::make_unique<Reader>();
        reader->byCode = PrepareTarget(db.get());
        reader->info = Prepare(db.get(), "SELECT code, long_url, created_at, visits, domain, owner, password_hash <> '', public_stats"
                                                " FROM links WHERE code = ?1");
        if (!reader->byCode || !reader->info)
            return ErrorOf(db.get(), "cannot prepare the look-ups");
        reader->db = std::move(db);
        return reader;
    }

    // Code attempts allowed for each link in ShortenOne.
    static constexpr int MaxCodeTries = 32;

    const std::string file_;
    // Returns a candidate code, or nothing when it has none; its output is checked with
    // IsShortCode before use.
    std::function<std::optional<std::string>()> codes_;
    // Declared before readers_ and workers_, whose initializers read it.
    std::size_t maxReaders_;
    Writer writer_;
    std::unique_ptr<Checkpointer> checkpointer_; // after writer_: stops before the writer's connection closes
    StoreCaches caches_;
    std::atomic<bool> healthy_{true};
    mutable std::mutex problemLock_;
    std::string problem_; // why healthy_ went false, the last time it did

    ReadPool<Reader> readers_;
    ReadWorkers workers_; // after readers_: its threads stop first
    // Jobs for the writer thread; closed first in the destructor, before the join.
    WriteQueue<WriteJob> queue_;
    std::thread thread_;
};

} // namespace

StoreResult<std::unique_ptr<LinkStore>> OpenSqliteStore(StoreOptions Options)
{
    const std::filesystem::path file(Options.location);
    // An empty location is refused before anything is created.
    if (file.empty())
        return StoreError{"no database file given"};
    std::error_code ec;
    // ec is set only when the parent directories could not be created; a bare file name skips this
    // step.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return StoreError{"cannot create " + file.parent_path().string() + ": " + ec.message()};

    // MakePrivateFile reports failure as a non-empty message.
    if (auto failed = MakePrivateFile(file); !failed.empty())
        return StoreError{failed};
    // SQLite's memory statistics, which nothing here reads, take a global lock
    // on every allocation; an import's writer spent a tenth of its time there.
    // Only possible before SQLite's first use in the process (else refused, harmlessly).
    static std::once_flag noStatistics;
    std::call_once(noStatistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    sqlite3 *raw = nullptr;
    // The writer connection may create the file; readers open it read-only later.
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    Writer writer;
    writer.db.reset(raw);
    sqlite3 *db = writer.db.get();
    if (rc != SQLITE_OK)
        return ErrorOf(db, "cannot open " + file.string());
    // SQLite falls back to read-only without a word; a store that cannot take
    // new links must not start as if it could.
    if (sqlite3_db_readonly(db, "main") == 1)
        return StoreError{file.string() + " is read-only"};
    // Extended result codes give ErrorOf's messages the finer SQLite error.
    sqlite3_extended_result_codes(db, 1);
    // Another process holding the write lock makes a statement wait up to WriterBusyMs before it
    // fails.
    sqlite3_busy_timeout(db, WriterBusyMs);
    if (!SwitchToWal(db))
        return ErrorOf(db, "cannot use " + file.string() + " as a database in WAL mode");
    if (!Exec(db, "PRAGMA synchronous=FULL") ||
        !Exec(db, ("PRAGMA cache_size=-" + std::to_string(WriterCacheKiB)).c_str()))
        return ErrorOf(db, "cannot set up " + file.string());
    // The schema must exist before the statements below are prepared against its tables.
    if (auto error = MakeSchema(db))
        return *error;
    // alias = 0 and domain = '' keep aliases and domain links from being reused for plain
    // shortening.
    writer.byLink = Prepare(db, "SELECT code, created_at FROM links WHERE long_url = ?1 AND alias = 0 AND domain = ''");
    writer.byCode = Prepare(db, "SELECT long_url, created_at FROM links WHERE code = ?1");
    writer.insert = Prepare(db, "INSERT INTO links (code, long_url, created_at, alias) VALUES (?1, ?2, ?3, ?4)"
                                " ON CONFLICT (code) DO NOTHING");
    writer.reserve = PrepareReserve(db);
    auto visits = PrepareVisitWrites(db);
    // All the statements are checked together; ErrorOf reports the connection's most recent error.
    if (!writer.byLink || !writer.byCode || !writer.insert || !writer.reserve || !visits)
        return ErrorOf(db, "cannot prepare the writes");
    writer.visits = std::move(*visits);

    auto store = std::make_unique<SqliteStore>(std::move(Options), std::move(writer));
    // One read connection is opened now, so a file readers cannot use fails here. If it fails, the
    // store is destroyed on return, which closes the queue and joins the writer thread.
    if (auto error = store->CheckReaders())
        return *error;
    return std::unique_ptr<LinkStore>(std::move(store));
}

} // namespace KurzoShare

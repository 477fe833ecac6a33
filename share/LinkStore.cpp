#include "LinkStore.h"

#include "ShortCode.h"

#include <sqlite3.h>

#include <chrono>
#include <system_error>

namespace KurzoShare {
namespace {

struct DbDeleter {
    void operator()(sqlite3 *Db) const { sqlite3_close_v2(Db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbDeleter>;

struct StmtDeleter {
    void operator()(sqlite3_stmt *Stmt) const { sqlite3_finalize(Stmt); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Writers queue behind each other for up to this long before giving up.
constexpr int BusyTimeoutMs = 30'000;
constexpr int MaxCodeTries = 32;

StoreError ErrorOf(sqlite3 *Db, std::string_view What)
{
    return StoreError{std::string(What) + ": " + (Db ? sqlite3_errmsg(Db) : "out of memory")};
}

// Resets a cached statement and drops its bindings on every way out.
class StmtUse {
public:
    explicit StmtUse(sqlite3_stmt *Stmt) : stmt_(Stmt) {}
    ~StmtUse()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StmtUse(const StmtUse &) = delete;
    StmtUse &operator=(const StmtUse &) = delete;
    sqlite3_stmt *get() const { return stmt_; }

private:
    sqlite3_stmt *stmt_;
};

bool BindText(sqlite3_stmt *Stmt, int Index, std::string_view Text)
{
    return sqlite3_bind_text(Stmt, Index, Text.data(), static_cast<int>(Text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

std::string ColumnText(sqlite3_stmt *Stmt, int Column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(Stmt, Column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(Stmt, Column)))
                : std::string();
}

bool Exec(sqlite3 *Db, const char *Sql) { return sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

} // namespace

struct LinkStore::Connection {
    DbPtr db;
    StmtPtr findByLink;
    StmtPtr findByCode;
    StmtPtr insert;
    StmtPtr count;
};

class LinkStore::Lease {
public:
    Lease(LinkStore &Store, std::unique_ptr<Connection> Conn) : store_(&Store), conn_(std::move(Conn)) {}
    Lease(Lease &&Other) noexcept = default;
    Lease &operator=(Lease &&) = delete;
    ~Lease()
    {
        if (conn_)
            store_->GiveBack(std::move(conn_));
    }
    Connection &operator*() const { return *conn_; }
    Connection *operator->() const { return conn_.get(); }

private:
    LinkStore *store_;
    std::unique_ptr<Connection> conn_;
};

LinkStore::LinkStore(std::filesystem::path File, CodeSource Codes)
    : file_(std::move(File)), codes_(std::move(Codes))
{
    if (!codes_)
        codes_ = [] { return NewShortCode(); };
}

LinkStore::~LinkStore() = default;

StoreResult<std::unique_ptr<LinkStore::Connection>> LinkStore::Connect() const
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(file_.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        return ErrorOf(db.get(), "cannot open " + file_.string());
    sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
    sqlite3_extended_result_codes(db.get(), 1);

    // journal_mode answers with the mode now in force; anything but wal is a failure.
    {
        sqlite3_stmt *rawStmt = nullptr;
        if (sqlite3_prepare_v2(db.get(), "PRAGMA journal_mode=WAL", -1, &rawStmt, nullptr) != SQLITE_OK)
            return ErrorOf(db.get(), "journal_mode");
        StmtPtr stmt(rawStmt);
        if (sqlite3_step(stmt.get()) != SQLITE_ROW || ColumnText(stmt.get(), 0) != "wal")
            return ErrorOf(db.get(), "cannot switch to WAL mode");
    }
    if (!Exec(db.get(), "PRAGMA synchronous=FULL"))
        return ErrorOf(db.get(), "synchronous");
    if (!Exec(db.get(), "BEGIN IMMEDIATE"))
        return ErrorOf(db.get(), "begin");
    if (!Exec(db.get(), "CREATE TABLE IF NOT EXISTS links ("
                        " code TEXT PRIMARY KEY NOT NULL CHECK (length(code) = 7),"
                        " long_url TEXT NOT NULL UNIQUE,"
                        " created_at INTEGER NOT NULL) STRICT") ||
        !Exec(db.get(), "COMMIT")) {
        auto error = ErrorOf(db.get(), "cannot create the links table");
        Exec(db.get(), "ROLLBACK");
        return error;
    }

    auto conn = std::make_unique<Connection>();
    const auto prepare = [&](const char *Sql, StmtPtr &Out) {
        sqlite3_stmt *rawStmt = nullptr;
        const bool ok = sqlite3_prepare_v3(db.get(), Sql, -1, SQLITE_PREPARE_PERSISTENT, &rawStmt,
                                           nullptr) == SQLITE_OK;
        Out.reset(rawStmt);
        return ok;
    };
    if (!prepare("SELECT code FROM links WHERE long_url = ?1", conn->findByLink) ||
        !prepare("SELECT long_url FROM links WHERE code = ?1", conn->findByCode) ||
        !prepare("INSERT INTO links (code, long_url, created_at) VALUES (?1, ?2, ?3)"
                 " ON CONFLICT (code) DO NOTHING",
                 conn->insert) ||
        !prepare("SELECT count(*) FROM links", conn->count))
        return ErrorOf(db.get(), "prepare");
    conn->db = std::move(db);
    return conn;
}

StoreResult<std::unique_ptr<LinkStore>> LinkStore::Open(const std::filesystem::path &File,
                                                        CodeSource Codes)
{
    std::error_code ec;
    if (File.has_parent_path())
        std::filesystem::create_directories(File.parent_path(), ec);
    if (ec)
        return StoreError{"cannot create " + File.parent_path().string() + ": " + ec.message()};
    std::unique_ptr<LinkStore> store(new LinkStore(File, std::move(Codes)));
    // One connection now, so that a bad file shows at start rather than at the first request.
    auto first = store->Connect();
    if (auto *error = std::get_if<StoreError>(&first))
        return *error;
    store->GiveBack(std::move(std::get<0>(first)));
    return store;
}

StoreResult<LinkStore::Lease> LinkStore::Borrow()
{
    {
        std::lock_guard lock(poolLock_);
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(conn));
        }
    }
    auto fresh = Connect();
    if (auto *error = std::get_if<StoreError>(&fresh))
        return *error;
    return Lease(*this, std::move(std::get<0>(fresh)));
}

void LinkStore::GiveBack(std::unique_ptr<Connection> Conn)
{
    std::lock_guard lock(poolLock_);
    idle_.push_back(std::move(Conn));
}

StoreResult<Shortened> LinkStore::Shorten(std::string_view LongLink)
{
    auto borrowed = Borrow();
    if (auto *error = std::get_if<StoreError>(&borrowed))
        return *error;
    Lease &conn = std::get<Lease>(borrowed);
    sqlite3 *db = conn->db.get();

    // A link shortened before needs no write: WAL readers don't wait for writers.
    {
        StmtUse find(conn->findByLink.get());
        if (!BindText(find.get(), 1, LongLink))
            return ErrorOf(db, "bind");
        const int rc = sqlite3_step(find.get());
        if (rc == SQLITE_ROW)
            return Shortened{ColumnText(find.get(), 0), false};
        if (rc != SQLITE_DONE)
            return ErrorOf(db, "look-up");
    }

    // Writers of this process queue here rather than in SQLite's busy handler,
    // which sleeps and retries and so gives long, unfair waits under load.
    std::lock_guard writing(writeLock_);
    // The write lock is taken up front, so the look-up and the insert see the same file.
    if (!Exec(db, "BEGIN IMMEDIATE"))
        return ErrorOf(db, "begin");
    const auto fail = [&](std::string_view What) {
        StoreError error = ErrorOf(db, What);
        Exec(db, "ROLLBACK");
        return error;
    };

    std::optional<Shortened> result;
    {
        StmtUse find(conn->findByLink.get());
        if (!BindText(find.get(), 1, LongLink))
            return fail("bind");
        const int rc = sqlite3_step(find.get());
        if (rc == SQLITE_ROW)
            result = Shortened{ColumnText(find.get(), 0), false};
        else if (rc != SQLITE_DONE)
            return fail("look-up");
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (int attempt = 0; !result && attempt < MaxCodeTries; ++attempt) {
        const auto code = codes_();
        if (!code || !IsShortCode(*code))
            return fail("no random code");
        StmtUse insert(conn->insert.get());
        if (!BindText(insert.get(), 1, *code) || !BindText(insert.get(), 2, LongLink) ||
            sqlite3_bind_int64(insert.get(), 3, now) != SQLITE_OK)
            return fail("bind");
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            return fail("insert");
        // No row means the code was taken: draw another.
        if (sqlite3_changes(db) == 1)
            result = Shortened{*code, true};
    }
    if (!result)
        return fail("no free code");
    if (!Exec(db, "COMMIT"))
        return fail("commit");
    return *result;
}

void LinkStore::Remember(const std::string &Code, std::string_view LongLink)
{
    std::unique_lock lock(cacheLock_);
    if (cache_.size() >= MaxCachedCodes)
        cache_.clear();
    cache_.emplace(Code, LongLink);
}

StoreResult<std::optional<std::string>> LinkStore::Find(std::string_view Code)
{
    {
        std::shared_lock lock(cacheLock_);
        if (const auto hit = cache_.find(std::string(Code)); hit != cache_.end())
            return std::optional<std::string>(hit->second);
    }
    auto borrowed = Borrow();
    if (auto *error = std::get_if<StoreError>(&borrowed))
        return *error;
    Lease &conn = std::get<Lease>(borrowed);
    StmtUse find(conn->findByCode.get());
    if (!BindText(find.get(), 1, Code))
        return ErrorOf(conn->db.get(), "bind");
    const int rc = sqlite3_step(find.get());
    if (rc == SQLITE_ROW) {
        std::string link = ColumnText(find.get(), 0);
        Remember(std::string(Code), link);
        return std::optional<std::string>(std::move(link));
    }
    if (rc == SQLITE_DONE)
        return std::optional<std::string>();
    return ErrorOf(conn->db.get(), "look-up");
}

StoreResult<long long> LinkStore::Count()
{
    auto borrowed = Borrow();
    if (auto *error = std::get_if<StoreError>(&borrowed))
        return *error;
    Lease &conn = std::get<Lease>(borrowed);
    StmtUse count(conn->count.get());
    if (sqlite3_step(count.get()) != SQLITE_ROW)
        return ErrorOf(conn->db.get(), "count");
    return static_cast<long long>(sqlite3_column_int64(count.get(), 0));
}

} // namespace KurzoShare

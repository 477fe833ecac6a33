/*
 * Runs SQLite checkpoints on a second connection and a worker thread. Start opens that connection
 * with full syncing, and the constructor starts Run and installs Hook on the writer. Hook runs
 * after each writer commit: once the WAL holds DuePages pages, it sets due_ under mutex_ and wakes
 * Run. Run clears due_, drops the lock for a passive checkpoint, then waits again. The destructor
 * removes the hook, sets stop_ and joins the thread.
 */
#include "store/sqlite/SqliteCheckpointer.h"

namespace KurzoShare::Sqlite {

std::unique_ptr<Checkpointer> Checkpointer::Start(const std::string &File, sqlite3 *Writer)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(File.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK || !Exec(db.get(), "PRAGMA synchronous=FULL"))
        return nullptr;
    return std::unique_ptr<Checkpointer>(new Checkpointer(std::move(db), Writer));
}

Checkpointer::Checkpointer(DbPtr Db, sqlite3 *Writer) : db_(std::move(Db)), writer_(Writer)
{
    thread_ = std::thread([this] { Run(); });
    // Replaces the automatic checkpoint that would run inside the writer's commits.
    sqlite3_wal_hook(writer_, &Checkpointer::Hook, this);
}

Checkpointer::~Checkpointer()
{
    sqlite3_wal_hook(writer_, nullptr, nullptr);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

int Checkpointer::Hook(void *Self, sqlite3 *, const char *, int Pages)
{
    if (Pages >= DuePages) {
        auto *self = static_cast<Checkpointer *>(Self);
        {
            std::lock_guard lock(self->mutex_);
            self->due_ = true;
        }
        self->wake_.notify_one();
    }
    return SQLITE_OK;
}

void Checkpointer::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Several hook calls during one checkpoint collapse into a single due_, so at most one
        // more checkpoint follows them.
        wake_.wait(lock, [this] { return due_ || stop_; });
        if (stop_)
            return;
        due_ = false;
        lock.unlock();
        // Passive: copies what no reader still needs, never waits for a lock.
        sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

} // namespace KurzoShare::Sqlite

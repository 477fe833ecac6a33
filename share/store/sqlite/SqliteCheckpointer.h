#pragma once
// Copies the WAL back into an SQLite file on its own thread and connection,
// so that the writer's commits never wait for a checkpoint's writes and
// fsyncs. The writer's WAL hook says when the log has grown enough.

#include "store/sqlite/SqliteHandles.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace KurzoShare::Sqlite {

class Checkpointer {
public:
    // Nothing when its connection cannot be opened: the writer then keeps
    // SQLite's own checkpoints after commits.
    static std::unique_ptr<Checkpointer> Start(const std::string &File, sqlite3 *Writer);
    ~Checkpointer(); // only after the writer has stopped writing
    Checkpointer(const Checkpointer &) = delete;
    Checkpointer &operator=(const Checkpointer &) = delete;

private:
    Checkpointer(DbPtr Db, sqlite3 *Writer);
    static int Hook(void *Self, sqlite3 *, const char *, int Pages);
    void Run();

    static constexpr int DuePages = 1000; // SQLite's own default threshold

    DbPtr db_;
    sqlite3 *writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace KurzoShare::Sqlite

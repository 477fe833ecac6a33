#include "store/ImportLinks.h"

#include "store/sqlite/SqliteHandles.h"

namespace KurzoShare {

namespace {
constexpr std::size_t Chunk = 2000;
}

StoreResult<ImportCounts> ImportLinks(const std::string &SqliteFile, LinkStore &Target, const ImportProgress &Progress)
{
    using namespace Sqlite;
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(SqliteFile.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        return StoreError{"cannot open " + SqliteFile + ": " + (db ? sqlite3_errmsg(db.get()) : "out of memory")};
    sqlite3_busy_timeout(db.get(), 5000);
    // The first files had neither visits nor aliases.
    const bool current = [&] {
        StmtPtr probe = Prepare(db.get(), "SELECT visits, alias FROM links LIMIT 0");
        return probe != nullptr;
    }();
    StmtPtr rows = Prepare(db.get(), current ? "SELECT code, long_url, created_at, visits, alias FROM links ORDER BY rowid"
                                             : "SELECT code, long_url, created_at, 0, 0 FROM links ORDER BY rowid");
    if (!rows)
        return StoreError{SqliteFile + " has no links table kurzo-share can read: " + sqlite3_errmsg(db.get())};

    ImportCounts total;
    std::vector<StoredLink> chunk;
    const auto flush = [&]() -> std::optional<StoreError> {
        if (chunk.empty())
            return std::nullopt;
        auto done = Target.Import(chunk);
        chunk.clear();
        if (auto *error = std::get_if<StoreError>(&done))
            return *error;
        const auto &counts = std::get<ImportCounts>(done);
        total.added += counts.added;
        total.present += counts.present;
        total.clashes += counts.clashes;
        if (Progress)
            Progress(total);
        return std::nullopt;
    };
    for (;;) {
        const int step = sqlite3_step(rows.get());
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            return StoreError{"cannot read " + SqliteFile + ": " + sqlite3_errmsg(db.get())};
        chunk.push_back(StoredLink{ColumnText(rows.get(), 0), ColumnText(rows.get(), 1),
                                   sqlite3_column_int64(rows.get(), 2), sqlite3_column_int64(rows.get(), 3),
                                   sqlite3_column_int(rows.get(), 4) != 0});
        if (chunk.size() >= Chunk)
            if (auto error = flush())
                return *error;
    }
    if (auto error = flush())
        return *error;
    return total;
}

} // namespace KurzoShare

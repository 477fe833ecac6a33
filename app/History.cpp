/*
 * Keeps the history in one SQLite file through a Qt SQL connection registered under a name of this
 * object's own. Open does its work only once: it checks the driver, makes the folder, opens the
 * file, makes it owner-only, runs a quick integrity check on files up to 64 MiB and creates the
 * links table. Every later call just reports whether the history is still on. Add, Entries and
 * Remove each call Open first. A failure in any step goes through TurnOff, which keeps the reason,
 * sets off for good and closes the connection, so later calls return false or an empty list.
 */
#include "History.h"

#include "SqliteReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>
#include <utility>

namespace {

// 64 << 20 is 67,108,864 bytes (64 MiB). A larger file skips the quick_check in Open.
constexpr qint64 MaxCheckedBytes = 64 << 20;

// Qt SQL keys connections by name, and addDatabase under a name already in use would replace that
// connection, so each THistory gets a distinct name. The counter is atomic so that names stay
// distinct across threads; the pre-increment makes the first name end in 1.
QString NextConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("kurzo-history-%1").arg(++next);
}

} // namespace

QString THistory::DefaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kurzo/history.sqlite3");
}

// The connection is only named here; nothing is registered with Qt SQL until Open runs.
THistory::THistory(QString File) : file(std::move(File)), connection(NextConnectionName()) {}

THistory::~THistory()
{
    // Only once Open has run is the name registered. The temporary handle from database() is gone
    // by the end of its statement, so removeDatabase finds no live QSqlDatabase for the name.
    if (tried) {
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
}

// Only the first reason is kept. Because off is already true on later calls, neither a later
// failure nor a call after TakeProblem has emptied the reason puts a new one in. Closing the
// connection leaves no file handle open for the rest of the session.
void THistory::TurnOff(const QString &Why)
{
    if (!off)
        problem = Why;
    off = true;
    QSqlDatabase::database(connection, false).close();
}

// std::exchange hands out the reason and leaves nullopt behind, so a second call returns empty
// even though the history stays off.
std::optional<QString> THistory::TakeProblem()
{
    return std::exchange(problem, std::nullopt);
}

bool THistory::Open()
{
    if (tried)
        return !off;
    // tried is set before any step can fail, so a failed open is never retried; later calls only
    // return !off.
    tried = true;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        TurnOff(QStringLiteral("缺少 Qt 的 SQLite 驱动，历史记录已停用。"));
        return false;
    }
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath())) {
        TurnOff(QStringLiteral("无法创建历史记录文件夹 %1，本次历史记录已停用。").arg(info.absolutePath()));
        return false;
    }
    // Registered under this object's own name. From here on the destructor removes it, because
    // tried is already true.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(file);
    // Waits up to 2000 ms for a lock held by another connection, such as a page reader, before the
    // step fails as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    // Appends the driver's last error for db to the message and returns false, so that each step
    // can end with return fail(...).
    const auto fail = [this, &db](const QString &What) {
        TurnOff(QStringLiteral("历史记录文件 %1 %2，本次历史记录已停用：%3。")
                    .arg(file, What, SqliteReason(db.lastError())));
        return false;
    };
    if (!db.open())
        return fail(QStringLiteral("无法打开"));
    // Owner-only, also a file an older version left readable to others.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QSqlQuery query(db);
    // A damaged file fails here, not at some later write. The check reads the
    // whole file: past what a thousand links take, it would hold the window
    // for seconds, and damage there shows at the first read or write instead.
    if (QFileInfo(file).size() <= MaxCheckedBytes &&
        (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next() ||
         query.value(0).toString() != QLatin1String("ok"))) {
        TurnOff(QStringLiteral("历史记录文件 %1 已损坏，本次历史记录已停用：%2。")
                    .arg(file, query.lastError().isValid() ? SqliteReason(query.lastError())
                                                           : QStringLiteral("完整性检查未通过")));
        return false;
    }
    query.finish();
    // With AUTOINCREMENT, ids only grow and are never reused after a delete, so id order is the
    // order the links were added in. The trim in Add, Entries and the page reader all rely on
    // this.
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS links ("
                                   "id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                   "made_ms INTEGER NOT NULL,"
                                   "short_link TEXT NOT NULL,"
                                   "long_link TEXT NOT NULL)")))
        return fail(QStringLiteral("无法使用"));
    return true;
}

// The insert and the trim run in one transaction: both take effect or neither does.
bool THistory::Add(const QString &ShortLink, const QString &LongLink, const QDateTime &Made)
{
    if (!Open())
        return false;
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.transaction()) {
        TurnOff(QStringLiteral("历史记录文件 %1 无法写入，本次历史记录已停用：%2。")
                    .arg(file, SqliteReason(db.lastError())));
        return false;
    }
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO links (made_ms, short_link, long_link) VALUES (?, ?, ?)"));
    insert.addBindValue(Made.toMSecsSinceEpoch());
    insert.addBindValue(ShortLink);
    insert.addBindValue(LongLink);
    QSqlQuery trim(db);
    // Keeps the MaxEntries highest ids. Example: rows 1..1000 are held and row 1001 is added; the
    // subquery keeps 2..1001, so row 1 is deleted.
    trim.prepare(QStringLiteral("DELETE FROM links WHERE id NOT IN "
                                "(SELECT id FROM links ORDER BY id DESC LIMIT ?)"));
    trim.addBindValue(MaxEntries);
    // The checks short-circuit: trim does not run if the insert failed, and commit does not run if
    // the trim failed.
    if (!insert.exec() || !trim.exec() || !db.commit()) {
        // The insert's own error is reported when it has one; otherwise the failure is reported
        // with the connection's last error.
        const QString why = SqliteReason(insert.lastError().isValid() ? insert.lastError() : db.lastError());
        // Rolls back before TurnOff, because TurnOff closes the connection.
        db.rollback();
        TurnOff(QStringLiteral("历史记录文件 %1 无法写入，本次历史记录已停用：%2。").arg(file, why));
        return false;
    }
    return true;
}

// Reads all rows at once on this object's own connection, highest id first. The result is empty
// both when the history is off and when the read fails.
std::vector<HistoryEntry> THistory::Entries()
{
    std::vector<HistoryEntry> entries;
    if (!Open())
        return entries;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, made_ms, short_link, long_link FROM links "
                                   "ORDER BY id DESC"))) {
        TurnOff(QStringLiteral("历史记录文件 %1 无法读取，本次历史记录已停用：%2。")
                    .arg(file, SqliteReason(query.lastError())));
        return entries;
    }
    while (query.next())
        entries.push_back({query.value(0).toLongLong(),
                           QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong()),
                           query.value(2).toString(), query.value(3).toString()});
    return entries;
}

// An id that is not in the table deletes nothing, and the call still returns true.
bool THistory::Remove(qint64 Id)
{
    if (!Open())
        return false;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.prepare(QStringLiteral("DELETE FROM links WHERE id = ?"));
    query.addBindValue(Id);
    if (!query.exec()) {
        TurnOff(QStringLiteral("历史记录文件 %1 无法写入，本次历史记录已停用：%2。")
                    .arg(file, SqliteReason(query.lastError())));
        return false;
    }
    return true;
}

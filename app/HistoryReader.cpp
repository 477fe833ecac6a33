/*
 * Each call to ReadHistoryPage registers a new read-only Qt SQL connection, reads one page through
 * ReadOn and removes the connection before returning. It therefore shares nothing with THistory's
 * connection and can run on a worker thread. ReadOn pages by id: up to Count rows below BeforeId,
 * highest id first.
 */
#include "HistoryReader.h"

#include "SqliteReason.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <limits>

namespace {

// A distinct name for each call; the counter is atomic because readers may run on several threads.
QString NextReaderConnection()
{
    static std::atomic<int> next{0};
    return QStringLiteral("kurzo-history-reader-%1").arg(++next);
}

HistoryPageRead ReadOn(QSqlDatabase &Db, const QString &File, qint64 BeforeId, int Count)
{
    HistoryPageRead read;
    if (!Db.open()) {
        read.problem = QStringLiteral("历史记录文件 %1 无法打开，本次历史记录已停用：%2。").arg(File, SqliteReason(Db.lastError()));
        return read;
    }
    QSqlQuery query(Db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, made_ms, short_link, long_link FROM links "
                                 "WHERE id < ? ORDER BY id DESC LIMIT ?"));
    // A BeforeId of 0 or less becomes the largest qint64, so the first page starts at the newest
    // row.
    query.addBindValue(BeforeId > 0 ? BeforeId : std::numeric_limits<qint64>::max());
    query.addBindValue(Count);
    if (!query.exec()) {
        read.problem = QStringLiteral("历史记录文件 %1 无法读取，本次历史记录已停用：%2。").arg(File, SqliteReason(query.lastError()));
        return read;
    }
    while (query.next())
        read.entries.push_back({query.value(0).toLongLong(),
                                QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong()),
                                query.value(2).toString(), query.value(3).toString()});
    return read;
}

} // namespace

HistoryPageRead ReadHistoryPage(const QString &File, qint64 BeforeId, int Count)
{
    // A missing file returns an empty page and is never created.
    if (!QFileInfo::exists(File))
        return {};
    const QString connection = NextReaderConnection();
    HistoryPageRead read;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(File);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        read = ReadOn(db, File, BeforeId, Count);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return read;
}

/*
 * Maps the SQLite result code carried by a Qt SQL error to a short Chinese reason, or names the
 * number when it is not one of those listed.
 */
#include "SqliteReason.h"

#include <QSqlError>

QString SqliteReason(const QSqlError &Error)
{
    bool number = false;
    // The native code arrives as text; an empty or non-numeric one gives 未知错误.
    const int code = Error.nativeErrorCode().toInt(&number);
    if (!number)
        return QStringLiteral("未知错误");
    // An extended code keeps its primary code in the low byte: 1034 is 10 + 4·256, so it reads as
    // 读写文件时出错.
    switch (code & 0xff) {  // the primary result code, whatever the extended one
    case 3:  // SQLITE_PERM
    case 23: // SQLITE_AUTH
        return QStringLiteral("没有访问权限");
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
        return QStringLiteral("文件正被另一个程序占用");
    case 7:  // SQLITE_NOMEM
        return QStringLiteral("内存不足");
    case 8:  // SQLITE_READONLY
        return QStringLiteral("文件只读，不能写入");
    case 10: // SQLITE_IOERR
        return QStringLiteral("读写文件时出错");
    case 11: // SQLITE_CORRUPT
        return QStringLiteral("文件内容已损坏");
    case 13: // SQLITE_FULL
        return QStringLiteral("磁盘已满");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral("无法打开文件（文件夹不存在或没有权限）");
    case 26: // SQLITE_NOTADB
        return QStringLiteral("这不是历史记录数据库文件");
    default:
        // The whole code is shown, extended bits included.
        return QStringLiteral("SQLite 错误 %1").arg(code);
    }
}

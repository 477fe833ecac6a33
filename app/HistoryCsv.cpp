#include "HistoryCsv.h"

#include <QSaveFile>

namespace {

// Quoted when it holds a separator, a quote or a line break; a cell that a
// spreadsheet would take for a formula is kept as text.
QByteArray Field(const QString &Text)
{
    QByteArray bytes = Text.toUtf8();
    if (!bytes.isEmpty() && QByteArrayView("=+-@").contains(bytes.front()))
        bytes.prepend('\'');
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')) {
        bytes.replace("\"", "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

} // namespace

QByteArray HistoryCsv(const std::vector<HistoryEntry> &Entries)
{
    QByteArray csv("\xEF\xBB\xBF");
    csv += "时间,短网址,网址\r\n";
    for (const HistoryEntry &entry : Entries) {
        csv += Field(entry.made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) + ',' +
               Field(entry.shortLink) + ',' + Field(entry.longLink) + "\r\n";
    }
    return csv;
}

std::optional<QString> SaveWhole(const QString &File, const QByteArray &Bytes)
{
    QSaveFile file(File);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("无法创建文件 %1（文件夹不存在或没有权限）。").arg(File);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(Bytes) != Bytes.size() || !file.commit())
        return QStringLiteral("无法写完文件 %1（磁盘已满或没有权限）。").arg(File);
    return std::nullopt;
}

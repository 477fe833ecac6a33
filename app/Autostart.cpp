/*
 * Keeps an XDG autostart entry for the program in step with an on or off setting. EntryFile gives
 * the path under the generic configuration folder, and Apply writes or removes that file,
 * returning an empty string on success or a Chinese message naming what failed.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Autostart {

QString EntryFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/kurzo.desktop");
}

QString Apply(bool On, const QString &Program)
{
    const QString file = EntryFile();
    // Turning it off when no entry exists counts as success.
    if (!On) {
        if (QFile::exists(file) && !QFile::remove(file))
            return QStringLiteral("无法删除自动启动项 %1。").arg(file);
        return {};
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return QStringLiteral("无法创建文件夹 %1。").arg(QFileInfo(file).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only at commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("无法写入自动启动项 %1。").arg(file);
    // Started in the tray: a session start opens no window.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Kurzo\n"
                                         "Name[zh_CN]=Kurzo 短网址生成器\n"
                                         "Comment=Shorten the link on the clipboard from the tray\n"
                                         "Comment[zh_CN]=在托盘中缩短剪贴板中的网址\n"
                                         "Exec=%1 --tray\n"
                                         "Icon=kurzo\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(Program);
    out.write(entry.toUtf8());
    if (!out.commit())
        return QStringLiteral("无法写入自动启动项 %1。").arg(file);
    return {};
}

} // namespace Autostart

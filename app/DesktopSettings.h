#pragma once
// The [Desktop] section of the settings file: how Kurzo behaves outside its
// window (tray, start with the session, the clipboard shortcut and watcher).
// Read with libinih like the [Service] section; anything missing or
// malformed is the built-in value.

#include <QMap>
#include <QString>
#include <QStringList>

struct DesktopSettings {
    bool KeepInTray = false;          // closing the window leaves Kurzo in the tray
    bool Autostart = false;           // an XDG autostart entry starts Kurzo with the session
    QString ShortcutKey = QStringLiteral("Ctrl+Alt+K");  // shortens the clipboard's link
    bool UsePrimarySelection = false; // the shortcut reads the selected text instead
    bool WatchClipboard = false;      // shorten every long link copied
    int WatchMinLength = 40;          // links shorter than this are left alone
    QStringList WatchSkipHosts;       // hosts (and their subdomains) left alone

    static DesktopSettings Read(const QString &File);
    // Writes every value into File's lines in place; false when it could not.
    bool Write(const QString &File) const;
};

// Every "key = value" of one section as libinih reads it; empty when the
// file is missing or cannot be read.
QMap<QString, QString> ReadIniSection(const QString &File, const QString &Section);

// Sets the keys of Values in Section of File, keeping the rest of its lines;
// an empty value drops its key. False when the file could not be written.
bool WriteIniSection(const QString &File, const QString &Section, const QMap<QString, QString> &Values);

/*
 * Reads and writes the [Desktop] section. Reading parses the file with libinih, keeps the keys of
 * one section, then checks each value and falls back to the struct's defaults. Writing turns every
 * field into text and merges it into the existing lines, so other sections stay as they were.
 */
#include "DesktopSettings.h"

#include "IniLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QSaveFile>

#include <ini.h>

namespace {

constexpr auto Section = "Desktop";

struct SectionRead {
    QString section;
    QMap<QString, QString> values;
};

// libinih callback: it collects only the keys of the wanted section and returns 1 so parsing goes
// on; for a repeated key, insert keeps the last value.
int OnValue(void *User, const char *SectionName, const char *Name, const char *Value)
{
    auto *read = static_cast<SectionRead *>(User);
    if (read->section == QString::fromUtf8(SectionName))
        read->values.insert(QString::fromUtf8(Name), QString::fromUtf8(Value));
    return 1;
}

// Case and surrounding spaces are ignored: " Yes " gives true, while "maybe" or a missing key
// gives Default.
bool Flag(const QMap<QString, QString> &Values, const char *Key, bool Default)
{
    const QString v = Values.value(QString::fromLatin1(Key)).trimmed().toLower();
    if (v == u"true" || v == u"yes" || v == u"1" || v == u"on")
        return true;
    if (v == u"false" || v == u"no" || v == u"0" || v == u"off")
        return false;
    return Default;
}

QString FlagText(bool Value)
{
    return Value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QMap<QString, QString> ReadIniSection(const QString &File, const QString &SectionName)
{
    SectionRead read{SectionName, {}};
    QFile file(File);
    // A file over 1 MiB gives an empty map, the same as a missing or unreadable file, so every
    // value becomes its default.
    if (file.size() > (1 << 20) || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    ini_parse_string(text.constData(), &OnValue, &read);
    return read.values;
}

bool WriteIniSection(const QString &File, const QString &SectionName, const QMap<QString, QString> &Values)
{
    QByteArray old;
    // A missing file starts from empty text; one that exists but can't be opened fails rather than
    // being overwritten.
    if (QFile in(File); in.exists()) {
        if (!in.open(QIODevice::ReadOnly))
            return false;
        old = in.readAll();
    }
    TIniLines lines(QString::fromUtf8(old));
    for (auto it = Values.begin(); it != Values.end(); ++it)
        lines.Set(SectionName, it.key(), it.value());
    if (!QDir().mkpath(QFileInfo(File).absolutePath()))
        return false;
    // Written whole or not at all: a watcher never reads half a file.
    QSaveFile out(File);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(lines.Text().toUtf8());
    return out.commit();
}

DesktopSettings DesktopSettings::Read(const QString &File)
{
    const QMap<QString, QString> v = ReadIniSection(File, QString::fromLatin1(Section));
    DesktopSettings s;
    s.KeepInTray = Flag(v, "KeepInTray", s.KeepInTray);
    s.Autostart = Flag(v, "Autostart", s.Autostart);
    s.UsePrimarySelection = Flag(v, "UsePrimarySelection", s.UsePrimarySelection);
    s.WatchClipboard = Flag(v, "WatchClipboard", s.WatchClipboard);
    // Accepted only when it parses to exactly one key and prints back the same, ignoring case and
    // spaces: "ctrl + alt + k" is stored as "Ctrl+Alt+K". The text "none" clears it, and anything
    // else keeps the default.
    if (const QString key = v.value(QStringLiteral("ShortcutKey")).trimmed(); !key.isEmpty()) {
        const QKeySequence seq(key, QKeySequence::PortableText);
        const QString said = seq.toString(QKeySequence::PortableText);
        // One key with its modifiers, read back as it was written.
        if (seq.count() == 1 && seq[0].key() != Qt::Key_unknown && !said.isEmpty() &&
            said.compare(key.simplified().remove(u' '), Qt::CaseInsensitive) == 0)
            s.ShortcutKey = said;
        else if (key.compare(u"none", Qt::CaseInsensitive) == 0)
            s.ShortcutKey.clear();
    }
    bool ok = false;
    // A value that is not a number or lies outside 0–100000 keeps the default of 40.
    if (const int n = v.value(QStringLiteral("WatchMinLength")).trimmed().toInt(&ok); ok && n >= 0 && n <= 100000)
        s.WatchMinLength = n;
    for (const QString &host : v.value(QStringLiteral("WatchSkipHosts")).split(u',', Qt::SkipEmptyParts))
        if (const QString h = host.trimmed().toLower(); !h.isEmpty())
            s.WatchSkipHosts << h;
    return s;
}

bool DesktopSettings::Write(const QString &File) const
{
    QMap<QString, QString> v;
    v.insert(QStringLiteral("KeepInTray"), FlagText(KeepInTray));
    v.insert(QStringLiteral("Autostart"), FlagText(Autostart));
    // An empty key is written as "none", since an empty value would drop the key and Read would
    // then give back the default shortcut.
    v.insert(QStringLiteral("ShortcutKey"), ShortcutKey.isEmpty() ? QStringLiteral("none") : ShortcutKey);
    v.insert(QStringLiteral("UsePrimarySelection"), FlagText(UsePrimarySelection));
    v.insert(QStringLiteral("WatchClipboard"), FlagText(WatchClipboard));
    v.insert(QStringLiteral("WatchMinLength"), QString::number(WatchMinLength));
    v.insert(QStringLiteral("WatchSkipHosts"), WatchSkipHosts.join(QStringLiteral(", ")));
    return WriteIniSection(File, QString::fromLatin1(Section), v);
}

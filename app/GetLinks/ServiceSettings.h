#pragma once
// The values that tie Kurzo to its link service and the maker's site, read
// from the [Service] section of an INI file. Anything missing or malformed
// falls back to the built-in value, which points at the local share service.

#include <QString>
#include <QStringList>

namespace GetLinks {

struct ServiceSettings {
    QString ShareServiceHost;
    QString ShareAppKey;
    QString ShareAntiForgeryValue;
    QString ShortLinkHost;
    QString UpdateSiteHost;
    QString FunPageUrl;
    QString MakerSiteText;

    static ServiceSettings BuiltIn();
};

struct LoadedSettings {
    ServiceSettings values;
    QString file;          // the file that was read (it need not exist)
    QStringList problems;  // one readable line per rejected value
};

// $KURZO_SETTINGS, else kurzo/kurzo.ini under the XDG configuration directory.
QString DefaultSettingsFile();

LoadedSettings LoadServiceSettings();
LoadedSettings LoadServiceSettings(const QString &File);

// Form checks, shared with the local service's option parsing.
bool IsHostAndPort(const QString &Text);
bool IsAppKey(const QString &Text);
bool IsAntiForgeryValue(const QString &Text);
bool IsWebAddress(const QString &Text);

} // namespace GetLinks

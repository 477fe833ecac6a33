/*
 * Starts from the built-in service settings and replaces each value whose key is present under
 * [Service] in an INI file and passes its form check. The Forms table ties each key to its
 * ServiceSettings member, its check and a description for reports, so LoadServiceSettings handles
 * every setting in one loop. Each rejected value adds one readable line to problems and leaves the
 * built-in value in place; a secret entry is reported without its value. The check functions are
 * plain predicates on the text and keep no state.
 */
#include "ServiceSettings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <cstdlib>

namespace GetLinks {

namespace {

// member is a pointer to a ServiceSettings member and is applied with .* both to store an accepted
// value and to read the built-in one for a report.
struct SettingForm {
    const char *key;
    QString ServiceSettings::*member;
    bool (*check)(const QString &);
    const char *form;
    bool secret = false; // its value is never repeated in a report
};

// Accepts non-empty text of at most 200 units with no line feed.
bool IsShownText(const QString &Text)
{
    // Shown on one line of a label.
    return !Text.isEmpty() && !Text.contains(QLatin1Char('\n')) && Text.size() <= 200;
}

// Keys are checked and problems reported in this order; only ShareAppKey is marked secret.
const SettingForm Forms[] = {
    {"ShareServiceHost", &ServiceSettings::ShareServiceHost, &IsHostAndPort,
     "a host name or address with an optional :port, nothing else"},
    {"ShareAppKey", &ServiceSettings::ShareAppKey, &IsAppKey,
     "32 lower-case hexadecimal characters", true},
    {"ShareAntiForgeryValue", &ServiceSettings::ShareAntiForgeryValue, &IsAntiForgeryValue,
     "4 decimal digits"},
    {"ShortLinkHost", &ServiceSettings::ShortLinkHost, &IsHostAndPort,
     "a host name or address with an optional :port, nothing else"},
    {"UpdateSiteHost", &ServiceSettings::UpdateSiteHost, &IsHostAndPort,
     "a host name or address with an optional :port, nothing else"},
    {"FunPageUrl", &ServiceSettings::FunPageUrl, &IsWebAddress,
     "an absolute http:// or https:// address"},
    {"MakerSiteText", &ServiceSettings::MakerSiteText, &IsShownText,
     "one line of text, 200 characters at most"},
};

} // namespace

// Every field is set, so any key that is missing or rejected still leaves a usable value.
ServiceSettings ServiceSettings::BuiltIn()
{
    ServiceSettings S;
    S.ShareServiceHost = QStringLiteral("127.0.0.1:8731");
    S.ShareAppKey = QStringLiteral("5e8c4ae2177d867d518c9b0f5ec3a8a5");
    S.ShareAntiForgeryValue = QStringLiteral("5381");
    S.ShortLinkHost = QStringLiteral("127.0.0.1:8731");
    S.UpdateSiteHost = QStringLiteral("127.0.0.1:8731");
    S.FunPageUrl = QStringLiteral("http://127.0.0.1:8731/fun");
    S.MakerSiteText = QStringLiteral("http://127.0.0.1:8731/");
    return S;
}

bool IsHostAndPort(const QString &Text)
{
    // A DNS name or IPv4 address, or a bracketed IPv6 address; optional port.
    static const QRegularExpression Form(QStringLiteral(
        R"(^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*|\[[0-9A-Fa-f:.]+\])(?::([0-9]{1,5}))?$)"));
    // Text over 260 units is rejected before matching. Each dotted label is 1 to 63 letters,
    // digits or hyphens and does not start or end with a hyphen; the port is the only capturing
    // group.
    if (Text.size() > 260)
        return false;
    const QRegularExpressionMatch M = Form.match(Text);
    if (!M.hasMatch())
        return false;
    // The regex accepts up to five digits, so the range is checked here: "host:8080" passes,
    // "host:0" and "host:99999" fail, and "[::1]" without a port passes.
    if (M.capturedLength(1) > 0) {
        const int Port = M.captured(1).toInt();
        if (Port < 1 || Port > 65535)
            return false;
    }
    return true;
}

bool IsAppKey(const QString &Text)
{
    // Exactly 32 characters from 0-9 and a-f; upper-case hex is rejected.
    static const QRegularExpression Form(QStringLiteral("^[0-9a-f]{32}$"));
    return Form.match(Text).hasMatch();
}

bool IsAntiForgeryValue(const QString &Text)
{
    // Exactly four ASCII digits, so "0042" passes and "42" fails.
    static const QRegularExpression Form(QStringLiteral("^[0-9]{4}$"));
    return Form.match(Text).hasMatch();
}

bool IsWebAddress(const QString &Text)
{
    if (Text.isEmpty() || Text.size() > 2048)
        return false;
    for (QChar C : Text) {
        // Any whitespace, C0 control character or DEL rejects the address before it is parsed.
        if (C.isSpace() || C.unicode() < 0x20 || C.unicode() == 0x7F)
            return false;
    }
    const QUrl Url(Text, QUrl::StrictMode);
    const QString Scheme = Url.scheme();
    // Beyond a strict parse, the scheme must be exactly http or https and a host must be present.
    return Url.isValid() && (Scheme == u"http" || Scheme == u"https") && !Url.host().isEmpty();
}

QString DefaultSettingsFile()
{
    const QByteArray FromEnv = qgetenv("KURZO_SETTINGS");
    // A variable that is set but empty counts as unset.
    if (!FromEnv.isEmpty())
        return QString::fromLocal8Bit(FromEnv);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kurzo/kurzo.ini");
}

LoadedSettings LoadServiceSettings()
{
    return LoadServiceSettings(DefaultSettingsFile());
}

LoadedSettings LoadServiceSettings(const QString &File)
{
    LoadedSettings Loaded{ServiceSettings::BuiltIn(), File, {}};
    // A missing file is not a problem: all values stay built-in and nothing is reported.
    if (!QFileInfo::exists(File))
        return Loaded;
    QSettings Ini(File, QSettings::IniFormat);
    if (Ini.status() != QSettings::NoError) {
        // A read or format error keeps every built-in value and adds a single problem line.
        Loaded.problems << QStringLiteral("%1: can't be read as an INI file; using the built-in settings")
                               .arg(File);
        return Loaded;
    }
    Ini.beginGroup(QStringLiteral("Service"));
    for (const SettingForm &F : Forms) {
        const QString Key = QString::fromLatin1(F.key);
        // A key absent from the file keeps its built-in value without a report.
        if (!Ini.contains(Key))
            continue;
        const QVariant Raw = Ini.value(Key);
        // An unquoted comma makes QSettings hand back a list.
        const QString Value = Raw.metaType().id() == QMetaType::QStringList
                                  ? Raw.toStringList().join(QLatin1Char(','))
                                  : Raw.toString();
        // Each key is handled once, so Loaded.values.*F.member still holds the built-in value when
        // a report names it, e.g. s.ini: [Service] ShareAntiForgeryValue = "12" is not 4 decimal
        // digits; using the built-in "5381".
        if (F.check(Value)) {
            Loaded.values.*F.member = Value;
        } else if (F.secret) {
            Loaded.problems << QStringLiteral("%1: [Service] %2 is not %3; using the built-in value")
                                   .arg(File, Key, QString::fromLatin1(F.form));
        } else {
            Loaded.problems << QStringLiteral("%1: [Service] %2 = \"%3\" is not %4; using the built-in \"%5\"")
                                   .arg(File, Key, Value, QString::fromLatin1(F.form),
                                        Loaded.values.*F.member);
        }
    }
    return Loaded;
}

} // namespace GetLinks

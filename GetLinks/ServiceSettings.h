#pragma once
// The values that tie Kurzo to its link service and the maker's site, read
// from the [Service] section of an INI file. Anything missing or malformed
// falls back to the built-in value, which points at the local share service.
// Every value is UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace GetLinks {

struct ServiceSettings {
    std::string ShareServiceScheme; // "http" or "https"
    std::string ShareServiceHost;
    std::string ShareAppKey;
    std::string ShareAntiForgeryValue;
    std::string ShortLinkHost;
    std::string UpdateSiteHost;
    std::string FunPageUrl;
    std::string MakerSiteText;
    int RunTimeoutSeconds = 120; // a whole run's bound, all attempts together
    // The JSON API of a deployed kurzo-share, ending in "/", e.g.
    // "https://links.example.org/api/v1/"; empty: the share page (the default).
    std::string ApiUrl;
    // The file whose first line is the API's write token. The token itself is
    // never in the INI file; a file that others may read is refused.
    std::string ApiTokenFile;

    static ServiceSettings BuiltIn();
};

struct LoadedSettings {
    ServiceSettings values;
    std::string file;                  // the file that was read (it need not exist)
    std::vector<std::string> problems; // one readable line per rejected value
};

// $KURZO_SETTINGS, else kurzo/kurzo.ini under the XDG configuration directory.
std::string DefaultSettingsFile();

LoadedSettings LoadServiceSettings();
LoadedSettings LoadServiceSettings(const std::string &File);

// Form checks.
bool IsHostAndPort(std::string_view Text);
bool IsAppKey(std::string_view Text);
bool IsAntiForgeryValue(std::string_view Text);
bool IsWebAddress(std::string_view Text);
bool IsServiceScheme(std::string_view Text);
bool IsRunTimeout(std::string_view Text); // whole seconds, 1 to 86400
bool IsApiUrl(std::string_view Text);     // an http or https address ending in "/", no query
bool IsTokenFilePath(std::string_view Text); // an absolute path, or one starting with "~/"

// The API token read from File: its first line, without trailing white
// space. On failure token is empty and problem says why, in Chinese. The
// token is never part of a problem's text.
struct ApiTokenRead {
    std::string token;
    std::string problem;
};
ApiTokenRead ReadApiToken(const std::string &File);

// A value as it may appear in a message: at most a few dozen characters,
// control characters shown as "?".
std::string Shown(std::string_view Value);

} // namespace GetLinks

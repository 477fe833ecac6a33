/*
 * Loads the service settings from an INI file over the built-in defaults. Each [Service] key is
 * matched against a table that names its destination member, its format check and a description of
 * that format. A value that fails its check is reported and leaves the previous value in place.
 * The file is refused whole if it is unreadable, over 1 MiB or contains a NUL byte. Lines too long
 * for the parser are blanked and reported before parsing. A missing file is not reported.
 */
#include "ServiceSettings.h"

#include "CurlLibrary.h"

#include <kurzo/Defaults.h>

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace GetLinks {

namespace {

struct SettingForm {
    const char *key;
    // A pointer-to-member, so one table entry can write any string setting.
    std::string ServiceSettings::*member; // null for RunTimeoutSeconds
    bool (*check)(std::string_view);
    const char *form;
    bool secret = false; // its value is never repeated in a report
};

// Counts characters rather than bytes by skipping UTF-8 continuation bytes, so "é" (C3 A9) counts
// as one.
bool IsShownText(std::string_view Text)
{
    // Shown on one line of a label.
    const auto Characters = std::count_if(Text.begin(), Text.end(), [](char C) {
        return (static_cast<unsigned char>(C) & 0xC0) != 0x80;
    });
    return !Text.empty() && Text.find('\n') == std::string_view::npos &&
           Text.find('\r') == std::string_view::npos && Characters <= 200;
}

constexpr const char *HostForm = "a host name or address with an optional :port, nothing else";

// OnValue consults this table once per parsed line.
const SettingForm Forms[] = {
    {"ShareServiceScheme", &ServiceSettings::ShareServiceScheme, &IsServiceScheme,
     "http or https"},
    {"ShareServiceHost", &ServiceSettings::ShareServiceHost, &IsHostAndPort, HostForm},
    {"ShareAppKey", &ServiceSettings::ShareAppKey, &IsAppKey,
     "32 lower-case hexadecimal characters", true},
    {"ShareAntiForgeryValue", &ServiceSettings::ShareAntiForgeryValue, &IsAntiForgeryValue,
     "4 decimal digits"},
    {"ShortLinkHost", &ServiceSettings::ShortLinkHost, &IsHostAndPort, HostForm},
    {"UpdateSiteHost", &ServiceSettings::UpdateSiteHost, &IsHostAndPort, HostForm},
    {"FunPageUrl", &ServiceSettings::FunPageUrl, &IsWebAddress,
     "an absolute http:// or https:// address"},
    {"MakerSiteText", &ServiceSettings::MakerSiteText, &IsShownText,
     "one line of text, 200 characters at most"},
    {"RunTimeoutSeconds", nullptr, &IsRunTimeout, "a whole number of seconds from 1 to 86400"},
    {"ApiUrl", &ServiceSettings::ApiUrl, &IsApiUrl,
     "an absolute http:// or https:// address ending in /, without ? or #"},
    {"ApiTokenFile", &ServiceSettings::ApiTokenFile, &IsTokenFilePath,
     "an absolute file name, or one starting with ~/"},
};

bool IsAlnum(char C)
{
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9');
}

bool IsDigits(std::string_view Text)
{
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// Example: "a-b" passes, while "-ab", "ab-" and "" fail, as does any label over 63 characters.
bool IsDnsLabel(std::string_view Label)
{
    return !Label.empty() && Label.size() <= 63 && IsAlnum(Label.front()) &&
           IsAlnum(Label.back()) &&
           std::all_of(Label.begin(), Label.end(), [](char C) { return IsAlnum(C) || C == '-'; });
}

std::string ValueOf(const ServiceSettings &S, const SettingForm &F)
{
    // The one setting without a member is converted from its integer so it can be reported as
    // text.
    return F.member ? S.*F.member : std::to_string(S.RunTimeoutSeconds);
}

// QSettings-style quoting: a value in double quotes loses them.
std::string_view Unquoted(std::string_view Value)
{
    if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
        return Value.substr(1, Value.size() - 2);
    return Value;
}

// inih keeps at most this much of a line; longer lines are refused whole
// rather than read cut short.
constexpr std::size_t MaxLineBytes = 190;
constexpr std::size_t MaxFileBytes = 1024 * 1024;

// The user pointer handed through inih to OnValue.
struct Parse {
    LoadedSettings *loaded;
};

int OnValue(void *User, const char *Section, const char *Name, const char *RawValue)
{
    LoadedSettings &L = *static_cast<Parse *>(User)->loaded;
    // Keys outside [Service] are ignored, as are keys not in Forms.
    if (std::strcmp(Section, "Service") != 0)
        return 1;
    for (const SettingForm &F : Forms) {
        if (std::strcmp(Name, F.key) != 0)
            continue;
        const std::string_view Value = Unquoted(RawValue);
        if (F.check(Value)) {
            // A valid value overwrites whatever was there, so the last valid line for a key wins.
            if (F.member)
                L.values.*F.member = std::string(Value);
            else
                L.values.RunTimeoutSeconds = std::atoi(std::string(Value).c_str());
        } else if (F.secret) {
            L.problems.push_back(L.file + ": [Service] " + F.key + " is not " + F.form +
                                 "; using the built-in value");
        } else {
            L.problems.push_back(L.file + ": [Service] " + F.key + " = \"" + Shown(Value) +
                                 "\" is not " + F.form + "; using the built-in \"" +
                                 ValueOf(L.values, F) + "\"");
        }
    }
    // Nonzero tells inih to keep parsing, so one bad value never stops the rest.
    return 1;
}

} // namespace

// ApiUrl and ApiTokenFile are not set here and keep the values ServiceSettings itself gives them.
ServiceSettings ServiceSettings::BuiltIn()
{
    namespace D = Kurzo::Defaults;
    ServiceSettings S;
    S.ShareServiceScheme = "http";
    S.ShareServiceHost = D::ShareServiceHost;
    S.ShareAppKey = D::ShareAppKey;
    S.ShareAntiForgeryValue = D::ShareAntiForgeryValue;
    S.ShortLinkHost = D::ShortLinkHost;
    S.UpdateSiteHost = D::UpdateSiteHost;
    S.FunPageUrl = D::FunPageUrl;
    S.MakerSiteText = D::MakerSiteText;
    S.RunTimeoutSeconds = 120;
    return S;
}

bool IsHostAndPort(std::string_view Text)
{
    // A DNS name or IPv4 address, or a bracketed IPv6 address; optional port.
    if (Text.empty() || Text.size() > 260)
        return false;
    std::string_view Host = Text;
    std::string_view Port;
    bool HasPort = false;
    // Example: "[::1]:8080" gives Close 4, Inside "::1", Host "[::1]" and Port "8080".
    if (Text.front() == '[') {
        const std::size_t Close = Text.find(']');
        // Close < 2 rejects "[]".
        if (Close == std::string_view::npos || Close < 2)
            return false;
        const std::string_view Inside = Text.substr(1, Close - 1);
        if (!std::all_of(Inside.begin(), Inside.end(), [](char C) {
                return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') ||
                       (C >= 'A' && C <= 'F') || C == ':' || C == '.';
            }))
            return false;
        Host = Text.substr(0, Close + 1);
        const std::string_view Rest = Text.substr(Close + 1);
        if (!Rest.empty()) {
            if (Rest.front() != ':')
                return false;
            Port = Rest.substr(1);
            HasPort = true;
        }
    } else {
        // A plain host splits at its first colon, so an unbracketed IPv6 address fails the label
        // check.
        if (const std::size_t Colon = Text.find(':'); Colon != std::string_view::npos) {
            Host = Text.substr(0, Colon);
            Port = Text.substr(Colon + 1);
            HasPort = true;
        }
        std::size_t From = 0;
        for (;;) {
            const std::size_t Dot = Host.find('.', From);
            // Every dot-separated part must be a DNS label, so "a..b" and a trailing dot fail.
            // Dotted IPv4 addresses pass, since digits are valid labels.
            if (!IsDnsLabel(Host.substr(From, Dot == std::string_view::npos ? Dot : Dot - From)))
                return false;
            if (Dot == std::string_view::npos)
                break;
            From = Dot + 1;
        }
    }
    if (HasPort) {
        // The five-digit cap keeps from_chars within int, and "99999" is then refused by the range
        // test.
        if (!IsDigits(Port) || Port.size() > 5)
            return false;
        int Number = 0;
        std::from_chars(Port.data(), Port.data() + Port.size(), Number);
        if (Number < 1 || Number > 65535)
            return false;
    }
    return true;
}

bool IsAppKey(std::string_view Text)
{
    return Text.size() == 32 && std::all_of(Text.begin(), Text.end(), [](char C) {
               return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f');
           });
}

bool IsAntiForgeryValue(std::string_view Text)
{
    return Text.size() == 4 && IsDigits(Text);
}

bool IsServiceScheme(std::string_view Text)
{
    return Text == "http" || Text == "https";
}

bool IsRunTimeout(std::string_view Text)
{
    // At most five digits, so from_chars cannot overflow. "0" and "86401" fail the range test.
    if (!IsDigits(Text) || Text.size() > 5)
        return false;
    int Seconds = 0;
    std::from_chars(Text.data(), Text.data() + Text.size(), Seconds);
    return Seconds >= 1 && Seconds <= 86400;
}

bool IsWebAddress(std::string_view Text)
{
    if (Text.empty() || Text.size() > 2048)
        return false;
    for (unsigned char C : Text) {
        // Spaces and controls are refused before parsing.
        if (C <= 0x20 || C == 0x7F)
            return false;
    }
    const AddressParts Parts = ParseAddress(std::string(Text));
    return Parts.parsed && (Parts.scheme == "http" || Parts.scheme == "https") &&
           (Text.starts_with("http://") || Text.starts_with("https://"));
}

bool IsApiUrl(std::string_view Text)
{
    return IsWebAddress(Text) && Text.ends_with('/') && Text.find_first_of("?#") == std::string_view::npos;
}

std::string Shown(std::string_view Value)
{
    constexpr std::size_t Bound = 64;
    std::string Out;
    std::size_t I = 0;
    for (; I < Value.size() && Out.size() < Bound; ++I) {
        const auto C = static_cast<unsigned char>(Value[I]);
        // Control bytes are replaced so a report stays on one line.
        Out += C < 0x20 || C == 0x7F ? '?' : static_cast<char>(C);
    }
    if (I < Value.size()) {
        // Don't cut a UTF-8 sequence in two.
        while (!Out.empty() && (static_cast<unsigned char>(Out.back()) & 0xC0) == 0x80)
            Out.pop_back();
        if (!Out.empty() && static_cast<unsigned char>(Out.back()) >= 0xC0)
            Out.pop_back();
        // Example: a 100-byte value shows its first 64 bytes or fewer, followed by "... (100
        // bytes)".
        Out += "... (" + std::to_string(Value.size()) + " bytes)";
    }
    return Out;
}

std::string DefaultSettingsFile()
{
    // A non-empty environment override is used as the file name as it is.
    if (const char *FromEnv = std::getenv("KURZO_SETTINGS"); FromEnv && *FromEnv)
        return FromEnv;
    std::string Base;
    // XDG_CONFIG_HOME is used only when it is absolute. Without it or HOME, the path ends up
    // relative to the working directory.
    if (const char *Config = std::getenv("XDG_CONFIG_HOME"); Config && Config[0] == '/')
        Base = Config;
    else if (const char *Home = std::getenv("HOME"); Home && *Home)
        Base = std::string(Home) + "/.config";
    else
        Base = ".config";
    return Base + "/kurzo/kurzo.ini";
}

LoadedSettings LoadServiceSettings()
{
    return LoadServiceSettings(DefaultSettingsFile());
}

LoadedSettings LoadServiceSettings(const std::string &File)
{
    LoadedSettings Loaded{ServiceSettings::BuiltIn(), File, {}};
    struct FileCloser {
        void operator()(std::FILE *F) const { std::fclose(F); }
    };
    std::unique_ptr<std::FILE, FileCloser> In(std::fopen(File.c_str(), "rb"));
    if (!In) {
        // A missing file is the normal case and is not reported. Other open failures are.
        if (errno != ENOENT)
            Loaded.problems.push_back(File + ": can't be read (" + std::strerror(errno) +
                                      "); using the built-in settings");
        return Loaded;
    }
    std::string Text;
    char Chunk[16 * 1024];
    // Reads at most one chunk past the limit, which is enough to tell an oversized file.
    while (Text.size() <= MaxFileBytes) {
        const std::size_t N = std::fread(Chunk, 1, sizeof Chunk, In.get());
        Text.append(Chunk, N);
        if (N < sizeof Chunk)
            break;
    }
    if (Text.size() > MaxFileBytes) {
        Loaded.problems.push_back(File + ": larger than 1 MiB; using the built-in settings");
        return Loaded;
    }
    // The text reaches inih as a C string, which would end at an embedded NUL.
    if (Text.find('\0') != std::string::npos) {
        Loaded.problems.push_back(File + ": can't be read as an INI file; using the built-in settings");
        return Loaded;
    }
    // Lines too long for the parser are refused, not read cut short.
    std::size_t LineNumber = 1;
    for (std::size_t Start = 0; Start < Text.size(); ++LineNumber) {
        std::size_t End = Text.find('\n', Start);
        if (End == std::string::npos)
            End = Text.size();
        if (End - Start > MaxLineBytes) {
            Loaded.problems.push_back(File + ": line " + std::to_string(LineNumber) +
                                      " is longer than " + std::to_string(MaxLineBytes) +
                                      " bytes and is ignored");
            // The line's bytes are removed but its newline stays, so later lines keep their
            // numbers for inih and for LineNumber.
            Text.replace(Start, End - Start, "");
            End = Start;
        }
        // Steps over the newline. After the last line, Start passes the end and the loop stops.
        Start = End + 1;
    }
    Parse State{&Loaded};
    ini_parse_string(Text.c_str(), &OnValue, &State);
    return Loaded;
}

} // namespace GetLinks

#include "request/ShareRequest.h"

#include "request/HostVerdicts.h"
#include "request/LinkSpelling.h"
#include "request/LocationUri.h"
#include "request/Texts.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace KurzoShare {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU *Url) const { curl_url_cleanup(Url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlFreeDeleter {
    void operator()(char *Text) const { curl_free(Text); }
};
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

std::optional<std::string> GetPart(CURLU *Url, CURLUPart Part, unsigned Flags = 0)
{
    char *raw = nullptr;
    if (curl_url_get(Url, Part, &raw, Flags) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    CurlText owned(raw);
    return std::string(owned.get());
}

std::string Lower(std::string_view Text)
{
    std::string out(Text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix)
{
    return Text.size() >= Prefix.size() && Lower(Text.substr(0, Prefix.size())) == Prefix;
}

constexpr std::string_view BadHostText = "网址的主机名中含有浏览器不接受的字符。";

// Brackets off an IPv6 host, lower case, no trailing dot: the form we compare.
std::string NormalHost(std::string_view Host)
{
    if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']')
        Host = Host.substr(1, Host.size() - 2);
    while (!Host.empty() && Host.back() == '.')
        Host.remove_suffix(1);
    return Lower(Host);
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A control character: C0, DEL, or C1 (U+0080..U+009F, as UTF-8 C2 80..C2 9F).
bool HasControl(std::string_view Text)
{
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < Text.size()) {
            const auto n = static_cast<unsigned char>(Text[i + 1]);
            if (n >= 0x80 && n <= 0x9F)
                return true;
        }
    }
    return false;
}

const QueryPairs::value_type *FindOnly(const QueryPairs &Pairs, std::string_view Key, bool &Repeated)
{
    const QueryPairs::value_type *found = nullptr;
    Repeated = false;
    for (const auto &pair : Pairs) {
        if (pair.first != Key)
            continue;
        if (found != nullptr)
            Repeated = true;
        found = &pair;
    }
    return found;
}

} // namespace

std::string EscapeSpaces(std::string_view Link)
{
    std::string out;
    out.reserve(Link.size());
    for (const char c : Link) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::string HostPort::ToString() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<HostPort> ParseHostPort(std::string_view Text, bool AllowZeroPort)
{
    if (Text.empty() || Text.find_first_of("/?#@ \t\r\n\\") != std::string_view::npos)
        return std::nullopt;
    CurlUrlPtr url(curl_url());
    if (!url)
        return std::nullopt;
    const std::string whole = "http://" + std::string(Text) + "/";
    if (curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto host = GetPart(url.get(), CURLUPART_HOST);
    auto port = GetPart(url.get(), CURLUPART_PORT);  // absent unless written
    if (!host || !port || host->empty())
        return std::nullopt;
    int number = -1;
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (ec != std::errc() || end != port->data() + port->size() || number < 0 || number > 65535)
        return std::nullopt;
    if (number == 0 && !AllowZeroPort)
        return std::nullopt;
    return HostPort{NormalHost(*host), number};
}

bool IsUtf8(std::string_view Bytes)
{
    std::size_t i = 0;
    while (i < Bytes.size()) {
        const auto c = static_cast<unsigned char>(Bytes[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= Bytes.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(Bytes[i + k]);
            if ((n & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (n & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

std::string QueryField(const QueryPairs &Pairs, std::string_view Key)
{
    for (const auto &[key, value] : Pairs)
        if (key == Key)
            return value;
    return {};
}

std::string QueryField(std::string_view RawQuery, std::string_view Key)
{
    const auto pairs = ParseQuery(RawQuery);
    return pairs ? QueryField(*pairs, Key) : std::string();
}

std::optional<std::string> DecodeQueryValue(std::string_view Raw)
{
    std::string plus(Raw);
    for (std::size_t i = 0; i < plus.size(); ++i) {
        if (plus[i] == '+')
            plus[i] = ' ';
        else if (plus[i] == '%' &&
                 (i + 2 >= plus.size() || !IsHex(plus[i + 1]) || !IsHex(plus[i + 2])))
            return std::nullopt;
    }
    int length = 0;
    char *raw = curl_easy_unescape(nullptr, plus.data(), static_cast<int>(plus.size()), &length);
    if (raw == nullptr)
        return std::nullopt;
    CurlText owned(raw);
    std::string decoded(owned.get(), static_cast<std::size_t>(length));
    if (!IsUtf8(decoded))
        return std::nullopt;
    return decoded;
}

std::optional<QueryPairs> ParseQuery(std::string_view RawQuery)
{
    QueryPairs pairs;
    std::size_t start = 0;
    while (start <= RawQuery.size()) {
        std::size_t end = RawQuery.find('&', start);
        if (end == std::string_view::npos)
            end = RawQuery.size();
        const std::string_view piece = RawQuery.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            auto key = DecodeQueryValue(piece.substr(0, eq));
            auto value = DecodeQueryValue(eq == std::string_view::npos ? std::string_view{}
                                                                        : piece.substr(eq + 1));
            if (!key || !value)
                return std::nullopt;
            pairs.emplace_back(std::move(*key), std::move(*value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string CanonicalHost(std::string_view Host)
{
    std::string host = NormalHost(Host);
    in6_addr v6{};
    if (host.find(':') != std::string::npos) {
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1)
            return host;
        char text[INET6_ADDRSTRLEN] = {};
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6, text, sizeof text);
        return text;
    }
    if (auto mapped = AsciiHost(host))
        host = NormalHost(*mapped);
    // A host whose last label is a number is an IPv4 address in a browser,
    // in decimal, octal or hexadecimal and with fewer than four parts.
    const std::size_t dot = host.rfind('.');
    const std::string_view last = std::string_view(host).substr(dot == std::string::npos ? 0 : dot + 1);
    in_addr v4{};
    if (!last.empty() && std::isdigit(static_cast<unsigned char>(last.front())) &&
        ::inet_aton(host.c_str(), &v4) == 1) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    return host;
}

std::vector<HostPort> MachineAddresses(int Port)
{
    std::vector<HostPort> out;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> owned(list, ::freeifaddrs);
    for (const ifaddrs *it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr, text, sizeof text);
        else if (it->ifa_addr->sa_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(it->ifa_addr)->sin6_addr, text, sizeof text);
        else
            continue;
        out.push_back(HostPort{text, Port});
    }
    return out;
}

bool IsAppKey(std::string_view Text)
{
    return Text.size() == 32 && std::all_of(Text.begin(), Text.end(), [](char C) {
               return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f');
           });
}

bool IsAntiForgeryValue(std::string_view Text)
{
    return Text.size() == 4 && std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

bool IsLocalHostName(std::string_view Host)
{
    const std::string host = CanonicalHost(Host);
    return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") ||
           host == "::1" || host == "0.0.0.0" || host == "::" || host == "0:0:0:0:0:0:0:1";
}

std::optional<Refusal> CheckLinkHost(const std::string &Host, int Port, const ShareRules &Rules)
{
    // A character a browser refuses in the host: the two would not go to the same place.
    if (!IsBrowserHost(Host))
        return Refusal{400, std::string(BadHostText)};
    const std::string linkHost = CanonicalHost(Host);
    const auto named = [&](const std::string &Canonical) {
        return std::binary_search(Rules.loopbackNames.begin(), Rules.loopbackNames.end(), Canonical);
    };
    const auto local = [&](const std::string &Name) {
        return IsLocalHostName(Name) || (!Rules.loopbackNames.empty() && named(CanonicalHost(Name)));
    };
    const bool linkLocal = IsLocalHostName(linkHost) || named(linkHost);
    // Whatever the scheme of our short links, a proxy in front sends plain
    // HTTP on to HTTPS and HTTPS to us: our host on 80 or 443 is us too.
    const bool proxyPort = Port == 80 || Port == 443;
    for (const auto &own : Rules.ownHosts) {
        const bool sameHost = linkHost == CanonicalHost(own.host) || (linkLocal && local(own.host));
        if (sameHost && (Port == own.port || proxyPort))
            return Refusal{400, "不能缩短指向本服务自身的网址。"};
    }
    return std::nullopt;
}

std::optional<Refusal> CheckLongLink(std::string_view Link, const ShareRules &Rules, HostVerdicts *Known)
{
    if (Link.empty())
        return Refusal{400, "缺少要缩短的网址（url 为空）。"};
    if (Link.size() > MaxLongLinkBytes)
        return Refusal{414, "网址太长：最多 8 KiB。"};
    if (!IsUtf8(Link))
        return Refusal{400, "网址不是有效的 UTF-8 文本。"};
    if (HasControl(Link))
        return Refusal{400, "网址中含有控制字符。"};
    if (HasInvisibleFormatting(Link))
        return Refusal{400, "网址中含有看不见的字符（双向控制或零宽字符），请去掉它们或写成 %XX 的形式。"};
    // Only absolute http and https links, spelled out in full; the scheme
    // whitelist also shuts out javascript:, data:, file: in every spelling.
    if (!StartsWithNoCase(Link, "http://") && !StartsWithNoCase(Link, "https://"))
        return Refusal{400, std::string(Texts::OnlyHttp)};
    if (auto ambiguous = AmbiguousSpelling(Link))
        return Refusal{400, std::string(*ambiguous)};
    CurlUrlPtr url(curl_url());
    if (!url)
        return Refusal{500, "服务内部错误。"};
    const std::string text(Link);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return Refusal{400, "这不是一个有效的网址。"};
    const auto scheme = GetPart(url.get(), CURLUPART_SCHEME);
    const auto host = GetPart(url.get(), CURLUPART_HOST);
    const auto port = GetPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty() || !port)
        return Refusal{400, std::string(Texts::OnlyHttp)};
    // A zone in the host: the two would not go to the same place.
    if (GetPart(url.get(), CURLUPART_ZONEID))
        return Refusal{400, std::string(BadHostText)};
    const int linkPort = std::atoi(port->c_str());
    return Known ? Known->Of(*host, linkPort, Rules) : CheckLinkHost(*host, linkPort, Rules);
}

bool IsUpdateQuery(std::string_view RawQuery)
{
    if (RawQuery.empty())
        return false;
    const auto pairs = ParseQuery(RawQuery);
    return !pairs || std::any_of(pairs->begin(), pairs->end(), [](const auto &Pair) { return Pair.first == "qq"; });
}

ShareParse ParseShareRequest(std::string_view RawQuery, const ShareRules &Rules)
{
    auto pairs = ParseQuery(RawQuery);
    if (!pairs)
        return Refusal{400, std::string(Texts::BadQuery)};
    bool repeated = false;
    for (const char *key : {"c", "a", "url", "appkey", "g_tk"}) {
        FindOnly(*pairs, key, repeated);
        if (repeated)
            return Refusal{400, std::string("参数 ") + key + " 出现了不止一次。"};
    }
    const auto *c = FindOnly(*pairs, "c", repeated);
    const auto *a = FindOnly(*pairs, "a", repeated);
    if (c == nullptr || a == nullptr || c->second != "share" || a->second != "index")
        return Refusal{400, "未知的请求。"};
    const auto *key = FindOnly(*pairs, "appkey", repeated);
    if (key == nullptr ||
        std::find(Rules.appKeys.begin(), Rules.appKeys.end(), key->second) == Rules.appKeys.end())
        return Refusal{403, "应用密钥（appkey）缺失或不正确。"};
    const auto *token = FindOnly(*pairs, "g_tk", repeated);
    if (token == nullptr || token->second != Rules.antiForgery)
        return Refusal{403, "防伪值（g_tk）缺失或不正确。"};
    const auto *link = FindOnly(*pairs, "url", repeated);
    if (link == nullptr)
        return Refusal{400, std::string(Texts::NoLongLink)};
    // libcurl refuses a literal space, which users do type; a browser sends
    // it as %20, and so the link is stored that way.
    std::string longLink = EscapeSpaces(link->second);
    if (auto refusal = CheckLongLink(longLink, Rules))
        return *refusal;
    return ShareRequest{std::move(longLink)};
}

} // namespace KurzoShare

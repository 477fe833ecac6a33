#include "request/LocationUri.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace KurzoShare {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU *Url) const { curl_url_cleanup(Url); }
};
struct CurlFree {
    void operator()(char *Text) const { curl_free(Text); }
};
struct IdnFree {
    void operator()(char *Text) const { idn2_free(Text); }
};

bool IsAscii(std::string_view Text)
{
    return std::all_of(Text.begin(), Text.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

// A backslash is no URI character, and a browser given one raw before the
// query reads it as "/": sent encoded, it reaches the server as the link has it.
bool SentAsItIs(char C)
{
    return static_cast<unsigned char>(C) < 0x80 && C != '\\';
}

void PercentEncodeHigh(std::string_view Text, std::string &Out)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : Text) {
        const auto u = static_cast<unsigned char>(c);
        if (SentAsItIs(c)) {
            Out += c;
        } else {
            Out += '%';
            Out += hex[u >> 4];
            Out += hex[u & 15];
        }
    }
}

// The host exactly as written in the link, found by libcurl's parser.
std::optional<std::string> RawHost(std::string_view Link)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    const std::string text(Link);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char *raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(owned.get());
}

} // namespace

std::optional<std::string> AsciiHost(std::string_view Host)
{
    // libidn2's UTF-8 entry point, not libcurl's punycode flag, which goes
    // through the process's locale and fails under the C locale.
    const std::string text(Host);
    char *out = nullptr;
    if (idn2_to_ascii_8z(text.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK ||
        out == nullptr) {
        if (out != nullptr)
            idn2_free(out);
        return std::nullopt;
    }
    std::unique_ptr<char, IdnFree> owned(out);
    return std::string(owned.get());
}

std::string LocationUri(std::string_view Link)
{
    if (std::all_of(Link.begin(), Link.end(), SentAsItIs))
        return std::string(Link);
    std::string out;
    out.reserve(Link.size() * 2);
    // The host is the text after "//" and any user part, up to the port or path.
    const auto host = RawHost(Link);
    const std::size_t authority = Link.find("//");
    if (host && !IsAscii(*host) && authority != std::string_view::npos) {
        const std::size_t end = std::min(Link.find_first_of("/?#", authority + 2), Link.size());
        const std::size_t at = Link.substr(0, end).rfind('@');
        const std::size_t from = at != std::string_view::npos && at > authority ? at + 1 : authority + 2;
        if (Link.substr(from, host->size()) == *host) {
            if (auto ascii = AsciiHost(*host)) {
                PercentEncodeHigh(Link.substr(0, from), out);
                out += *ascii;
                PercentEncodeHigh(Link.substr(from + host->size()), out);
                return out;
            }
        }
    }
    // A host that cannot be mapped is percent-encoded like the rest, which a
    // URI allows and a browser maps when it follows the link.
    PercentEncodeHigh(Link, out);
    return out;
}

} // namespace KurzoShare

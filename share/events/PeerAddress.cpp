/*
 * Decides where a webhook may go. IsPrivateAddress classifies a resolved IPv4 or IPv6 socket
 * address by its leading bytes and treats IPv4-mapped IPv6 addresses as IPv4. EndpointUrlProblem
 * checks a URL's length, characters, host, credentials and scheme through libcurl's URL API.
 */
#include "events/PeerAddress.h"

#include <curl/curl.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace KurzoShare::Events {
namespace {

bool PrivateV4(const unsigned char *A)
{
    return A[0] == 0 || A[0] == 10 || A[0] == 127 || (A[0] == 169 && A[1] == 254) ||
           (A[0] == 172 && (A[1] & 0xf0) == 16) || (A[0] == 192 && A[1] == 168) ||
           (A[0] == 100 && (A[1] & 0xc0) == 64) || (A[0] == 192 && A[1] == 0 && A[2] == 0) ||
           (A[0] == 198 && (A[1] & 0xfe) == 18) || A[0] >= 224;
}

struct UrlDeleter {
    void operator()(CURLU *Url) const { curl_url_cleanup(Url); }
};
struct TextDeleter {
    void operator()(char *Text) const { curl_free(Text); }
};

} // namespace

bool IsPrivateAddress(const sockaddr *Address, socklen_t Length)
{
    // If Length is shorter than the family's structure, the address falls through to the final
    // true.
    if (Address->sa_family == AF_INET && Length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(Address);
        return PrivateV4(reinterpret_cast<const unsigned char *>(&in->sin_addr));
    }
    if (Address->sa_family == AF_INET6 && Length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto *in = reinterpret_cast<const sockaddr_in6 *>(Address);
        const unsigned char *a = in->sin6_addr.s6_addr;
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(a, mapped, 12) == 0)
            return PrivateV4(a + 12);
        bool zeroHead = true;
        for (int i = 0; i < 15; ++i)
            zeroHead = zeroHead && a[i] == 0;
        // zeroHead covers :: and ::1, and (a[0] & 0xfe) == 0xfc matches first bytes 0xfc and 0xfd.
        return (zeroHead && (a[15] == 0 || a[15] == 1)) || (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) ||
               a[0] == 0xff || (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) ||
               (a[0] == 0 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b);
    }
    return true; // a kind of address not known here goes nowhere
}

std::optional<std::string> EndpointUrlProblem(std::string_view Url, bool AllowPlain)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // The view is built with an explicit length of 4 so that NUL is among the rejected characters;
    // a plain literal would end before it.
    if (!url || Url.size() > 2048 || Url.find_first_of(std::string_view("\0\r\n ", 4)) != std::string_view::npos ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(Url).c_str(), 0) != CURLUE_OK)
        return "地址不是一个有效的网址。";
    char *raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK)
        return "地址不是一个有效的网址。";
    const std::unique_ptr<char, TextDeleter> scheme(raw);
    raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw || !*raw) {
        curl_free(raw);
        return "地址没有主机名。";
    }
    curl_free(raw);
    raw = nullptr;
    // Getting the user part succeeds only when the URL carries one, so success here is the
    // rejection.
    if (curl_url_get(url.get(), CURLUPART_USER, &raw, 0) == CURLUE_OK) {
        curl_free(raw);
        return "地址不能带用户名或密码。";
    }
    const std::string_view given(scheme.get());
    if (given == "https")
        return std::nullopt;
    if (given == "http")
        return AllowPlain ? std::nullopt : std::optional<std::string>("只能用 https:// 地址。");
    // Any other scheme, such as ftp, gets the same https-only message.
    return "只能用 https:// 地址。";
}

} // namespace KurzoShare::Events

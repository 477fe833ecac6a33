/*
 * Parses a "[HOST=]URL" flag value into a SpecialRedirect and builds the 302 answer that sends a
 * visitor to such a target. IsWebTarget uses libcurl's URL parser to require an http or https URL
 * with a non-empty host.
 */
#include "web/links/SpecialRedirects.h"

#include "request/LocationUri.h"
#include "web/links/Domains.h"

#include <curl/curl.h>

#include <memory>

namespace KurzoShare::Web {
namespace {

// Lets unique_ptr release the CURLU handle with curl_url_cleanup on every return path.
struct UrlDeleter {
    void operator()(CURLU *Url) const { curl_url_cleanup(Url); }
};

// An absolute http(s) URL with a host: what a browser can be sent to.
bool IsWebTarget(const std::string &Text)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // Text holding a space, tab or line break is refused before curl parses it.
    if (!url || Text.find_first_of(" \t\r\n") != std::string::npos ||
        curl_url_set(url.get(), CURLUPART_URL, Text.c_str(), 0) != CURLUE_OK)
        return false;
    char *scheme = nullptr, *host = nullptr;
    const bool parts = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                       curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    const std::string_view s = scheme ? scheme : "";
    const bool web = parts && host && *host && (s == "http" || s == "https");
    // Both parts are freed whichever check failed; curl_free accepts a null pointer.
    curl_free(scheme);
    curl_free(host);
    return web;
}

} // namespace

std::variant<SpecialRedirect, std::string> ParseSpecialRedirect(SpecialKind Kind, std::string_view Text)
{
    // Without a host part the domain stays "", the default domain, and the whole text is the
    // target.
    SpecialRedirect redirect{Kind, {}, std::string(Text)};
    // "HOST=URL": a host holds no "/", so an "=" before the first "/" ends it.
    const auto equals = Text.find('=');
    if (equals != std::string_view::npos && equals < Text.find('/')) {
        auto name = DomainName(Text.substr(0, equals));
        if (!name)
            return "'" + std::string(Text.substr(0, equals)) + "' is no host name";
        redirect.domain = std::move(*name);
        redirect.target = std::string(Text.substr(equals + 1));
    }
    if (!IsWebTarget(redirect.target))
        return "'" + redirect.target + "' is no http:// or https:// address";
    return redirect;
}

Answer SpecialRedirectAnswer(const std::string &Target)
{
    Answer answer = MakeAnswer(302, {}, Shield::Redirect);
    answer.location = LocationUri(Target);
    return answer;
}

} // namespace KurzoShare::Web

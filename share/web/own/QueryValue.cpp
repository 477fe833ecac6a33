#include "web/own/QueryValue.h"

#include <curl/curl.h>

#include <climits>
#include <memory>

namespace KurzoShare::Web {
namespace {

struct CurlFree {
    void operator()(char *Text) const { curl_free(Text); }
};

} // namespace

std::string EncodeQueryValue(std::string_view Value)
{
    if (Value.empty() || Value.size() > INT_MAX)
        return {};
    // The handle is not used by libcurl's escaping.
    std::unique_ptr<char, CurlFree> escaped(curl_easy_escape(nullptr, Value.data(), static_cast<int>(Value.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

} // namespace KurzoShare::Web

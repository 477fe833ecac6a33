#pragma once
// The page at "/": one field for the long link and one button; after a new
// link, the short link with a copy button and its QR code.

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

struct HomeForm {
    std::string url;    // shown again after a refusal, so nothing typed is lost
    std::string alias;
};

struct HomeResult {
    std::string code;
    std::string shortUrl;
    std::string longLink;
    std::string qrSvg;  // made by QrSvg; empty when there is none
};

// The form goes to "/new" by GET, so the page works without script.
inline constexpr std::string_view NewLinkPath = "/new";

std::string HomePage(const HomeForm &Form, const HomeResult *Result, std::string_view Error);

} // namespace KurzoShare::Web

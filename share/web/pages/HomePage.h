#pragma once
// The page at "/": one field for the long link and one button; after a new
// link, the short link with a copy button and its QR code.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace KurzoShare::Web {

struct HomeForm {
    std::string url;    // shown again after a refusal, so nothing typed is lost
    std::string alias;
    std::string csrf;   // the signed-in viewer's form token; empty: nobody is signed in
    std::string signedInAs;
    bool admin = false;
    bool offerSignIn = false; // a link to /login, where there are accounts and nobody is signed in
    std::string domain;               // the one chosen
    std::vector<std::string> domains; // to choose from, when there are more than one
};

struct HomeResult {
    std::string code;
    std::string shortUrl;
    std::string longLink;
    std::string qrSvg;  // made by QrSvg; empty when there is none
    std::string pageHref; // the link's own page for its owner; empty when nobody is signed in
};

// The form goes to "/new" by POST, so the page works without script and a
// link of any length and script stays out of the URL.
inline constexpr std::string_view NewLinkPath = "/new";
// The largest form body "/new" reads: a long link at its limit, even with
// every byte percent-encoded, and the alias.
inline constexpr std::size_t MaxFormBodyBytes = 64 * 1024;

// Text with "https://" in front when it has no scheme and reads as a host
// ("www.example.com/x", "example.com:8080"); anything else as it is.
std::string AssumeHttps(std::string_view Text);

std::string HomePage(const HomeForm &Form, const HomeResult *Result, std::string_view Error);
// The page at "/" when only the signed-in make links and nobody is.
std::string SignInFirstPage();

} // namespace KurzoShare::Web

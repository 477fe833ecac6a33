#pragma once
// The service's pages. Every value written into them goes through EscapeHtml.

#include <string>
#include <string_view>

namespace KurzoShare {

std::string EscapeHtml(std::string_view Text);

// How a page's frame looks: the service's own pages are plain; the web
// face's carry their style, landmarks and maybe a script of this service.
struct PageLook {
    std::string_view style;
    bool webFace = false;     // <main> and <footer>, and not to be indexed
    std::string_view script;  // the address of a script to load last, or none
    std::string_view header;  // the web face's header (HTML already escaped), with a link past it to <main>
};

// The frame every page shares: the head, the style, the footer's links.
// Body is HTML already escaped by its maker; Title is escaped here.
std::string Frame(std::string_view Title, std::string_view Body, const PageLook &Look);

// Holds the hidden shorturl field the client cuts the short link out of.
// QrImage, when given, is the address of the short link's QR code on this service.
std::string SharePage(std::string_view ShortUrl, std::string_view LongLink, std::string_view QrImage = {});

// Chinese error page; never holds the shorturl field.
std::string ErrorPage(int Status, std::string_view Reason);

// The maker's update page for the product-and-version text of qq.
std::string UpdatePage(std::string_view Qq, std::string_view ProductCode,
                       std::string_view LatestVersion);

std::string FunPage();

// A one-line Chinese title for an HTTP status.
std::string_view StatusTitle(int Status);

} // namespace KurzoShare

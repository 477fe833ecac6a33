/*
 * Builds the preview page's HTML from a PreviewLink: the short link, its target or a notice that a
 * password hides it, when it was made, its visit count when shown, its QR image and the statistics
 * section, all wrapped in the site layout.
 */
#include "web/pages/Preview.h"

#include "request/Html.h"
#include "request/Texts.h"
#include "web/reply/WebPage.h"

namespace KurzoShare::Web {

std::string PreviewPage(const PreviewLink &Link)
{
    // Both addresses are escaped once here; the raw longLink is read below only to test whether it
    // is empty.
    const std::string shortUrl = EscapeHtml(Link.shortUrl);
    const std::string longLink = EscapeHtml(Link.longLink);
    std::string body;
    body += "<h1>短网址预览</h1>\n<p class=\"lead\">打开之前，先看看它会把你带到哪里。</p>\n"
            "<section class=\"card\">\n<dl>\n<dt>短网址</dt><dd><code id=\"short\">" + shortUrl + "</code></dd>\n"
            "<dt>目标网址</dt><dd>" +
            (Link.longLink.empty() ? "<span id=\"target-protected\">" + std::string(Texts::TargetProtected) + "</span>"
                                   : "<code id=\"target\">" + longLink + "</code>") +
            "</dd>\n"
            "<dt>创建时间</dt><dd><time id=\"created\" datetime=\"" + IsoTime(Link.createdAt) + "\">" +
            EscapeHtml(DisplayTime(Link.createdAt)) + "</time></dd>\n";
    if (Link.showVisits)
        body += "<dt>访问次数</dt><dd id=\"visits\">" + std::to_string(Link.visits) + "</dd>\n";
    body += "</dl>\n";
    // A guarded link's way on is its own address, which asks for the password.
    body += "<p><a id=\"go\" href=\"" + (Link.longLink.empty() ? shortUrl : longLink) +
            "\" rel=\"noreferrer noopener\">继续前往目标网址</a></p>\n";
    // An empty qrSvg, as when no QR code could be drawn, leaves the whole figure out.
    if (!Link.qrSvg.empty())
        body += "<figure class=\"qr\">" + Link.qrSvg + "<figcaption>短网址的二维码</figcaption></figure>\n";
    body += "</section>\n";
    body += Link.stats;
    return Layout(Texts::PreviewTitle, body, true);
}

} // namespace KurzoShare::Web

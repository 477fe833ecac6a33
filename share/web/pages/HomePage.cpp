/*
 * Builds the HTML strings of the page at "/": the new-link form, the result section after a link
 * is made, and the page that asks visitors to sign in first. It also holds AssumeHttps, which adds
 * a scheme to host-like input. Form and result values pass through EscapeHtml, except qrSvg, which
 * is inserted as it is. Both pages are wrapped by Layout with a PageHeader whose current path is
 * "/".
 */
#include "web/pages/HomePage.h"

#include <algorithm>

#include "request/Html.h"
#include "request/ShareRequest.h"
#include "request/ShortCode.h"
#include "request/Texts.h"
#include "web/accounts/SignInPage.h"
#include "web/reply/WebPage.h"

namespace KurzoShare::Web {
namespace {

// The same text serves as the alias field's title and its visible hint, and it uses the same
// limits as the pattern attribute.
std::string AliasRule()
{
    return std::to_string(MinLinkCodeLength) + " 到 " + std::to_string(MaxLinkCodeLength) +
           " 个字符，只能用英文字母、数字、- 和 _；不能用本站页面的名字。";
}

} // namespace

std::string AssumeHttps(std::string_view Text)
{
    if (Text.empty() || Text.find("://") != std::string_view::npos)
        return std::string(Text);
    // "mailto:x", "javascript:x": a scheme is there, and the checks refuse it as such.
    const auto colon = Text.find(':');
    const auto end = Text.find_first_of("/?#");
    // When neither ':' nor any of "/?#" is found, min gives npos and the whole text is the host.
    const std::string_view host = Text.substr(0, std::min(colon, end));
    if (host.find('.') == std::string_view::npos || host.starts_with('.') || host.find(' ') != std::string_view::npos)
        return std::string(Text);
    return "https://" + std::string(Text);
}

std::string HomePage(const HomeForm &Form, const HomeResult *Result, std::string_view Error)
{
    std::string body;
    body += "<h1>Kurzo 短网址生成器</h1>\n<p class=\"lead\">把很长的网址变成短短的一条链接。</p>\n";
    if (!Error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(Error) + "</p>\n";

    body += "<form action=\"";
    body += NewLinkPath;
    body += "\" method=\"post\" class=\"card\">\n";
    // The hidden token is sent only when there is one, which means only for a signed-in viewer.
    if (!Form.csrf.empty())
        body += "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(Form.csrf) + "\">\n";
    body += "<label for=\"url\">长网址</label>\n<div class=\"row\">"
            // Text, not type=url: the browser would refuse "www.example.com", which is taken as https.
            "<input id=\"url\" name=\"url\" type=\"text\" inputmode=\"url\" required spellcheck=\"false\""
            " autocapitalize=\"off\" aria-describedby=\"url-rule url-scheme\""
            " placeholder=\"https://\" autocomplete=\"off\" value=\"" + EscapeHtml(Form.url) +
            "\"><button id=\"shorten\" type=\"submit\">生成短网址</button></div>\n"
            // No maxlength: a longer link is refused with this limit named, never cut short unseen.
            "<p class=\"hint\" id=\"url-rule\">最长 " + std::to_string(MaxLongLinkBytes) +
            " 字节（UTF-8），更长的网址会被拒绝并说明原因。没写协议的网址按 HTTPS 处理。</p>\n"
            "<p class=\"hint\" id=\"url-scheme\" aria-live=\"polite\"></p>\n";
    // The domain chooser appears only with two or more domains; the option equal to Form.domain is
    // marked selected.
    if (Form.domains.size() > 1) {
        body += "<label for=\"domain\">短网址的域名</label>\n<select id=\"domain\" name=\"domain\">";
        for (const auto &name : Form.domains)
            body += "<option value=\"" + EscapeHtml(name) + "\"" + (name == Form.domain ? " selected" : "") + ">" +
                    EscapeHtml(name) + "</option>";
        body += "</select>\n";
    }
    // Closed unless a chosen code was asked for; the page is still one field and one button.
    body += std::string("<details") + (Form.alias.empty() ? "" : " open") +
            "><summary>自定义短码（可选）</summary><label for=\"alias\">自定义短码</label>"
            "<input id=\"alias\" name=\"alias\" aria-describedby=\"alias-rule\" title=\"" +
            AliasRule() + "\" pattern=\"[A-Za-z0-9_\\-]{" + std::to_string(MinLinkCodeLength) + "," +
            std::to_string(MaxLinkCodeLength) + "}\" maxlength=\"" + std::to_string(MaxLinkCodeLength) +
            "\" placeholder=\"3 到 32 个字母、数字、-、_\" autocomplete=\"off\" value=\"" +
            EscapeHtml(Form.alias) + "\"><p class=\"hint\" id=\"alias-rule\">" + AliasRule() +
            "</p></details>\n</form>\n";

    if (Result != nullptr) {
        // Each value is escaped once and reused in attributes and text alike.
        const std::string shortUrl = EscapeHtml(Result->shortUrl);
        const std::string code = EscapeHtml(Result->code);
        // Announced when it arrives, with focus on the short link and "复制" the next Tab.
        body += "<section class=\"card\" id=\"result\" role=\"status\" aria-live=\"polite\">\n"
                "<h2>短网址已生成</h2>\n<div class=\"row\">"
                "<input id=\"short\" readonly autofocus value=\"" + shortUrl + "\" aria-label=\"短网址\">"
                "<button type=\"button\" id=\"copy\" data-copy=\"short\" hidden>复制</button></div>\n"
                "<p><a id=\"short-link\" href=\"" + shortUrl + "\">" + shortUrl + "</a> · " +
                (Result->pageHref.empty() ? std::string()
                                          : "<a id=\"link-page\" href=\"" + EscapeHtml(Result->pageHref) + "\">管理和统计</a> · ") +
                "<a id=\"preview\" href=\"/" + code + "+\">预览</a></p>\n"
                "<p>原网址：<a href=\"" + EscapeHtml(Result->longLink) + "\" rel=\"noreferrer noopener\">" +
                EscapeHtml(Result->longLink) + "</a></p>\n";
        // The SVG is markup and is inserted unescaped; the whole figure is left out when qrSvg is
        // empty.
        if (!Result->qrSvg.empty())
            body += "<figure class=\"qr\" id=\"qr\">" + Result->qrSvg +
                    "<figcaption>用手机扫码打开 · <a href=\"/" + code + ".png\" download>下载二维码</a>"
                    "</figcaption></figure>\n";
        body += "</section>\n";
    }
    const PageHeader header{Form.signedInAs, Form.admin, Form.csrf, Form.offerSignIn, "/"};
    // The title shows whether a link was just made.
    return Layout(Result != nullptr ? Texts::MadeTitle : Texts::ProductTitle, body, true, header);
}

std::string SignInFirstPage()
{
    const std::string body = "<h1>Kurzo 短网址生成器</h1>\n<section class=\"card\" id=\"sign-in-first\">"
                             "<p>这个服务只为已登录的账户生成短网址。</p><p><a id=\"sign-in-link\" href=\"" +
                             std::string(LoginPath) + "\">登录</a></p></section>\n";
    // A default header apart from current, so no name, admin flag or form token is shown.
    PageHeader header;
    header.current = "/";
    return Layout(Texts::ProductTitle, body, false, header);
}

} // namespace KurzoShare::Web

/*
 * Renders the HTML of one link's management page and of its delete confirmation. LinkEditPage lays
 * out the short link card, the edit form from EditForm, the statistics range form and the delete
 * link. Every address it builds goes through LinkPageHref with the link's stored domain. View text
 * is escaped with EscapeHtml, except qrSvg and stats, which are inserted as markup. Both pages are
 * wrapped by Layout with the viewer's header.
 */
#include "web/own/LinkEditPage.h"

#include "request/Html.h"
#include "web/links/LinkFields.h"
#include "web/own/LinksPage.h"
#include "web/reply/WebPage.h"

#include <array>

namespace KurzoShare::Web {
namespace {

// Each POST form carries the viewer's CSRF token back in a hidden "csrf" field, which ReadEditPost
// reads.
std::string Hidden(std::string_view Csrf)
{
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(Csrf) + "\">";
}

// Id and Input are inserted as given and only Label and Hint are escaped, so callers pass fixed
// ids and markup they built themselves. The hint's id is Id + "-hint", the name the inputs use in
// aria-describedby.
std::string Field(std::string_view Id, std::string_view Label, std::string_view Input, std::string_view Hint = {})
{
    std::string out = "<p class=\"field\"><label for=\"" + std::string(Id) + "\">" + EscapeHtml(Label) + "</label>" +
                      std::string(Input);
    if (!Hint.empty())
        out += "<span class=\"hint\" id=\"" + std::string(Id) + "-hint\">" + EscapeHtml(Hint) + "</span>";
    return out + "</p>\n";
}

std::string EditForm(const LinkEditView &View)
{
    const LinkEditForm &form = View.form;
    // The form posts to the link's own page address, with the domain included.
    std::string out = "<form class=\"card edit\" method=\"post\" action=\"" +
                      EscapeHtml(LinkPageHref(View.code, View.domain)) + "\" aria-labelledby=\"edit-title\">\n<h2 id=\"edit-title\">修改</h2>\n" + Hidden(View.csrf) + "\n";
    out += Field("url", "目标网址",
                 "<input id=\"url\" name=\"url\" type=\"text\" inputmode=\"url\" required spellcheck=\"false\""
                 " autocomplete=\"off\" value=\"" + EscapeHtml(form.url) + "\">");
    out += Field("tags", "标签",
                 "<input id=\"tags\" name=\"tags\" aria-describedby=\"tags-hint\" autocomplete=\"off\" value=\"" +
                     EscapeHtml(form.tags) + "\">",
                 "用逗号分开，最多 " + std::to_string(MaxTags) + " 个，每个最长 " + std::to_string(MaxTagBytes) + " 字节。");
    out += Field("expires", "到期时间（UTC）",
                 "<input id=\"expires\" name=\"expires\" type=\"datetime-local\" aria-describedby=\"expires-hint\""
                 " value=\"" + EscapeHtml(form.expires) + "\">",
                 "留空则永不过期。");
    out += Field("maxVisits", "访问次数上限",
                 "<input id=\"maxVisits\" name=\"maxVisits\" type=\"number\" min=\"1\" max=\"" +
                     std::to_string(MaxVisitLimit) + "\" inputmode=\"numeric\" aria-describedby=\"maxVisits-hint\" value=\"" +
                     EscapeHtml(form.maxVisits) + "\">",
                 "留空则不限。");
    // The password input is never filled in; left empty, it keeps the stored password.
    out += Field("password", form.hasPassword ? "新密码（已设密码）" : "密码（未设）",
                 "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" maxlength=\"" +
                     std::to_string(MaxPasswordBytes) + "\" aria-describedby=\"password-hint\">",
                 "留空则不变；" + std::to_string(MinPasswordBytes) + " 到 " + std::to_string(MaxPasswordBytes) + " 字节。");
    // The clear box is offered only when a password is stored. CheckEditPost refuses it when it
    // comes together with a new password.
    if (form.hasPassword)
        out += "<p class=\"check\"><input id=\"clearPassword\" name=\"clearPassword\" type=\"checkbox\" value=\"1\">"
               "<label for=\"clearPassword\">去掉密码</label></p>\n";
    std::string select = "<select id=\"redirectStatus\" name=\"redirectStatus\">";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> Statuses = {{
        {"301", "301 永久"}, {"302", "302 临时"}, {"307", "307 临时，方法不变"}, {"308", "308 永久，方法不变"}}};
    // The option whose value equals form.redirectStatus is marked selected. If no value matches,
    // none is marked and the browser shows the first.
    for (const auto &[value, label] : Statuses)
        select += "<option value=\"" + std::string(value) + "\"" + (form.redirectStatus == value ? " selected" : "") + ">" +
                  std::string(label) + "</option>";
    out += Field("redirectStatus", "跳转方式", select + "</select>");
    // An unchecked box sends nothing, so ReadEditPost treats a missing key as false and never
    // reads the "1".
    out += std::string("<p class=\"check\"><input id=\"forwardQuery\" name=\"forwardQuery\" type=\"checkbox\" value=\"1\"") +
           (form.forwardQuery ? " checked" : "") +
           "><label for=\"forwardQuery\">把访问时的查询参数加到目标网址后面</label></p>\n";
    out += std::string("<p class=\"check\"><input id=\"publicStats\" name=\"publicStats\" type=\"checkbox\" value=\"1\"") +
           (form.publicStats ? " checked" : "") +
           "><label for=\"publicStats\">公开访问统计（任何人都能在预览页看到）</label></p>\n";
    return out + "<button type=\"submit\" id=\"save\">保存</button>\n</form>\n";
}

} // namespace

std::string LinkEditPage(const LinkEditView &View)
{
    const std::string shortUrl = EscapeHtml(View.shortUrl);
    const std::string code = EscapeHtml(View.code);
    std::string body = "<div class=\"wide\">\n<p><a href=\"/links\">← 我的短网址</a></p>\n<h1>管理短网址</h1>\n";
    // The notice paragraph is written even when it is empty, with only its class changing, so the
    // status region exists on every render.
    body += "<p role=\"status\" id=\"notice\"" + std::string(View.notice.empty() ? " class=\"empty\">" : " class=\"notice\">") +
            EscapeHtml(View.notice) + "</p>\n";
    if (!View.error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(View.error) + "</p>\n";
    body += "<div class=\"columns\">\n<div>\n";
    // Without script the field is selected and copied by hand.
    body += "<section class=\"card\">\n<label for=\"short\">短网址</label><div class=\"row\">"
            "<input id=\"short\" readonly value=\"" + shortUrl + "\">"
            "<button type=\"button\" id=\"copy\" data-copy=\"short\" hidden>复制</button></div>\n"
            "<dl><dt>创建时间</dt><dd><time datetime=\"" + IsoTime(View.createdAt) + "\">" +
            EscapeHtml(DisplayTime(View.createdAt)) + "</time></dd>\n<dt>访问次数</dt><dd id=\"visits\">" +
            std::to_string(View.visits) + "</dd></dl>\n"
            "<figure class=\"qr\">";
    // On the default domain, the QR image, download and preview are addresses on the page's own
    // host. On another domain, the SVG is inlined, and the PNG and preview links are built on
    // shortUrl, the link's own host.
    if (View.domain.empty())
        body += "<img id=\"qr\" src=\"/" + code + ".svg\" width=\"192\" height=\"192\" alt=\"" + shortUrl +
                " 的二维码\"><figcaption><a href=\"/" + code + ".png\" download>下载二维码</a> · <a href=\"/" + code +
                "+\">预览</a>";
    else
        body += "<div id=\"qr\" role=\"img\" aria-label=\"" + shortUrl + " 的二维码\">" + View.qrSvg +
                "</div><figcaption><a href=\"" + shortUrl + ".png\" download>下载二维码</a> · <a href=\"" + shortUrl +
                "+\">预览</a>";
    body += "</figcaption></figure>\n</section>\n";
    body += EditForm(View);
    // The statistics beside the link where there is room; their days picked by a form that needs no script.
    body += "</div>\n<div>\n<form class=\"card range\" method=\"get\" action=\"" + EscapeHtml(LinkPageHref(View.code, View.domain)) +
            "\" aria-label=\"统计的日期范围\">\n";
    // The hidden field keeps the domain in the query, because a GET form replaces the action's
    // query with its fields when submitted.
    if (!View.domain.empty())
        body += "<input type=\"hidden\" name=\"domain\" value=\"" + EscapeHtml(View.domain) + "\">";
    for (const auto &[days, label] : {std::pair{"7", "7 天"}, {"30", "30 天"}, {"90", "90 天"}, {"365", "一年"}})
        body += "<a id=\"days-" + std::string(days) + "\" href=\"" + EscapeHtml(LinkPageHref(View.code, View.domain)) +
                (View.domain.empty() ? "?" : "&amp;") + "days=" + days + "\">" + label + "</a> ";
    body += "<label for=\"from\">从</label><input id=\"from\" name=\"from\" type=\"date\" value=\"" + EscapeHtml(View.from) +
            "\"><label for=\"to\">到</label><input id=\"to\" name=\"to\" type=\"date\" value=\"" + EscapeHtml(View.to) +
            "\"><button type=\"submit\" id=\"range\">查看</button>\n<a id=\"visits-csv\" href=\"" +
            EscapeHtml(LinkPageHref(View.code, View.domain)) + (View.domain.empty() ? "?" : "&amp;") + "from=" + EscapeHtml(View.from) +
            "&amp;to=" + EscapeHtml(View.to) + "&amp;csv=1\" download>下载这段时间的访问（CSV）</a>\n</form>\n";
    // stats is placed as it is; the view holds it as escaped HTML.
    body += View.stats;
    body += "<p class=\"danger\"><a id=\"delete\" href=\"" + EscapeHtml(LinkPageHref(View.code, View.domain, "/delete")) +
            "\">删除这个短网址…</a></p>\n</div>\n</div>\n</div>\n";
    return Layout("管理短网址", body, true, View.header);
}

std::string DeleteAskPage(std::string_view Code, std::string_view Domain, std::string_view ShortUrl,
                          std::string_view LongLink, std::string_view Csrf, std::string_view Error,
                          const PageHeader &Header)
{
    std::string body = "<h1>删除短网址？</h1>\n";
    if (!Error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(Error) + "</p>\n";
    // The confirmation posts, with the CSRF token, to the link's "/delete" address, and the cancel
    // link goes back to the link's page.
    body += "<form class=\"card\" method=\"post\" action=\"" + EscapeHtml(LinkPageHref(Code, Domain, "/delete")) +
            "\">\n" + Hidden(Csrf) +
            "<p>删除后 <code>" + EscapeHtml(ShortUrl) + "</code> 不再跳转，这个短码也不会再给别的链接。</p>\n"
            "<p class=\"target\" title=\"" + EscapeHtml(LongLink) + "\">" + EscapeHtml(LongLink) + "</p>\n"
            "<button type=\"submit\" id=\"confirm\" class=\"danger\">删除</button> <a href=\"" +
            EscapeHtml(LinkPageHref(Code, Domain)) + "\">不删除，返回</a>\n</form>\n";
    return Layout("删除短网址", body, false, Header);
}

} // namespace KurzoShare::Web

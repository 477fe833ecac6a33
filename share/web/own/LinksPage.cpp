#include "web/own/LinksPage.h"

#include "request/Html.h"
#include "web/own/QueryValue.h"
#include "web/visits/Sparkline.h"
#include "web/reply/WebPage.h"

namespace KurzoShare::Web {
namespace {

std::string SearchForm(const LinksView &View)
{
    return "<form class=\"card search\" method=\"get\" action=\"/links\" role=\"search\">\n"
           "<div class=\"fields\"><p><label for=\"q\">搜索网址或短码</label>"
           "<input id=\"q\" name=\"q\" type=\"search\" maxlength=\"256\" value=\"" + EscapeHtml(View.q) +
           "\"></p>\n<p><label for=\"tag\">标签</label><input id=\"tag\" name=\"tag\" maxlength=\"64\" value=\"" +
           EscapeHtml(View.tag) + "\"></p></div>\n<button type=\"submit\" id=\"search\">搜索</button>"
           " <a href=\"/links\">全部</a>\n</form>\n";
}

std::string Row(const LinkRow &Link, const LinksView &View)
{
    const std::string code = EscapeHtml(Link.code);
    std::string out = "<li class=\"card link\" data-code=\"" + code + "\">\n<p class=\"top\"><a class=\"short\" href=\"" +
                      EscapeHtml(LinkPageHref(Link.code, Link.domain)) + "\" aria-label=\"管理 " + EscapeHtml(Link.shortUrl) + "\">" + EscapeHtml(Link.shortUrl) +
                      "</a><span class=\"visits\">" + std::to_string(Link.visits) + " 次访问</span></p>\n"
                      // The whole target is in the page; only its look is cut to one line.
                      "<p class=\"target\" title=\"" + EscapeHtml(Link.longLink) + "\">" + EscapeHtml(Link.longLink) +
                      "</p>\n<p class=\"bottom\">";
    if (Link.tags.empty())
        out += "<span class=\"hint\">无标签</span>";
    for (const std::string &tag : Link.tags)
        out += "<a class=\"tag\" href=\"" + EscapeHtml(LinksHref({}, tag, {}, false)) + "\">" + EscapeHtml(tag) + "</a> ";
    if (!View.daysMissing)
        out += SparklineSvg(Link.days, View.fromDay, View.toDay);
    return out + "</p>\n</li>\n";
}

} // namespace

std::string LinkPageHref(std::string_view Code, std::string_view Domain, std::string_view Suffix)
{
    std::string href = "/links/" + std::string(Code) + std::string(Suffix);
    if (!Domain.empty())
        href += "?domain=" + EncodeQueryValue(Domain);
    return href;
}

std::string LinksHref(std::string_view Q, std::string_view Tag, std::string_view Cursor, bool Backward)
{
    std::string query;
    const auto add = [&](std::string_view Key, std::string_view Value) {
        if (Value.empty())
            return;
        query += query.empty() ? "?" : "&";
        query += std::string(Key) + "=" + EncodeQueryValue(Value);
    };
    add("q", Q);
    add("tag", Tag);
    add(Backward ? "before" : "after", Cursor);
    return std::string(LinksPagePath) + query;
}

std::string LinksPage(const LinksView &View)
{
    std::string body = "<h1>我的短网址</h1>\n<p class=\"lead\">";
    body += EscapeHtml(View.viewer);
    body += View.admin ? "，你是管理员，这里是所有人的短网址。" : "，这里是你建的短网址。";
    body += " <a href=\"/\">新建短网址</a></p>\n";
    body += "<p role=\"status\" id=\"notice\"" + std::string(View.notice.empty() ? " class=\"empty\">" : " class=\"notice\">") +
            EscapeHtml(View.notice) + "</p>\n";
    body += SearchForm(View);
    if (View.daysMissing)
        body += "<p class=\"hint\">暂时无法读取每日访问次数。</p>\n";
    if (View.rows.empty()) {
        body += "<p id=\"none\">" + std::string(View.q.empty() && View.tag.empty() ? "还没有短网址。" : "没有符合条件的短网址。") + "</p>\n";
    } else {
        body += "<ol class=\"links\" id=\"links\">\n";
        for (const LinkRow &row : View.rows)
            body += Row(row, View);
        body += "</ol>\n";
    }
    if (!View.previousCursor.empty() || !View.nextCursor.empty()) {
        body += "<nav class=\"pages\" aria-label=\"翻页\">";
        if (!View.previousCursor.empty())
            body += "<a id=\"previous\" rel=\"prev\" href=\"" +
                    EscapeHtml(LinksHref(View.q, View.tag, View.previousCursor, true)) + "\">上一页</a>";
        if (!View.nextCursor.empty())
            body += "<a id=\"next\" rel=\"next\" href=\"" + EscapeHtml(LinksHref(View.q, View.tag, View.nextCursor, false)) +
                    "\">下一页</a>";
        body += "</nav>\n";
    }
    return Layout("我的短网址", body, false);
}

} // namespace KurzoShare::Web

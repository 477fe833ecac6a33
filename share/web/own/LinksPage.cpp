/*
 * Renders the "/links" list page and the bulk confirmation page as HTML strings, and builds the
 * addresses that lead back to them. LinksPage puts together a lead, a status line, the search
 * form, then either a short note or the selection table, and then the pager. The sort headers and
 * the pager each copy the current LinksAsk, change its sort, cursors or page, and turn it back
 * into an address through LinksHref, so the filters carry over. Text from the view is passed
 * through EscapeHtml before it goes into markup, and query values are passed through
 * EncodeQueryValue. BulkAskPage repeats the selection as hidden fields with confirm=1, so the
 * second post carries everything the action needs.
 */
#include "web/own/LinksPage.h"

#include "request/Html.h"
#include "request/TimeText.h"
#include "store/LinkStore.h"
#include "web/own/QueryValue.h"
#include "web/visits/Sparkline.h"

namespace KurzoShare::Web {
namespace {

// Marks the option selected when Value equals Chosen. For example, an empty state selects "全部".
// Value and Label are written without escaping, and the callers here pass only literals.
std::string Option(std::string_view Value, std::string_view Label, std::string_view Chosen)
{
    return "<option value=\"" + std::string(Value) + "\"" + (Value == Chosen ? " selected" : "") + ">" +
           std::string(Label) + "</option>";
}

// A GET form, so the chosen filters end up in the address and can be linked to or reloaded.
std::string SearchForm(const LinksView &View)
{
    const LinksAsk &ask = View.ask;
    std::string out = "<form class=\"card search\" method=\"get\" action=\"/links\" role=\"search\">\n"
                      "<div class=\"fields\"><p><label for=\"q\">搜索网址或短码</label>"
                      "<input id=\"q\" name=\"q\" type=\"search\" maxlength=\"256\" value=\"" + EscapeHtml(ask.q) +
                      "\"></p>\n<p><label for=\"tag\">标签</label><input id=\"tag\" name=\"tag\" maxlength=\"64\" value=\"" +
                      EscapeHtml(ask.tag) + "\"></p>\n<p><label for=\"state\">状态</label><select id=\"state\" name=\"state\">" +
                      Option("", "全部", ask.state) + Option("password", "有密码", ask.state) +
                      Option("expiring", "将到期", ask.state) + Option("limited", "限次数", ask.state) +
                      Option("gone", "已失效", ask.state) + "</select></p>\n";
    // Only admins can filter by owner, so the owner field is left out for everyone else.
    if (View.header.admin)
        out += "<p><label for=\"owner\">所有者编号</label><input id=\"owner\" name=\"owner\" inputmode=\"numeric\""
               " maxlength=\"19\" value=\"" + EscapeHtml(ask.owner) + "\"></p>\n";
    out += "</div>\n";
    // The current sort goes along as a hidden field, so a new filter keeps the chosen order. An
    // empty sort means newest first and needs no field.
    if (!ask.sort.empty())
        out += "<input type=\"hidden\" name=\"sort\" value=\"" + EscapeHtml(ask.sort) + "\">";
    // The "全部" link goes to the bare list and drops every filter and the sort.
    return out + "<button type=\"submit\" id=\"search\">筛选</button> <a href=\"/links\">全部</a>\n</form>\n";
}

// A header cell that sorts by Sort; the current order is named for readers of the table.
std::string SortHeader(const LinksView &View, std::string_view Sort, std::string_view Label, std::string_view Class = {})
{
    // Works on a copy, so the view's own ask stays as shown for the other headers and rows.
    LinksAsk ask = View.ask;
    ask.sort = std::string(Sort);
    // Cursors belong only to the newest-first order, and a new order starts again at its first
    // page. So the cursors are dropped and the page is reset to 1.
    ask.after.clear();
    ask.before.clear();
    ask.page = 1;
    const bool current = View.ask.sort == Sort;
    std::string out = "<th scope=\"col\"";
    if (!Class.empty())
        out += " class=\"" + std::string(Class) + "\"";
    // "code" sorts ascending and the other orders sort descending. For example, Sort "visits" as
    // the current order gives aria-sort="descending" and a trailing " ↓".
    if (current)
        out += std::string(" aria-sort=\"") + (Sort == "code" ? "ascending" : "descending") + "\"";
    // The newest-first header has an empty Sort, so it gets the id "sort-created".
    return out + "><a id=\"sort-" + std::string(Sort.empty() ? "created" : Sort) + "\" href=\"" + EscapeHtml(LinksHref(ask)) +
           "\">" + std::string(Label) + (current ? (Sort == "code" ? " ↑" : " ↓") : "") + "</a></th>";
}

// Each badge ends with a space, so the badges sit apart when they are appended to the tags.
std::string Badges(const LinkRow &Link)
{
    std::string out;
    if (Link.gone)
        out += "<span class=\"badge gone\">已失效</span> ";
    if (Link.password)
        out += "<span class=\"badge\">有密码</span> ";
    // A link that is already gone shows no expiry badge, since "已失效" already says more. The
    // badge's title shows the expiry time.
    if (Link.expiresAt && !Link.gone)
        out += "<span class=\"badge\" title=\"" + EscapeHtml(DisplayTime(*Link.expiresAt)) + "\">将到期</span> ";
    if (Link.maxVisits)
        out += "<span class=\"badge\">限 " + std::to_string(*Link.maxVisits) + " 次</span> ";
    return out;
}

// Index serves only to give each row's checkbox a unique id (sel-0, sel-1, …). The box sends
// Link.selection, not the bare code.
std::string Row(const LinkRow &Link, const LinksView &View, std::size_t Index)
{
    const std::string code = EscapeHtml(Link.code);
    const std::string shortUrl = EscapeHtml(Link.shortUrl);
    const std::string box = "sel-" + std::to_string(Index);
    std::string out = "<tr data-code=\"" + code + "\">\n<td class=\"sel\"><input type=\"checkbox\" name=\"code\" id=\"" + box +
                      "\" value=\"" + EscapeHtml(Link.selection) + "\" aria-label=\"选择 " + shortUrl + "\"></td>\n"
                      "<td class=\"wide\"><a class=\"short\" href=\"" + shortUrl + "\">" + shortUrl + "</a>"
                      "<button type=\"button\" class=\"copy\" data-copy-text=\"" + shortUrl + "\" hidden>复制</button> "
                      "<a class=\"manage\" href=\"" + EscapeHtml(LinkPageHref(Link.code, Link.domain)) + "\" aria-label=\"管理 " +
                      shortUrl + "\">管理</a>"
                      // The whole target is in the page; its look is cut to one line until it is pointed at or focused.
                      "<a class=\"target\" href=\"" + EscapeHtml(Link.longLink) + "\" rel=\"noreferrer noopener\" title=\"" +
                      EscapeHtml(Link.longLink) + "\">" + EscapeHtml(Link.longLink) + "</a></td>\n";
    // The owner column is present only for admins, matching the header cell that Table adds under
    // the same condition. A link without an owner shows a dash.
    if (View.header.admin)
        out += "<td class=\"opt owner\">" + (Link.owner ? "#" + std::to_string(*Link.owner) : std::string("—")) + "</td>\n";
    // The datetime attribute carries the full time, while the visible text keeps only the first
    // ten characters of that time (its date part).
    out += "<td class=\"opt\"><time datetime=\"" + IsoTime(Link.createdAt) + "\" data-day>" +
           EscapeHtml(IsoTime(Link.createdAt).substr(0, 10)) + "</time></td>\n";
    out += "<td class=\"n visits\">" + std::to_string(Link.visits) + "</td>\n<td class=\"wide\">";
    // Each tag links to a fresh LinksAsk that holds only that tag. Clicking it therefore drops the
    // other filters and the sort.
    for (const std::string &tag : Link.tags) {
        LinksAsk ask;
        ask.tag = tag;
        out += "<a class=\"tag\" href=\"" + EscapeHtml(LinksHref(ask)) + "\">" + EscapeHtml(tag) + "</a> ";
    }
    // When daysMissing is set, the cell is left empty. LinksPage then shows a note about the
    // missing day counts above the table.
    out += Badges(Link) + "</td>\n<td class=\"opt\">";
    // No visits draw no line, which would read as a stray underline.
    if (!View.daysMissing)
        out += Link.days.empty() ? "<span class=\"hint\" role=\"img\" title=\"最近 " + std::to_string(SparklineDays) +
                                       " 天共 0 次访问\" aria-label=\"最近 " + std::to_string(SparklineDays) + " 天共 0 次访问\">0</span>"
                                 : SparklineSvg(Link.days, View.fromDay, View.toDay);
    return out + "</td>\n</tr>\n";
}

// The whole table sits inside one POST form, so every row's checkbox is sent with whichever bulk
// button is pressed.
std::string Table(const LinksView &View)
{
    // "back" holds the current list address. After the bulk work, the viewer returns to the same
    // filtered, sorted page.
    std::string out = "<form method=\"post\" action=\"/links\" id=\"selection\">\n"
                      "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(View.header.csrf) + "\">\n"
                      "<input type=\"hidden\" name=\"back\" value=\"" + EscapeHtml(LinksHref(View.ask)) + "\">\n"
                      "<fieldset class=\"bulk\" aria-describedby=\"bulk-hint\"><legend class=\"hint\" id=\"bulk-hint\">"
                      "勾选短网址后可一起处理，删除和改标签前会再确认一次。</legend>"
                      "<button type=\"submit\" name=\"action\" value=\"delete\" id=\"bulk-delete\" class=\"danger\">删除所选</button>"
                      "<label for=\"bulk-tags\">标签</label><input id=\"bulk-tags\" name=\"tags\" maxlength=\"600\" placeholder=\"用逗号分开\">"
                      "<button type=\"submit\" name=\"action\" value=\"tag\" id=\"bulk-tag\">加上标签</button>"
                      "<button type=\"submit\" name=\"action\" value=\"untag\" id=\"bulk-untag\">去掉标签</button>"
                      "<button type=\"submit\" name=\"action\" value=\"export\" id=\"bulk-export\">导出所选</button></fieldset>\n"
                      "<table class=\"table\" id=\"links\">\n<caption class=\"hint\" style=\"text-align:left\">";
    // A total above MaxCounted is shown as "more than MaxCounted". Without a total, only the page
    // number is shown.
    if (View.total && *View.total > MaxCounted)
        out += "共 " + std::to_string(MaxCounted) + " 多个短网址，第 " + std::to_string(View.ask.page) + " 页。";
    else if (View.total)
        out += "共 " + std::to_string(*View.total) + " 个短网址，第 " + std::to_string(View.ask.page) + " 页。";
    else
        out += "第 " + std::to_string(View.ask.page) + " 页。";
    // The three sortable columns are "code", "" (created, newest first) and "visits". Their order
    // must match the cells that Row writes.
    out += "</caption>\n<thead><tr><th scope=\"col\"><span class=\"hint\">选择</span></th>" + SortHeader(View, "code", "短网址");
    if (View.header.admin)
        out += "<th scope=\"col\" class=\"opt\">所有者</th>";
    out += SortHeader(View, "", "创建于", "opt") + SortHeader(View, "visits", "访问") +
           "<th scope=\"col\">标签和状态</th><th scope=\"col\" class=\"opt\">近 30 天</th></tr></thead>\n<tbody>\n";
    // The row index becomes the checkbox id suffix.
    for (std::size_t i = 0; i < View.rows.size(); ++i)
        out += Row(View.rows[i], View, i);
    return out + "</tbody>\n</table>\n</form>\n";
}

std::string Pages(const LinksView &View)
{
    // With neither cursor there is no other page, so no nav is written.
    if (View.previousCursor.empty() && View.nextCursor.empty())
        return {};
    // Only the newest-first order pages by cursor. Other orders page by the page number alone, so
    // their cursors are cleared.
    const bool newest = View.ask.sort.empty();
    std::string out = "<nav class=\"pages\" aria-label=\"翻页\">";
    if (!View.previousCursor.empty()) {
        LinksAsk ask = View.ask;
        ask.after.clear();
        ask.before = newest ? View.previousCursor : std::string();
        // Keeps the page at 1 or above. For example, page 1 gives a previous link to page 1.
        ask.page = std::max(1LL, ask.page - 1);
        out += "<a id=\"previous\" rel=\"prev\" href=\"" + EscapeHtml(LinksHref(ask)) + "\">上一页</a>";
    }
    if (!View.nextCursor.empty()) {
        LinksAsk ask = View.ask;
        ask.before.clear();
        ask.after = newest ? View.nextCursor : std::string();
        ask.page += 1;
        out += "<a id=\"next\" rel=\"next\" href=\"" + EscapeHtml(LinksHref(ask)) + "\">下一页</a>";
    }
    return out + "</nav>\n";
}

} // namespace

// Suffix comes before the query. For example, code "abc" with domain "x.test" and suffix "/delete"
// gives "/links/abc/delete?domain=" followed by the encoded name. Code itself is not encoded.
std::string LinkPageHref(std::string_view Code, std::string_view Domain, std::string_view Suffix)
{
    std::string href = "/links/" + std::string(Code) + std::string(Suffix);
    if (!Domain.empty())
        href += "?domain=" + EncodeQueryValue(Domain);
    return href;
}

// Keys are added in a fixed order.
std::string LinksHref(const LinksAsk &Ask)
{
    std::string query;
    // Empty values are skipped, so a default ask yields the plain "/links".
    const auto add = [&](std::string_view Key, std::string_view Value) {
        if (Value.empty())
            return;
        query += query.empty() ? "?" : "&";
        query += std::string(Key) + "=" + EncodeQueryValue(Value);
    };
    add("q", Ask.q);
    add("tag", Ask.tag);
    add("state", Ask.state);
    add("owner", Ask.owner);
    add("sort", Ask.sort);
    add("after", Ask.after);
    add("before", Ask.before);
    // Page 1 is implied and left out. For example, q "go" on page 2 gives "/links?q=go&page=2".
    if (Ask.page > 1)
        add("page", std::to_string(Ask.page));
    return std::string(LinksPagePath) + query;
}

// The cursor goes into "before" when Backward is set and into "after" otherwise. Sort, state,
// owner and page stay at their defaults.
std::string LinksHref(std::string_view Q, std::string_view Tag, std::string_view Cursor, bool Backward)
{
    LinksAsk ask;
    ask.q = std::string(Q);
    ask.tag = std::string(Tag);
    (Backward ? ask.before : ask.after) = std::string(Cursor);
    return LinksHref(ask);
}

std::string LinksPage(const LinksView &View)
{
    const LinksAsk &ask = View.ask;
    std::string body = "<div class=\"wide\">\n<h1>我的短网址</h1>\n<p class=\"lead\">";
    body += View.header.admin ? "你是管理员，这里是所有人的短网址。" : "这里是你建的短网址。";
    body += " <a href=\"/\" id=\"new-link\">新建短网址</a></p>\n";
    // The status paragraph is always written, with class "empty" when there is no notice.
    body += "<p role=\"status\" id=\"notice\"" + std::string(View.notice.empty() ? " class=\"empty\">" : " class=\"notice\">") +
            EscapeHtml(View.notice) + "</p>\n";
    body += SearchForm(View);
    if (View.daysMissing)
        body += "<p class=\"hint\">暂时无法读取每日访问次数。</p>\n";
    // Decides whether an empty result reads as "no match" or "no links yet". The sort alone does
    // not count as a filter.
    const bool filtered = !ask.q.empty() || !ask.tag.empty() || !ask.state.empty() || !ask.owner.empty();
    if (View.rows.empty())
        body += "<p id=\"none\">" + std::string(filtered ? "没有符合条件的短网址。" : "还没有短网址。") + "</p>\n";
    else
        body += Table(View);
    body += Pages(View) + "</div>\n";
    // Works on a copy of the header to mark "/links" as the current page.
    PageHeader header = View.header;
    header.current = LinksPagePath;
    return Layout("我的短网址", body, true, header);
}

// The action is expected to be "delete", "tag" or "untag". Any other value is treated as "untag"
// in the title and text.
std::string BulkAskPage(const BulkAskView &View)
{
    const bool remove = View.action == "delete";
    std::string tags;
    // Joins tags with a full-width comma, which SplitTags on the receiving side turns back into
    // separate tags.
    for (const std::string &tag : View.tags)
        tags += (tags.empty() ? "" : "，") + tag;
    const std::string count = std::to_string(View.links.size());
    std::string body = "<h1>" + std::string(remove ? "删除这些短网址？" : View.action == "tag" ? "给这些短网址加上标签？" : "去掉这些短网址的标签？") + "</h1>\n";
    if (!View.error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(View.error) + "</p>\n";
    // The hidden fields repeat action, back and tags and add confirm=1. Together with each link's
    // hidden code value below, the confirming post is complete without the list page.
    body += "<form class=\"card\" method=\"post\" action=\"/links\">\n<input type=\"hidden\" name=\"csrf\" value=\"" +
            EscapeHtml(View.header.csrf) + "\">\n<input type=\"hidden\" name=\"action\" value=\"" + EscapeHtml(View.action) +
            "\">\n<input type=\"hidden\" name=\"confirm\" value=\"1\">\n<input type=\"hidden\" name=\"back\" value=\"" +
            EscapeHtml(View.back) + "\">\n<input type=\"hidden\" name=\"tags\" value=\"" + EscapeHtml(tags) + "\">\n";
    if (remove)
        body += "<p>将删除下面 " + count + " 个短网址。删除后它们不再跳转，这些短码也不会再给别的链接。</p>\n";
    else
        body += "<p>将" + std::string(View.action == "tag" ? "给下面 " + count + " 个短网址加上标签" : "从下面 " + count + " 个短网址去掉标签") +
                "：<strong id=\"ask-tags\">" + EscapeHtml(tags) + "</strong>。</p>\n";
    body += "<ul id=\"ask-links\">\n";
    // Each pair is the value the selection sends for a link, followed by the short link shown to
    // the viewer.
    for (const auto &[value, shortUrl] : View.links)
        body += "<li><input type=\"hidden\" name=\"code\" value=\"" + EscapeHtml(value) + "\"><code>" + EscapeHtml(shortUrl) +
                "</code></li>\n";
    body += "</ul>\n<button type=\"submit\" id=\"confirm\"" + std::string(remove ? " class=\"danger\">删除 " + count + " 个短网址" : ">确认") +
            "</button> <a href=\"" + EscapeHtml(View.back) + "\">不做了，返回</a>\n</form>\n";
    return Layout(remove ? "删除短网址" : "修改标签", body, false, View.header);
}

} // namespace KurzoShare::Web

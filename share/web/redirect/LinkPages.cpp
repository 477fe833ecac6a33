#include "web/redirect/LinkPages.h"

#include "request/Html.h"
#include "web/links/LinkFields.h"
#include "web/reply/WebPage.h"

namespace KurzoShare::Web {

std::string GonePage(std::string_view Reason)
{
    const std::string_view why = Reason == "expired" ? "这个短网址已过期，不再跳转。"
                                                     : "这个短网址的访问次数已用完，不再跳转。";
    std::string body = "<h1>短网址已失效</h1>\n<p class=\"error\" role=\"alert\" id=\"gone\">";
    body += EscapeHtml(why);
    body += "</p>\n<p><a href=\"/\">新建一个短网址</a></p>\n";
    return Layout("短网址已失效", body, false);
}

namespace {

// The page's body around the form's action (already escaped), and the error when there is one.
std::string PasswordBody(std::string_view EscapedAction, std::string_view Error)
{
    std::string body = "<h1>需要密码</h1>\n<p class=\"lead\">这个短网址设了密码，输入正确的密码后跳转。</p>\n";
    if (!Error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(Error) + "</p>\n";
    body += "<form action=\"";
    body += EscapedAction;
    body += "\" method=\"post\" class=\"card\">\n<label for=\"password\">密码</label>\n<div class=\"row\">"
            "<input id=\"password\" name=\"password\" type=\"password\" required autocomplete=\"off\" maxlength=\"" +
            std::to_string(MaxPasswordBytes) + "\"><button id=\"unlock\" type=\"submit\">打开</button></div>\n</form>\n";
    return body;
}

// Every visit of a password link gets the page without an error: all of it
// but the action is the same each time, so it is made once, in two parts.
struct PageAround {
    std::string before, after;
};

const PageAround &PasswordFrame()
{
    static const PageAround parts = [] {
        // No escaped text holds a NUL, so the marker cannot meet a real action.
        constexpr std::string_view Marker{"\0action\0", 8};
        const std::string page = Layout("需要密码", PasswordBody(Marker, {}), false);
        const std::size_t at = page.find(Marker);
        return PageAround{page.substr(0, at), page.substr(at + Marker.size())};
    }();
    return parts;
}

} // namespace

std::string PasswordPage(std::string_view Code, std::string_view Query, std::string_view Error)
{
    std::string action = std::string(UnlockPrefix) + std::string(Code);
    if (!Query.empty())
        action += "?" + std::string(Query);
    const std::string escaped = EscapeHtml(action);
    if (!Error.empty())
        return Layout("需要密码", PasswordBody(escaped, Error), false);
    const PageAround &frame = PasswordFrame();
    std::string page;
    page.reserve(frame.before.size() + escaped.size() + frame.after.size());
    page += frame.before;
    page += escaped;
    page += frame.after;
    return page;
}

} // namespace KurzoShare::Web

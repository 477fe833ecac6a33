#include "web/LinkPages.h"

#include "request/Html.h"
#include "web/LinkFields.h"
#include "web/WebPage.h"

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

std::string PasswordPage(std::string_view Code, std::string_view Query, std::string_view Error)
{
    std::string action = std::string(UnlockPrefix) + std::string(Code);
    if (!Query.empty())
        action += "?" + std::string(Query);
    std::string body = "<h1>需要密码</h1>\n<p class=\"lead\">这个短网址设了密码，输入正确的密码后跳转。</p>\n";
    if (!Error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(Error) + "</p>\n";
    body += "<form action=\"" + EscapeHtml(action) +
            "\" method=\"post\" class=\"card\">\n<label for=\"password\">密码</label>\n<div class=\"row\">"
            "<input id=\"password\" name=\"password\" type=\"password\" required autocomplete=\"off\" maxlength=\"" +
            std::to_string(MaxPasswordBytes) + "\"><button id=\"unlock\" type=\"submit\">打开</button></div>\n</form>\n";
    return Layout("需要密码", body, false);
}

} // namespace KurzoShare::Web

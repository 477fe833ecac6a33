/*
 * Builds the HTML of the sign-in flow: the name-and-password form, the second-factor code form,
 * the sign-out form and the page for someone already signed in. Every caller-given string goes
 * through EscapeHtml before it is placed in markup, and each form built here posts to LoginPath or
 * LogoutPath with a hidden csrf field holding FormToken. The whole pages are wrapped by Layout,
 * with a PageHeader that marks the current path or, once signed in, carries what the header's
 * sign-out form needs.
 */
#include "web/accounts/SignInPage.h"

#include "request/Html.h"
#include "web/secrets/AccountSecrets.h"
#include "web/reply/WebPage.h"

namespace KurzoShare::Web {
namespace {

// One field under its label, the width of the card (the shared style lays inputs in rows).
constexpr std::string_view Label = " style=\"display:block;margin:.6rem 0 .2rem\"";
constexpr std::string_view Field = " style=\"display:block;width:100%\"";

} // namespace

std::string SignInPage(std::string_view Name, std::string_view FormToken, std::string_view Error,
                       std::string_view Next, std::string_view Notice)
{
    std::string body = "<h1>登录</h1>\n<p class=\"lead\">用 Kurzo 账户登录，管理你的短网址。</p>\n";
    // Notice and Error are each shown only when non-empty, the notice first, so one page can say
    // both that someone signed out and why a try failed.
    if (!Notice.empty())
        body += "<p class=\"notice\" role=\"status\" id=\"notice\">" + EscapeHtml(Notice) + "</p>\n";
    if (!Error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(Error) + "</p>\n";
    // The next field is left out when Next is empty. Autofocus goes to the name field only on a
    // fresh form; after a refusal with Name "alice" the name is filled in again and the cursor
    // lands on the password instead. The password's maxlength comes from MaxPasswordBytes, so the
    // browser stops at the same limit the account code uses.
    body += "<form action=\"" + std::string(LoginPath) + "\" method=\"post\" class=\"card\" id=\"sign-in\">\n"
            "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(FormToken) + "\">\n" +
            (Next.empty() ? std::string() : "<input type=\"hidden\" name=\"next\" value=\"" + EscapeHtml(Next) + "\">\n") +
            "<label for=\"name\"" + std::string(Label) + ">账户名</label>\n"
            "<input id=\"name\" name=\"name\"" + std::string(Field) + " type=\"text\" required maxlength=\"64\" autocomplete=\"username\""
            " autocapitalize=\"off\" spellcheck=\"false\" value=\"" + EscapeHtml(Name) + "\"" +
            (Name.empty() ? " autofocus" : "") + ">\n"
            "<label for=\"password\"" + std::string(Label) + ">密码</label>\n"
            "<input id=\"password\" name=\"password\"" + std::string(Field) + " type=\"password\" required maxlength=\"" +
            std::to_string(MaxPasswordBytes) + "\" autocomplete=\"current-password\"" + (Name.empty() ? "" : " autofocus") +
            ">\n<p class=\"row\"><button id=\"sign-in-button\" type=\"submit\">登录</button></p>\n</form>\n"
            "<p class=\"hint\">登录后 14 天内有效；在公用电脑上用完请退出登录。</p>\n"
            "<p><a href=\"/\">返回首页</a></p>\n";
    PageHeader header;
    // Marks the sign-in path as the page being shown; no name or token is set here, since nobody
    // is signed in yet.
    header.current = LoginPath;
    return Layout("登录", body, false, header);
}

std::string SecondFactorPage(std::string_view Pending, std::string_view FormToken, std::string_view Error,
                             std::string_view Next)
{
    std::string body = "<h1>两步验证</h1>\n<p class=\"lead\">请输入验证器应用显示的 6 位验证码，或一个恢复码。</p>\n";
    if (!Error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(Error) + "</p>\n";
    // The pending field sends the waiting sign-in's token back with the code, so the post to the
    // same path as the first form can be told apart from a name-and-password post.
    body += "<form action=\"" + std::string(LoginPath) + "\" method=\"post\" class=\"card\" id=\"second-step\">\n"
            "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(FormToken) + "\">\n"
            "<input type=\"hidden\" name=\"pending\" value=\"" + EscapeHtml(Pending) + "\">\n" +
            (Next.empty() ? std::string() : "<input type=\"hidden\" name=\"next\" value=\"" + EscapeHtml(Next) + "\">\n") +
            "<label for=\"code\"" + std::string(Label) + ">验证码</label>\n"
            "<input id=\"code\" name=\"code\"" + std::string(Field) + " type=\"text\" required maxlength=\"32\""
            " autocomplete=\"one-time-code\" inputmode=\"text\" autocapitalize=\"off\" spellcheck=\"false\" autofocus>\n"
            "<p class=\"row\"><button id=\"code-button\" type=\"submit\">验证</button></p>\n</form>\n"
            "<p class=\"hint\">每个恢复码只能用一次。验证需在 5 分钟内完成。</p>\n"
            "<p><a href=\"" + std::string(LoginPath) + "\">重新登录</a></p>\n";
    // Unlike the sign-in page, no PageHeader is passed, so the header takes Layout's default.
    return Layout("两步验证 · Kurzo", body, false);
}

std::string SignOutForm(std::string_view Name, std::string_view FormToken)
{
    // Returned as a bare fragment, not through Layout, so other pages can put it in their own
    // header.
    return "<form action=\"" + std::string(LogoutPath) + "\" method=\"post\" class=\"row\" id=\"sign-out\""
           " style=\"align-items:center;justify-content:flex-end\">"
           "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(FormToken) + "\">"
           "<span>已登录：<strong id=\"signed-in-name\">" + EscapeHtml(Name) + "</strong></span>"
           "<a href=\"/account\" id=\"account-link\">我的账户</a>"
           "<button id=\"sign-out-button\" type=\"submit\">退出登录</button></form>\n";
}

std::string SignedInPage(std::string_view Name, std::string_view FormToken)
{
    // The header holds the sign-out form.
    std::string body = "<h1>已登录</h1>\n<section class=\"card\"><p>你已用账户 <strong>" + EscapeHtml(Name) +
                       "</strong> 登录。</p><p><a href=\"/links\">查看我的短网址</a></p></section>\n";
    PageHeader header;
    // The name and token go to the header, which draws the sign-out form; FormToken must be this
    // session's token or the sign-out post is refused.
    header.name = std::string(Name);
    header.csrf = std::string(FormToken);
    return Layout("已登录", body, false, header);
}

} // namespace KurzoShare::Web

/*
 * Builds the HTML of the admin's accounts page from an AdminView: an optional notice and error,
 * the form that adds an account, then one list item per account, all wrapped by Layout. Each form
 * posts to AdminAccountsPrefix plus an action name and carries View.csrf as a hidden "csrf" field;
 * each account's forms also carry its name. The viewer's own row gets no forms. Text taken from
 * accounts or the view goes through EscapeHtml.
 */
#include "web/account/AdminPage.h"

#include "request/Html.h"
#include "web/reply/WebPage.h"
#include "web/secrets/AccountSecrets.h"

namespace KurzoShare::Web {
namespace {

// Both the name and the value are escaped, so a value holding a quote cannot close the attribute
// early.
std::string Hidden(std::string_view Name, std::string_view Value)
{
    return "<input type=\"hidden\" name=\"" + EscapeHtml(Name) + "\" value=\"" + EscapeHtml(Value) + "\">";
}

// Opens a form only: the caller appends the button and the closing </form>. For example, What
// "disable" gives the action "/admin/accounts/disable".
std::string Post(std::string_view What, std::string_view Csrf, std::string_view Account)
{
    return "<form action=\"" + std::string(AdminAccountsPrefix) + std::string(What) +
           "\" method=\"post\" class=\"row\" style=\"display:inline-flex\">" + Hidden("csrf", Csrf) +
           Hidden("name", Account);
}

std::string Row(const Account &Who, const AdminView &View, std::size_t Index)
{
    // The id comes from the list position, not the name. For example, the third account gets
    // "account-2" and its password input "account-2-password", so ids and labels stay unique
    // whatever characters a name holds.
    const std::string id = "account-" + std::to_string(Index);
    const bool self = Who.name == View.viewer;
    std::string html = "<li class=\"link card\" id=\"" + id + "\"><p class=\"top\"><strong class=\"name\">" +
                       EscapeHtml(Who.name) + "</strong><span class=\"visits\">" + (Who.admin ? "管理员" : "用户") +
                       (Who.disabled ? "，<strong class=\"state\">已停用</strong>" : "") +
                       (Who.totpSecret.empty() ? "" : "，两步验证") + "，创建于 " + EscapeHtml(DisplayTime(Who.createdAt)) +
                       "</span></p>\n";
    // The viewer's own account gets no forms here, so an admin cannot disable, remove or reset
    // themselves from this page.
    if (self)
        return html + "<p class=\"hint\">这是你自己的账户，请在<a href=\"/account\">我的账户</a>里修改。</p></li>\n";
    // A disabled account is offered "enable"; any other account is offered "disable".
    html += "<p class=\"row\">" + Post(Who.disabled ? "enable" : "disable", View.csrf, Who.name) +
            "<button type=\"submit\" class=\"toggle\">" + (Who.disabled ? "启用" : "停用") + "</button></form> " +
            Post("remove", View.csrf, Who.name) + "<button type=\"submit\" class=\"danger remove\">删除</button></form></p>\n" +
            Post("password", View.csrf, Who.name) + "<label for=\"" + id + "-password\" class=\"hint\">新密码</label>"
            "<input id=\"" + id + "-password\" name=\"password\" type=\"password\" required minlength=\"" +
            std::to_string(MinPasswordBytes) + "\" maxlength=\"" + std::to_string(MaxPasswordBytes) +
            "\" autocomplete=\"new-password\"><button type=\"submit\" class=\"reset\">重设密码</button></form></li>\n";
    return html;
}

} // namespace

std::string AdminAccountsPage(const AdminView &View)
{
    std::string body = "<h1>管理账户</h1>\n";
    // The notice and the error are each shown only when non-empty, and both may appear together.
    if (!View.notice.empty())
        body += "<p class=\"notice\" role=\"status\" id=\"notice\">" + EscapeHtml(View.notice) + "</p>\n";
    if (!View.error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(View.error) + "</p>\n";
    // The input limits come from the same constants as the hint below, so the form's bounds and
    // the hint's text stay in step.
    body += "<form action=\"" + std::string(AdminAccountsPrefix) + "add\" method=\"post\" class=\"card\" id=\"add-form\">" +
            Hidden("csrf", View.csrf) +
            "<h2>添加账户</h2>\n<p class=\"field\"><label for=\"add-name\">账户名</label><input id=\"add-name\" name=\"name\""
            " type=\"text\" required maxlength=\"64\" autocapitalize=\"off\" spellcheck=\"false\"></p>\n"
            "<p class=\"field\"><label for=\"add-password\">密码</label><input id=\"add-password\" name=\"password\""
            " type=\"password\" required minlength=\"" + std::to_string(MinPasswordBytes) + "\" maxlength=\"" +
            std::to_string(MaxPasswordBytes) + "\" autocomplete=\"new-password\"></p>\n"
            "<p class=\"check\"><input id=\"add-admin\" name=\"admin\" type=\"checkbox\" value=\"1\">"
            "<label for=\"add-admin\">管理员</label></p>\n"
            "<p class=\"hint\">账户名为 1 到 64 个字母、数字、“.”、“_”或“-”；密码 " + std::to_string(MinPasswordBytes) +
            " 到 " + std::to_string(MaxPasswordBytes) + " 个字节。</p>\n"
            "<p class=\"row\"><button type=\"submit\" id=\"add-button\">添加</button></p></form>\n"
            "<ul class=\"links\" id=\"accounts\">\n";
    // The index is passed on only to build each row's unique ids.
    for (std::size_t i = 0; i < View.accounts.size(); ++i)
        body += Row(View.accounts[i], View, i);
    body += "</ul>\n<p class=\"hint\">停用的账户不能登录，它的密钥也不能用；删除账户会一并删除它的密钥和会话，它的短网址保留。</p>\n"
            "<p><a href=\"/account\">我的账户</a> · <a href=\"/\">返回首页</a></p>\n";
    return Layout("管理账户 · Kurzo", body, false);
}

} // namespace KurzoShare::Web

/*
 * Builds the HTML of the account page and of the one-off pages its forms answer with. AccountPage
 * fills a heading, an optional notice and error, then the password, second-factor, key and session
 * sections from an AccountView that the caller has already filled. Each form posts to a path under
 * AccountPrefix and carries the view's csrf token in a hidden field. Text from the view or the
 * caller goes through EscapeHtml, but a Field's Extra attributes are written as given. The pages
 * that show a new key, the second-factor secret or recovery codes put that secret in a read-only
 * control. They pass true as Layout's third argument, where the account page and the
 * password-changed page pass false.
 */
#include "web/account/AccountPage.h"

#include "request/Html.h"
#include "web/accounts/KeyScopes.h"
#include "web/qr/QrCode.h"
#include "web/reply/WebPage.h"
#include "web/secrets/AccountSecrets.h"

#include <algorithm>

namespace KurzoShare::Web {
namespace {

// Every form here carries the token under the name "csrf", which is the field the route handlers
// read back from the posted body and compare with the viewer's token.
std::string Hidden(std::string_view Csrf)
{
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(Csrf) + "\">";
}

// The route group registers AccountPrefix as a prefix and takes the rest of the path as the form's
// name, so Action("keys/revoke") posts to "/account/keys/revoke".
std::string Action(std::string_view What)
{
    return std::string(AccountPrefix) + std::string(What);
}

// A form of one button (and hidden fields) that posts to the account's What.
std::string Button(std::string_view What, std::string_view Csrf, std::string_view Label, std::string_view Id,
                   std::string_view Field = {}, std::string_view Value = {}, bool Danger = false)
{
    // The inline style keeps several one-button forms on one line, for example a key's revoke
    // button beside its description.
    std::string form = "<form action=\"" + EscapeHtml(Action(What)) + "\" method=\"post\" style=\"display:inline\">" +
                       Hidden(Csrf);
    // Buttons such as "end-others" need no argument, so an empty Field leaves out the second
    // hidden input.
    if (!Field.empty())
        form += "<input type=\"hidden\" name=\"" + EscapeHtml(Field) + "\" value=\"" + EscapeHtml(Value) + "\">";
    return form + "<button type=\"submit\" id=\"" + EscapeHtml(Id) + "\"" + (Danger ? " class=\"danger\"" : "") + ">" +
           EscapeHtml(Label) + "</button></form>";
}

// A labelled field named Id; Name, when given, is the name it is posted under.
std::string Field(std::string_view Id, std::string_view Label, std::string_view Type, std::string_view Extra,
                  std::string_view Name = {})
{
    // Extra is inserted unescaped, so callers pass only fixed attribute text. Name falls back to
    // Id, so Field("off-code", ..., "code") shows id off-code but posts as "code", while
    // Field("old", ...) posts as "old".
    return "<p class=\"field\"><label for=\"" + EscapeHtml(Id) + "\">" + EscapeHtml(Label) + "</label><input id=\"" +
           EscapeHtml(Id) + "\" name=\"" + EscapeHtml(Name.empty() ? Id : Name) + "\" type=\"" + EscapeHtml(Type) +
           "\" " + std::string(Extra) + "></p>\n";
}

std::string PasswordSection(const AccountView &View)
{
    // The same limits apply to the new password and its repetition. The current-password field
    // gets only the maximum length.
    const std::string bounds = "required minlength=\"" + std::to_string(MinPasswordBytes) + "\" maxlength=\"" +
                               std::to_string(MaxPasswordBytes) + "\" autocomplete=\"new-password\"";
    return "<section class=\"card\" aria-labelledby=\"password-title\"><h2 id=\"password-title\">修改密码</h2>\n"
           "<form action=\"" + Action("password") + "\" method=\"post\" id=\"password-form\">" + Hidden(View.csrf) + "\n" +
           Field("old", "当前密码", "password",
                 "required maxlength=\"" + std::to_string(MaxPasswordBytes) + "\" autocomplete=\"current-password\"") +
           Field("new", "新密码", "password", bounds) + Field("again", "再输一次新密码", "password", bounds) +
           "<p class=\"hint\">新密码至少 " + std::to_string(MinPasswordBytes) + " 个字节，最多 " +
           std::to_string(MaxPasswordBytes) + " 个字节。修改后所有会话都会退出，需要重新登录。</p>\n"
           "<p class=\"row\"><button type=\"submit\" id=\"password-button\">修改密码</button></p></form></section>\n";
}

// What a key may do, where and until when, as its row shows it.
std::string GrantText(const KeyGrant &Grant)
{
    // The key's stored scopes are decoded first; a grant with every scope reads as full rights
    // instead of listing them.
    const KeyScopes scopes = KeyScopes::OfStored(Grant.scopes);
    std::string text = scopes.IsAll() ? "全部权限" : "权限：" + scopes.Text();
    // An absent domain means the key is not tied to a domain. A present but empty domain is shown
    // as the default domain.
    if (Grant.domain)
        text += "，仅 " + (Grant.domain->empty() ? std::string("默认域名") : *Grant.domain);
    // A key without an expiry time is shown as valid indefinitely.
    text += Grant.expiresAt ? "，到期 " + DisplayTime(*Grant.expiresAt) : "，长期有效";
    return text;
}

// The scopes a new key may be given, each a checkbox; reading and making links checked at first.
std::string ScopeBoxes()
{
    std::string html = "<fieldset class=\"field\" id=\"key-scopes\"><legend>权限</legend>\n";
    for (const ScopeName &known : ScopeNames) {
        // The element id replaces each ':' with '-', so a scope named "a:b" gets the id
        // "scope-a-b".
        std::string id = "scope-" + std::string(known.name);
        std::replace(id.begin(), id.end(), ':', '-');
        // Only the links-read and links-create scopes start checked. Every box posts under the
        // same name "scope", so several checked boxes send several "scope" fields.
        const bool checked = known.scope == Scope::LinksRead || known.scope == Scope::LinksCreate;
        html += "<p class=\"check\"><input type=\"checkbox\" name=\"scope\" id=\"" + id + "\" value=\"" +
                EscapeHtml(known.name) + "\"" + (checked ? " checked" : "") + "><label for=\"" + id + "\"><code>" +
                EscapeHtml(known.name) + "</code></label></p>\n";
    }
    return html + "</fieldset>\n";
}

std::string KeysSection(const AccountView &View)
{
    std::string html = "<section class=\"card\" aria-labelledby=\"keys-title\"><h2 id=\"keys-title\">API 密钥</h2>\n";
    // With no keys, a placeholder with id "no-keys" is shown instead of an empty list.
    if (View.keys.empty())
        html += "<p class=\"empty\" id=\"no-keys\">还没有密钥。</p>\n";
    else {
        html += "<ul class=\"links\" id=\"keys\">\n";
        // Each row and its revoke button are identified by the key's numeric id, which the button
        // posts as the "id" field.
        for (const ApiKeyRow &key : View.keys)
            html += "<li class=\"link\" id=\"key-" + std::to_string(key.id) + "\"><p class=\"top\"><strong>" +
                    EscapeHtml(key.name) + "</strong> <span class=\"visits\">创建于 " + EscapeHtml(DisplayTime(key.createdAt)) +
                    "，" + EscapeHtml(GrantText(key.grant)) + "</span> " +
                    Button("keys/revoke", View.csrf, "吊销", "revoke-" + std::to_string(key.id), "id",
                           std::to_string(key.id), true) +
                    "</p></li>\n";
        html += "</ul>\n";
    }
    // The expiry select posts a number of days as text, or an empty value for no expiry. The name
    // and domain fields post as "name" and "domain".
    html += "<form action=\"" + Action("keys") + "\" method=\"post\" id=\"key-form\">" + Hidden(View.csrf) + "\n" +
            Field("key-name", "新密钥的名字", "text", "required maxlength=\"64\" placeholder=\"例如：浏览器扩展\"", "name") +
            ScopeBoxes() +
            Field("key-domain", "只用于这个域名（可不填）", "text", "maxlength=\"253\" autocapitalize=\"off\" spellcheck=\"false\"",
                  "domain") +
            "<p class=\"field\"><label for=\"key-expires\">有效期</label><select id=\"key-expires\" name=\"expires\">"
            "<option value=\"\">长期有效</option><option value=\"1\">1 天</option><option value=\"7\">7 天</option>"
            "<option value=\"30\">30 天</option><option value=\"90\">90 天</option><option value=\"365\">1 年</option>"
            "</select></p>\n" +
            "<p class=\"row\"><button type=\"submit\" id=\"key-button\">创建密钥</button></p></form>\n"
            "<p class=\"hint\">密钥只在创建时显示一次；丢失了就吊销它，再创建一个。</p></section>\n";
    return html;
}

std::string SessionsSection(const AccountView &View)
{
    std::string html = "<section class=\"card\" aria-labelledby=\"sessions-title\"><h2 id=\"sessions-title\">登录会话</h2>\n"
                       "<ul class=\"links\" id=\"sessions\">\n";
    // Only the session the page was requested with gets the id "current-session". Each end button
    // posts that session's handle as "session".
    for (const AccountSession &session : View.sessions)
        html += "<li class=\"link session\"" + std::string(session.current ? " id=\"current-session\"" : "") +
                "><p class=\"top\"><span>登录于 " + EscapeHtml(DisplayTime(session.row.createdAt)) + "，" + "到期 " +
                EscapeHtml(DisplayTime(session.row.expiresAt)) + (session.current ? "（<strong>当前会话</strong>）" : "") +
                "</span> " +
                Button("sessions/end", View.csrf, "退出", "end-" + session.row.handle, "session", session.row.handle) +
                "</p></li>\n";
    // The two bulk buttons post no argument: one ends every session but the current one, the other
    // ends all, marked as dangerous.
    html += "</ul>\n<p class=\"row\">" + Button("sessions/others", View.csrf, "退出其他所有会话", "end-others") + " " +
            Button("sessions/all", View.csrf, "退出所有会话", "end-all", {}, {}, true) + "</p></section>\n";
    return html;
}

std::string SecondFactorSection(const AccountView &View)
{
    std::string html = "<section class=\"card\" aria-labelledby=\"totp-title\"><h2 id=\"totp-title\">两步验证</h2>\n";
    // With the second factor off, the section returns early with only the start button.
    if (!View.secondFactor)
        return html + "<p id=\"totp-state\">未开启。开启后，登录时除了密码还要输入验证器应用（如 FreeOTP、Google 身份验证器）"
                      "显示的验证码。</p>\n<p class=\"row\">" +
               Button("2fa/start", View.csrf, "开启两步验证", "totp-start") + "</p></section>\n";
    // With it on, the section shows how many recovery codes are left, and turning it off requires
    // posting a code under the name "code".
    return html + "<p id=\"totp-state\">已开启。剩余恢复码：<strong id=\"recovery-left\">" +
           std::to_string(View.recoveryLeft) + "</strong> 个。</p>\n"
           "<form action=\"" + Action("2fa/off") + "\" method=\"post\" id=\"totp-off-form\">" + Hidden(View.csrf) + "\n" +
           Field("off-code", "关闭前请输入验证码或恢复码", "text",
                 "required maxlength=\"32\" autocomplete=\"one-time-code\" spellcheck=\"false\"", "code") +
           "<p class=\"row\"><button type=\"submit\" id=\"totp-off\" class=\"danger\">关闭两步验证</button></p></form></section>\n";
}

// A text shown once in a read-only field the copy script copies; without script it is selected by hand.
std::string ShownOnce(std::string_view Id, std::string_view Text)
{
    // The copy button starts hidden and names its target field through data-copy.
    return "<div class=\"row\"><input id=\"" + EscapeHtml(Id) + "\" type=\"text\" readonly value=\"" + EscapeHtml(Text) +
           "\" aria-label=\"只显示这一次\" style=\"font-family:ui-monospace,monospace\">"
           "<button type=\"button\" data-copy=\"" + EscapeHtml(Id) + "\" hidden>复制</button></div>\n";
}

} // namespace

std::string AccountPage(const AccountView &View)
{
    // Admins also get a link to the account administration page.
    std::string body = "<h1>我的账户</h1>\n<p class=\"lead\">账户：<strong id=\"account-name\">" + EscapeHtml(View.name) +
                       "</strong>" + (View.admin ? "（管理员，<a href=\"/admin/accounts\">管理账户</a>）" : "") + "</p>\n";
    if (!View.notice.empty())
        body += "<p class=\"notice\" role=\"status\" id=\"notice\">" + EscapeHtml(View.notice) + "</p>\n";
    if (!View.error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(View.error) + "</p>\n";
    body += PasswordSection(View) + SecondFactorSection(View) + KeysSection(View) + SessionsSection(View) +
            "<p><a href=\"/links\">我的短网址</a> · <a href=\"/\">返回首页</a></p>\n";
    return Layout("我的账户 · Kurzo", body, false);
}

std::string NewKeyPage(std::string_view KeyName, std::string_view Key)
{
    // The key is shown only on this page, which has no form and needs no csrf token.
    const std::string body = "<h1>新的 API 密钥</h1>\n<section class=\"card\"><p>密钥“" + EscapeHtml(KeyName) +
                             "”已创建。它只显示这一次，请现在复制保存：</p>\n" + ShownOnce("new-key", Key) +
                             "<p class=\"hint\">调用 API 时放在请求头里：<code>Authorization: Bearer 密钥</code>。</p></section>\n"
                             "<p><a href=\"" + std::string(AccountPath) + "\" id=\"back\">返回我的账户</a></p>\n";
    return Layout("新的 API 密钥 · Kurzo", body, true);
}

std::string TotpSetupPage(std::string_view Csrf, std::string_view OtpAuthUri, std::string_view SecretText,
                          std::string_view Error)
{
    std::string body = "<h1>开启两步验证</h1>\n";
    if (!Error.empty())
        body += "<p class=\"error\" role=\"alert\" id=\"error\">" + EscapeHtml(Error) + "</p>\n";
    // The QR SVG is inserted as markup, while the same otpauth address is also shown escaped as
    // text for manual entry.
    body += "<section class=\"card\"><p>1. 用验证器应用扫描这个二维码：</p>\n<figure class=\"qr\" id=\"totp-qr\">" +
            QrSvgOf(OtpAuthUri) + "<figcaption>或者手动输入密钥：</figcaption></figure>\n" +
            ShownOnce("totp-secret", SecretText) +
            "<p class=\"hint\">密钥地址：<code id=\"totp-uri\">" + EscapeHtml(OtpAuthUri) + "</code></p>\n"
            "<form action=\"" + Action("2fa/confirm") + "\" method=\"post\" id=\"totp-confirm-form\">" + Hidden(Csrf) + "\n" +
            Field("confirm-code", "2. 输入应用显示的 6 位验证码", "text",
                  "required maxlength=\"16\" inputmode=\"numeric\" autocomplete=\"one-time-code\" autofocus", "code") +
            "<p class=\"row\"><button type=\"submit\" id=\"totp-confirm\">确认并开启</button></p></form></section>\n"
            "<p><a href=\"" + std::string(AccountPath) + "\">取消</a></p>\n";
    return Layout("开启两步验证 · Kurzo", body, true);
}

std::string RecoveryCodesPage(const std::vector<std::string> &Codes)
{
    // The codes are joined one per line and the trailing newline is dropped, so the textarea has
    // no blank last line. For example, 10 codes give 10 lines in a textarea of 10 rows; no codes
    // give an empty textarea of 0 rows.
    std::string list;
    for (const std::string &code : Codes)
        list += code + "\n";
    if (!list.empty())
        list.pop_back();
    const std::string body =
        "<h1>两步验证已开启</h1>\n<section class=\"card\"><p>这些恢复码只显示这一次。手机丢了时，每个恢复码可以代替验证码用一次，"
        "请把它们抄下或保存在安全的地方：</p>\n"
        "<textarea id=\"recovery-codes\" readonly rows=\"" + std::to_string(Codes.size()) +
        "\" style=\"width:100%;font-family:ui-monospace,monospace\">" + EscapeHtml(list) + "</textarea>\n"
        "<p class=\"row\"><button type=\"button\" data-copy=\"recovery-codes\" hidden>复制</button></p></section>\n"
        "<p><a href=\"" + std::string(AccountPath) + "\" id=\"back\">返回我的账户</a></p>\n";
    return Layout("恢复码 · Kurzo", body, true);
}

std::string PasswordChangedPage()
{
    // The login link carries "/account" URL-encoded as its next target, so that signing in again
    // returns to this page.
    return Layout("密码已修改 · Kurzo",
                  "<h1>密码已修改</h1>\n<p class=\"notice\" role=\"status\" id=\"notice\">所有会话都已退出，请用新密码重新登录。</p>\n"
                  "<p><a href=\"/login?next=%2Faccount\" id=\"sign-in-again\">重新登录</a></p>\n",
                  false);
}

} // namespace KurzoShare::Web

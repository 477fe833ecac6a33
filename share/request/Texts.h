/*
 * Holds the service's user-facing sentences, in Chinese, and its page titles as inline constexpr
 * string views, so each name is a single object across every file that includes this header. Only
 * the rate-limit message is built at run time, because it carries a number. Changing one text here
 * changes it for every user of that name.
 */
#pragma once
// The texts the service's pages and answers share: one entry each, so that
// the page, the API and the share request say a thing the same way.

#include <string>
#include <string_view>

namespace KurzoShare::Texts {

// Reasons, for a person.
inline constexpr std::string_view NoSuchLink = "没有这个短网址。";
// Two wordings of one fact: StatsPrivate says who may see a link's visit statistics, and
// StatsPrivatePage is the shorter form.
inline constexpr std::string_view StatsPrivate = "这个短网址的访问统计不公开：只有它的主人和管理员能看。";
inline constexpr std::string_view StatsPrivatePage = "访问统计只给这个短网址的主人和管理员看。";
inline constexpr std::string_view TargetProtected = "这个短网址有密码保护：输入密码后才会打开目标网址。";
inline constexpr std::string_view NoSuchPage = "没有这个页面。";
inline constexpr std::string_view CannotRead = "暂时无法读取短网址，请稍后再试。";
inline constexpr std::string_view CannotSave = "暂时无法保存短网址，请稍后再试。";
inline constexpr std::string_view CannotDelete = "暂时无法删除短网址，请稍后再试。";
inline constexpr std::string_view Malformed = "请求的格式有误。";
inline constexpr std::string_view BadQuery = "请求中的参数编码有误。";
inline constexpr std::string_view NoLongLink = "缺少要缩短的网址（url）。";
inline constexpr std::string_view OnlyHttp = "只能缩短以 http:// 或 https:// 开头的网址。";
inline constexpr std::string_view UnknownDomain = "这个服务没有这个域名。";
inline constexpr std::string_view AliasInUse = "这个自定义短码已被占用，请换一个。";
inline constexpr std::string_view ServiceReadsOnly = "这个服务只接受 GET 和 HEAD 请求。";
inline constexpr std::string_view PageReadsOnly = "这个页面只接受 GET 和 HEAD 请求。";
inline constexpr std::string_view NewLinkMethods = "这个页面只接受 GET、HEAD 和 POST 请求。";
// The method texts differ: this one allows GET and POST and refuses HEAD, while the share
// request's allows GET alone. Both give creating a link as the reason HEAD is refused.
inline constexpr std::string_view MakesLinksMethods = "这个地址会创建短网址，只接受 GET 和 POST 请求，不接受 HEAD。";
inline constexpr std::string_view ShareRequestMethods = "分享请求会创建短网址，只接受 GET 请求，不接受 HEAD。";
inline constexpr std::string_view BodyTooLarge = "请求内容太大。";
inline constexpr std::string_view NoBodies = "这个服务不接受带请求体的请求。";
inline constexpr std::string_view HeadTooSlow = "请求头没有在时限内到齐。";
inline constexpr std::string_view BodyTooSlow = "请求内容没有在时限内到齐。";
inline constexpr std::string_view LineTooLong = "请求行太长。";
inline constexpr std::string_view HeadTooLarge = "请求头太大。";
inline constexpr std::string_view NoQrCode = "无法生成二维码。";
// The wait is put between the two halves as a plain decimal, with no rounding or change of unit:
// WaitSeconds 30 gives "30".
inline std::string TooManyNewLinks(long long WaitSeconds)
{
    return "新建短网址太频繁了，请 " + std::to_string(WaitSeconds) + " 秒后再试。";
}

// Page titles.
inline constexpr std::string_view ProductTitle = "Kurzo 短网址生成器";
inline constexpr std::string_view MadeTitle = "短网址已生成";
inline constexpr std::string_view PreviewTitle = "短网址预览";
inline constexpr std::string_view UpdateTitle = "软件更新";
inline constexpr std::string_view FunTitle = "超级搞笑幽默";

} // namespace KurzoShare::Texts

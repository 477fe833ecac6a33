#include "request/Html.h"

#include "request/LinkSpelling.h"
#include "request/Texts.h"

#include <array>

namespace KurzoShare {
namespace {

// The site's look for the service's own pages: the same face and colours as the web pages.
constexpr PageLook Plain{"body{font-family:system-ui,\"Noto Sans CJK SC\",\"WenQuanYi Micro Hei\",sans-serif;"
                         "max-width:40rem;margin:2rem auto;padding:0 1rem;line-height:1.6;color:#1f2328;"
                         "background:#f6f8fa}h1{font-size:1.5rem}a{color:#0969da}code,a{word-break:break-all}"
                         ".back{display:inline-block;margin-top:.5rem;padding:.5rem 1rem;border-radius:6px;"
                         "background:#0969da;color:#fff;text-decoration:none}", false, {}, {}};

std::string Page(std::string_view Title, std::string_view Body)
{
    return Frame(Title, Body, Plain);
}

} // namespace

std::string Frame(std::string_view Title, std::string_view Body, const PageLook &Look)
{
    constexpr std::string_view Links = "Kurzo 短网址生成器 · <a href=\"/\">首页</a> · <a href=\"/fun\">笑一笑</a>";
    std::string out;
    out.reserve(Look.style.size() + Title.size() + Body.size() + 500);
    out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">\n";
    if (Look.webFace)
        out += "<meta name=\"robots\" content=\"noindex\">\n";
    out += "<title>";
    out += EscapeHtml(Title);
    // The client reads the plain pages' titles by this ending; the web face's say the name once.
    if (!Look.webFace)
        out += " - Kurzo";
    else if (Title.find("Kurzo") == std::string_view::npos)
        out += " · Kurzo";
    out += "</title>\n<style>";
    out += Look.style;
    out += "</style>\n</head>\n<body>\n";
    if (Look.webFace) {
        if (!Look.header.empty()) {
            out += "<a class=\"skip\" href=\"#main\">跳到正文</a>\n";
            out += Look.header;
        }
        out += "<main id=\"main\" tabindex=\"-1\">\n";
        out += Body;
        out += "</main>\n<footer>";
        out += Links;
        out += "</footer>\n";
    } else {
        out += Body;
        out += "<p><small>";
        out += Links;
        out += "</small></p>\n";
    }
    if (!Look.script.empty()) {
        out += "<script src=\"";
        out += Look.script;
        out += "\"></script>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

std::string EscapeHtml(std::string_view Text)
{
    // Bidi and zero-width characters are shown, never acting on the page.
    if (HasInvisibleFormatting(Text))
        return EscapeHtml(ShowInvisible(Text));
    std::string out;
    out.reserve(Text.size() + Text.size() / 8);
    for (const char c : Text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string SharePage(std::string_view ShortUrl, std::string_view LongLink, std::string_view QrImage)
{
    const std::string shortText = EscapeHtml(ShortUrl);
    const std::string longText = EscapeHtml(LongLink);
    std::string body;
    body += "<h1>短网址已生成</h1>\n<form>\n<input type=\"hidden\" name=\"shorturl\" value=\"";
    body += shortText;
    body += "\"/>\n</form>\n<p>短网址：<a href=\"" + shortText + "\">" + shortText + "</a></p>\n";
    body += "<p>原网址：<a href=\"" + longText + "\" rel=\"noreferrer noopener\">" + longText +
            "</a></p>\n";
    if (!QrImage.empty())
        body += "<p><img src=\"" + EscapeHtml(QrImage) + "\" width=\"192\" height=\"192\" alt=\"短网址的二维码\"></p>\n";
    return Page(Texts::MadeTitle, body);
}

std::string_view StatusTitle(int Status)
{
    switch (Status) {
    case 400: return "请求有误";
    case 403: return "拒绝访问";
    case 404: return "找不到这个页面";
    case 405: return "不支持这种请求方法";
    case 408: return "请求超时";
    case 413: return "请求内容太大";
    case 414: return "请求地址太长";
    case 431: return "请求头太大";
    case 500: return "服务内部错误";
    case 503: return "服务暂时不可用";
    default: return Status >= 500 ? "服务内部错误" : "请求无法处理";
    }
}

std::string ErrorPage(int Status, std::string_view Reason)
{
    std::string body = "<h1>" + std::to_string(Status) + " " + EscapeHtml(StatusTitle(Status)) +
                       "</h1>\n<p>" + EscapeHtml(Reason) + "</p>\n"
                       "<p><a class=\"back\" id=\"back\" href=\"/\">返回首页</a></p>\n";
    return Page(StatusTitle(Status), body);
}

std::string UpdatePage(std::string_view Qq, std::string_view ProductCode,
                       std::string_view LatestVersion)
{
    const std::string latest = EscapeHtml(LatestVersion);
    std::string body;
    if (Qq.empty()) {
        body = "<h1>Kurzo 短网址生成器</h1>\n<p>把很长的网址变成短短的一条链接。</p>\n"
               "<p>最新版本：" + latest + "</p>\n";
        return Page(Texts::ProductTitle, body);
    }
    const std::string asked = EscapeHtml(Qq);
    if (Qq.starts_with(ProductCode) && Qq.substr(ProductCode.size()) == LatestVersion) {
        body = "<h1>已是最新版本</h1>\n<p>你使用的 <code>" + asked + "</code> 就是最新版本（" +
               latest + "），无需更新。</p>\n";
    } else if (Qq.starts_with(ProductCode)) {
        body = "<h1>有新版本</h1>\n<p>你使用的是 <code>" + asked + "</code>，最新版本是 " +
               latest + "，请更新。</p>\n";
    } else {
        body = "<h1>未知的产品</h1>\n<p>没有找到 <code>" + asked + "</code> 的版本信息。</p>\n";
    }
    return Page(Texts::UpdateTitle, body);
}

std::string FunPage()
{
    static constexpr std::array<std::string_view, 5> jokes = {
        "程序员去面试，面试官问：“你的缺点是什么？”他说：“太诚实。”面试官说：“我不觉得这是缺点。”"
        "他说：“我不在乎你怎么觉得。”",
        "我把网址缩得太短了，短到连我自己都记不住它原来有多长。",
        "妈妈问我为什么总盯着屏幕笑，我说在看短网址。她说：“那么短，有什么好看的？”",
        "同事说他的代码没有 bug，只有“未经记录的功能”。后来文档写了三百页。",
        "朋友问我一杯咖啡能写多少行代码，我说：“写十行，删九行，剩下那行明天再改。”",
    };
    std::string body = "<h1>" + std::string(Texts::FunTitle) + "</h1>\n<ol>\n";
    for (const auto joke : jokes)
        body += "<li>" + EscapeHtml(joke) + "</li>\n";
    body += "</ol>\n";
    return Page(Texts::FunTitle, body);
}

} // namespace KurzoShare

#include "web/WebService.h"

#include "web/Alias.h"
#include "web/HomePage.h"
#include "request/Html.h"
#include "web/Preview.h"
#include "web/QrCode.h"
#include "request/ShortCode.h"
#include "web/WebPage.h"

#include <memory>

namespace KurzoShare::Web {
namespace {

constexpr std::string_view ApiPrefix = "/api/";

bool IsRead(std::string_view Method)
{
    return Method == "GET" || Method == "HEAD";
}

std::string_view TrimBlank(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t' || Text.front() == '\r' || Text.front() == '\n'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r' || Text.back() == '\n'))
        Text.remove_suffix(1);
    return Text;
}

WebReply MethodNotAllowed()
{
    WebReply reply = PageReply(405, ErrorPage(405, "这个页面只接受 GET 和 HEAD 请求。"));
    reply.headers.emplace_back("Allow", "GET, HEAD");
    return reply;
}

WebReply ErrorReply(int Status, std::string_view Reason)
{
    return PageReply(Status, ErrorPage(Status, Reason));
}

// "CODE" of "/CODE" + Suffix when CODE has a link code's form.
std::optional<std::string_view> CodeOf(std::string_view Path, std::string_view Suffix)
{
    if (Path.size() <= 1 + Suffix.size() || Path[0] != '/' || !Path.ends_with(Suffix))
        return std::nullopt;
    const std::string_view code = Path.substr(1, Path.size() - 1 - Suffix.size());
    if (!IsLinkCode(code) || IsPageName(code))
        return std::nullopt;
    return code;
}

bool HasKey(const QueryPairs &Pairs, std::string_view Key)
{
    for (const auto &pair : Pairs)
        if (pair.first == Key)
            return true;
    return false;
}

std::string Value(const QueryPairs &Pairs, std::string_view Key)
{
    for (const auto &pair : Pairs)
        if (pair.first == Key)
            return pair.second;
    return {};
}

} // namespace

std::string QrSvgOf(std::string_view Text)
{
    const auto matrix = EncodeQr(Text);
    return matrix ? QrSvg(*matrix) : std::string();
}

WebService::WebService(LinkStore &Store, WebConfig Config, Log LogLine)
    : store_(Store),
      config_(std::move(Config)),
      log_(std::move(LogLine)),
      limiter_(config_.newLinks),
      visits_(
          [this](const VisitCounter::Counts &Counts) {
              auto written = store_.AddVisits(Counts);
              if (const auto *error = std::get_if<StoreError>(&written)) {
                  LogStore(*error);
                  return false;
              }
              return true;
          },
          config_.visitFlush)
{
}

WebService::~WebService() = default;

void WebService::LogStore(const StoreError &Error)
{
    if (log_)
        log_("store: " + Error.message);
}

std::string WebService::ClientOf(const WebRequest &Request) const
{
    return ClientKey(Request.peer, Request.forwardedFor, config_.trustForwardedFor);
}

std::string WebService::ShortUrl(std::string_view Code) const
{
    return config_.publicBase + "/" + std::string(Code);
}

std::size_t WebService::BodyLimit(std::string_view Method, std::string_view Path)
{
    return Method == "POST" && Path == "/api/v1/links" ? MaxApiBodyBytes : 0;
}

bool WebService::Claims(std::string_view Path, std::string_view Query)
{
    if (Path == "/") {
        // "/?qq=..." is the maker's update page, and a query that does not
        // decode is refused there too: both answered by the caller.
        if (Query.empty())
            return true;
        auto pairs = ParseQuery(Query);
        return pairs && !HasKey(*pairs, "qq");
    }
    return Path.starts_with(ApiPrefix) || Path == "/api" || Path == NewLinkPath || Path == CopyScriptPath ||
           CodeOf(Path, ".svg") || CodeOf(Path, ".png") || CodeOf(Path, "+");
}

bool WebService::Handle(const WebRequest &Request, ReplyDone Done)
{
    const std::string_view path = Request.path;
    if (!Claims(path, Request.query))
        return false;
    if (path.starts_with(ApiPrefix) || path == "/api") {
        ApiRoute(Request, std::move(Done));
        return true;
    }
    if (!IsRead(Request.method)) {
        Done(MethodNotAllowed());
        return true;
    }
    if (path == "/")
        HomeRoute(Request, std::move(Done));
    else if (path == NewLinkPath)
        NewLinkRoute(Request, std::move(Done));
    else if (path == CopyScriptPath)
        Done(CopyScriptReply());
    else if (auto svg = CodeOf(path, ".svg"))
        QrRoute(*svg, false, std::move(Done));
    else if (auto png = CodeOf(path, ".png"))
        QrRoute(*png, true, std::move(Done));
    else
        PreviewRoute(*CodeOf(path, "+"), std::move(Done));
    return true;
}

void WebService::HomeRoute(const WebRequest &, ReplyDone Done)
{
    Done(PageReply(200, HomePage({}, nullptr, {})));
}

void WebService::NewLinkRoute(const WebRequest &Request, ReplyDone Done)
{
    auto pairs = ParseQuery(Request.query);
    if (!pairs)
        return Done(PageReply(400, HomePage({}, nullptr, "请求中的参数编码有误。")));
    HomeForm form{std::string(TrimBlank(Value(*pairs, "url"))), std::string(TrimBlank(Value(*pairs, "alias")))};
    const auto refuse = [&](int Status, std::string_view Reason) {
        Done(PageReply(Status, HomePage(form, nullptr, Reason)));
    };
    // libcurl refuses a literal space, which people do paste; a browser sends it as %20.
    std::string longLink = EscapeSpaces(form.url);
    if (auto refusal = CheckLongLink(longLink, config_.rules))
        return refuse(refusal->status, refusal->reason);
    std::optional<std::string> alias;
    if (!form.alias.empty()) {
        if (auto refusal = CheckAlias(form.alias))
            return refuse(refusal->status, refusal->reason);
        alias = form.alias;
    }
    if (auto wait = limiter_.Take(ClientOf(Request))) {
        WebReply reply = PageReply(429, HomePage(form, nullptr,
                                                 "新建短网址太频繁了，请 " + std::to_string(*wait) + " 秒后再试。"));
        reply.headers.emplace_back("Retry-After", std::to_string(*wait));
        return Done(std::move(reply));
    }
    // The store may answer after this service is gone (its stop calls every
    // queued Done), so the answer holds copies of what it needs.
    auto shared = std::make_shared<ReplyDone>(std::move(Done));
    store_.Shorten(longLink, alias,
                   [form = std::move(form), longLink, shared, base = config_.publicBase, log = log_](ShortenResult Result) {
        ReplyDone &done = *shared;
        if (std::holds_alternative<AliasTaken>(Result))
            return done(PageReply(409, HomePage(form, nullptr, "这个自定义短码已被占用，请换一个。")));
        if (const auto *error = std::get_if<StoreError>(&Result)) {
            if (log)
                log("store: " + error->message);
            return done(PageReply(503, HomePage(form, nullptr, "暂时无法保存短网址，请稍后再试。")));
        }
        const Shortened &made = std::get<Shortened>(Result);
        HomeResult result{made.code, base + "/" + made.code, longLink, {}};
        result.qrSvg = QrSvgOf(result.shortUrl);
        done(PageReply(200, HomePage({}, &result, {})));
    });
}

void WebService::QrRoute(std::string_view Code, bool Png, ReplyDone Done)
{
    auto found = store_.Find(Code);
    if (const auto *error = std::get_if<StoreError>(&found)) {
        LogStore(*error);
        return Done(ErrorReply(503, "暂时无法读取短网址，请稍后再试。"));
    }
    if (!std::get<std::optional<std::string>>(found))
        return Done(ErrorReply(404, "没有这个短网址。"));
    const auto matrix = EncodeQr(ShortUrl(Code));
    std::optional<std::string> image;
    if (matrix)
        image = Png ? QrPng(*matrix) : std::optional<std::string>(QrSvg(*matrix));
    if (!image)
        return Done(ErrorReply(500, "无法生成二维码。"));
    WebReply reply;
    reply.contentType = Png ? PngType : SvgType;
    reply.body = std::move(*image);
    reply.headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
    };
    Done(std::move(reply));
}

void WebService::PreviewRoute(std::string_view Code, ReplyDone Done)
{
    auto found = store_.Info(Code);
    if (const auto *error = std::get_if<StoreError>(&found)) {
        LogStore(*error);
        return Done(ErrorReply(503, "暂时无法读取短网址，请稍后再试。"));
    }
    const auto &info = std::get<std::optional<LinkInfo>>(found);
    if (!info)
        return Done(ErrorReply(404, "没有这个短网址。"));
    PreviewLink link{info->code, ShortUrl(info->code), info->longLink, info->createdAt,
                     info->visits + visits_.Pending(info->code), {}};
    link.qrSvg = QrSvgOf(link.shortUrl);
    Done(PageReply(200, PreviewPage(link)));
}

} // namespace KurzoShare::Web
